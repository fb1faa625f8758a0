// The filters' weight tables (resample_weights.h) and the interpolations' names.
#include "kernels/resample_weights.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nuvrel {
namespace {

// Turns a filter formula into the integer weight tables the resampling kernels read, and converts
// interpolation names to and from enum values. BuildWeights samples Filter at every fraction for
// one precision, and PairWeights repacks the result two taps to a word. Tables owns all the arrays
// together with the FilterWeights views pointing into them. The first WeightsFor call builds
// everything through AllTables, and later calls only pick a view. LargestPositiveSum reads the
// same finished tables.
constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
    // At fraction 0 the tap on the sample itself has distance 0. Without this case 0/0 would give
    // NaN, which would spread through the total to every weight of that fraction.
    if (x == 0.0) {
        return 1.0;
    }
    const double px = kPi * x;
    return std::sin(px) / px;
}

// The continuous filter at distance d (taps are 1 apart).
double Filter(Interpolation interpolation, double d) {
    d = std::fabs(d);
    switch (interpolation) {
        case Interpolation::kBilinear:
            return d < 1.0 ? 1.0 - d : 0.0;
        case Interpolation::kBicubic: {
            // Keys' cubic convolution with a = -0.5 (Catmull-Rom).
            const double a = -0.5;
            if (d < 1.0) {
                return ((a + 2.0) * d - (a + 3.0)) * d * d + 1.0;
            }
            // Outer piece of the cubic, zero or negative here. Both pieces give 0 at d = 1, so the
            // curve has no jump there.
            if (d < 2.0) {
                return ((a * d - 5.0 * a) * d + 8.0 * a) * d - 4.0 * a;
            }
            return 0.0;
        }
        case Interpolation::kLanczos:
            return d < 3.0 ? Sinc(d) * Sinc(d / 3.0) : 0.0;
    }
    return 0.0;
}

std::vector<std::int32_t> BuildWeights(Interpolation interpolation, int bits) {
    const int one = 1 << bits;
    const int taps = FilterTaps(interpolation);
    std::vector<std::int32_t> table(static_cast<std::size_t>(taps) * kFractionOne);
    for (int t = 0; t < kFractionOne; ++t) {
        const double fraction = t / static_cast<double>(kFractionOne);
        double raw[kMaxTaps];
        double total = 0.0;
        for (int k = 0; k < taps; ++k) {
            // Tap k sits at integer offset k - taps/2 + 1 from the position's integer part.
            raw[k] = Filter(interpolation, fraction - (k - taps / 2 + 1));
            // The division by this total below matters most for Lanczos, whose raw values do not
            // add up to exactly 1.
            total += raw[k];
        }
        int rounded[kMaxTaps];
        int sum = 0;
        int largest = 0;
        for (int k = 0; k < taps; ++k) {
            rounded[k] = static_cast<int>(std::lround(raw[k] / total * one));
            sum += rounded[k];
            if (rounded[k] > rounded[largest]) {
                largest = k;
            }
        }
        // Rounding each tap alone can miss `one` by a few units, which would shift the brightness
        // of flat areas. The largest tap absorbs the difference with the least relative error; on
        // a tie it is the first. Bicubic at t = 512 has raw values -0.0625, 0.5625, 0.5625,
        // -0.0625, giving -1024, 9216, 9216, -1024 at 14 bits: the sum is 16384 and the residue 0.
        rounded[largest] += one - sum;
        for (int k = 0; k < taps; ++k) {
            table[static_cast<std::size_t>(k) * kFractionOne + t] = rounded[k];
        }
    }
    return table;
}

// The weights two to a word (resample_weights.h).
std::vector<std::int32_t> PairWeights(const std::vector<std::int32_t>& weights, int taps) {
    std::vector<std::int32_t> pairs(static_cast<std::size_t>(taps / 2) * kFractionOne);
    for (int m = 0; m < taps / 2; ++m) {
        for (int t = 0; t < kFractionOne; ++t) {
            // Going through uint16_t drops the sign extension, which would otherwise overwrite the
            // high half when the low weight is negative. Bicubic at t = 512 pairs -1024 (0xFC00)
            // with 9216 (0x2400) into 0x2400FC00.
            const std::uint32_t low = static_cast<std::uint16_t>(weights[(2 * m) * kFractionOne + t]);
            const std::uint32_t high = static_cast<std::uint16_t>(weights[(2 * m + 1) * kFractionOne + t]);
            pairs[static_cast<std::size_t>(m) * kFractionOne + t] = static_cast<std::int32_t>(low | (high << 16));
        }
    }
    return pairs;
}

// Members initialise in declaration order, so the weights must stay above the pairs made from
// them, and both above the views. The views hold raw pointers into these vectors: a copy's views
// would still point into the source object. The literal tap counts must agree with FilterTaps.
struct Tables {
    std::vector<std::int32_t> bilinear = BuildWeights(Interpolation::kBilinear, kWeightBits);
    std::vector<std::int32_t> bicubic = BuildWeights(Interpolation::kBicubic, kWeightBits);
    std::vector<std::int32_t> lanczos = BuildWeights(Interpolation::kLanczos, kWeightBits);
    std::vector<std::int32_t> bilinear12 = BuildWeights(Interpolation::kBilinear, 12);
    std::vector<std::int32_t> bicubic12 = BuildWeights(Interpolation::kBicubic, 12);
    std::vector<std::int32_t> lanczos12 = BuildWeights(Interpolation::kLanczos, 12);
    std::vector<std::int32_t> bilinearPairs = PairWeights(bilinear, 2), bilinearPairs12 = PairWeights(bilinear12, 2);
    std::vector<std::int32_t> bicubicPairs = PairWeights(bicubic, 4), bicubicPairs12 = PairWeights(bicubic12, 4);
    std::vector<std::int32_t> lanczosPairs = PairWeights(lanczos, 6), lanczosPairs12 = PairWeights(lanczos12, 6);
    FilterWeights forBilinear{2, bilinear.data(), bilinear12.data(), bilinearPairs.data(), bilinearPairs12.data()};
    FilterWeights forBicubic{4, bicubic.data(), bicubic12.data(), bicubicPairs.data(), bicubicPairs12.data()};
    FilterWeights forLanczos{6, lanczos.data(), lanczos12.data(), lanczosPairs.data(), lanczosPairs12.data()};
};

const Tables& AllTables() {
    // Initialised on the first call, and only once even if several threads arrive together.
    static const Tables tables;
    return tables;
}

}  // namespace

// Counts must be even, since PairWeights takes taps in twos, and at most kMaxTaps, the size of
// BuildWeights' local arrays.
int FilterTaps(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::kBilinear: return 2;
        case Interpolation::kBicubic: return 4;
        case Interpolation::kLanczos: return 6;
    }
    return 2;
}

const char* InterpolationName(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::kBilinear: return "bilinear";
        case Interpolation::kBicubic: return "bicubic";
        case Interpolation::kLanczos: return "lanczos";
    }
    return "?";
}

// The match is exact and case-sensitive against InterpolationName, so printed names parse back. On
// failure *out keeps its old value; text must not be null.
bool ParseInterpolation(const char* text, Interpolation* out) {
    for (Interpolation candidate : {Interpolation::kBilinear, Interpolation::kBicubic, Interpolation::kLanczos}) {
        if (std::strcmp(text, InterpolationName(candidate)) == 0) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

const FilterWeights& WeightsFor(Interpolation interpolation) {
    const Tables& tables = AllTables();
    switch (interpolation) {
        case Interpolation::kBilinear: return tables.forBilinear;
        case Interpolation::kBicubic: return tables.forBicubic;
        case Interpolation::kLanczos: return tables.forLanczos;
    }
    return tables.forBilinear;
}

// Negative weights are left out because non-negative samples reach their largest sum when those
// taps read 0. Bicubic at t = 512 contributes 9216 + 9216 = 18432 at 14 bits, above kWeightOne.
// Any `bits` other than kWeightBits selects the 12-bit table.
int LargestPositiveSum(Interpolation interpolation, int bits) {
    const FilterWeights& filter = WeightsFor(interpolation);
    const std::int32_t* weights = bits == kWeightBits ? filter.weights : filter.weights12;
    int largest = 0;
    for (int t = 0; t < kFractionOne; ++t) {
        int positive = 0;
        for (int k = 0; k < filter.taps; ++k) {
            positive += std::max(0, weights[k * kFractionOne + t]);
        }
        largest = std::max(largest, positive);
    }
    return largest;
}

}  // namespace nuvrel
