// Scalar reference resampling kernels: the definition of every sample the vector kernels write
// (resample.h for the filters and the fixed point, resample_weights.h for the weights).
#include <algorithm>

#include "kernels/resample.h"
#include "kernels/resample_weights.h"

namespace nuvrel {
namespace {

// Needs a size of at least 1; a size of 0 would give index -1.
inline int ClampIndex(int index, int size) { return std::min(std::max(index, 0), size - 1); }

template <typename T>
inline const T* SourceRow(const SourcePlane<T>& source, int row) {
    // The stride is in bytes, so the offset is added to a byte pointer, and the row is widened
    // before the multiply so that a large plane cannot overflow an int.
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(source.data) +
                                      static_cast<std::ptrdiff_t>(row) * source.stride);
}

// One output sample before the final clamp: the filtered value in samples, rounded to nearest.
template <typename T>
inline int FilterAt(const FilterWeights& filter, const SourcePlane<T>& source, std::int32_t x, std::int32_t y) {
    const int taps = filter.taps;
    if (taps == 2) {
        x = BilinearClamp(x, source.width);
        // The per-tap clamp below still matters for a plane one sample wide or high, where a
        // second tap does not exist.
        y = BilinearClamp(y, source.height);
    }
    // The shift rounds down and the mask stays non-negative: x = -512 gives column -1 and fraction
    // 512, which is -0.5. Bicubic at x = 2560 has integer part 2, so its taps are columns 1 to 4.
    const int firstColumn = (x >> kFractionBits) - taps / 2 + 1;
    const int firstRow = (y >> kFractionBits) - taps / 2 + 1;
    const int fx = x & kFractionMask;
    const int fy = y & kFractionMask;
    int columns[kMaxTaps];
    for (int k = 0; k < taps; ++k) {
        columns[k] = ClampIndex(firstColumn + k, source.width) * source.step;
    }
    // 16-bit samples need the smaller column weights: 65535 in quarters is 262140, which times
    // 4096 fits an int but times 16384 does not.
    const std::int32_t* vertical = filter.Vertical<T>();
    int sum = 0;
    for (int j = 0; j < taps; ++j) {
        const T* row = SourceRow(source, ClampIndex(firstRow + j, source.height));
        int rowSum = 0;
        for (int k = 0; k < taps; ++k) {
            rowSum += filter.weights[k * kFractionOne + fx] * static_cast<int>(row[columns[k]]);
        }
        // The vector kernels round at this same point, so moving or dropping it would change their
        // agreement. A flat 8-bit 100 sums to 1638400, becomes 12800 here and 100 after the
        // columns.
        const int intermediate = (rowSum + (1 << (kRowShift<T> - 1))) >> kRowShift<T>;
        sum += vertical[j * kFractionOne + fy] * intermediate;
    }
    return (sum + (1 << (kColumnShift<T> - 1))) >> kColumnShift<T>;
}

}  // namespace

void ResampleRow8_c(Interpolation interpolation, const SourcePlane8& source, const std::int32_t* x,
                    const std::int32_t* y, std::uint8_t* dst, int dstStep, int count) {
    const FilterWeights& filter = WeightsFor(interpolation);
    for (int i = 0; i < count; ++i) {
        const int value = FilterAt(filter, source, x[i], y[i]);
        // Negative bicubic and Lanczos weights can overshoot at an edge, and the cast alone would
        // wrap.
        dst[static_cast<std::ptrdiff_t>(i) * dstStep] = static_cast<std::uint8_t>(std::min(std::max(value, 0), 255));
    }
}

void ResampleRow16_c(Interpolation interpolation, const SourcePlane16& source, const std::int32_t* x,
                     const std::int32_t* y, std::uint16_t* dst, int dstStep, int count, SampleCodes codes) {
    const FilterWeights& filter = WeightsFor(interpolation);
    // The test avoids a shift by -1 when codes sit in the low bits.
    const int half = codes.shift > 0 ? 1 << (codes.shift - 1) : 0;
    for (int i = 0; i < count; ++i) {
        // To the nearest code, then into the code range, then to its place in the word.
        const int code = (FilterAt(filter, source, x[i], y[i]) + half) >> codes.shift;
        // Clamping comes before the shift: with P010, 66000 rounds to code 1031, which unclamped
        // would wrap to 448 instead of storing 65472.
        dst[static_cast<std::ptrdiff_t>(i) * dstStep] =
            static_cast<std::uint16_t>(std::min(std::max(code, 0), codes.maxCode) << codes.shift);
    }
}

// A pair is its two channels, one after the other.
void ResamplePairRow8_c(Interpolation interpolation, const SourcePlane8& pairs, const std::int32_t* x,
                        const std::int32_t* y, std::uint8_t* dstFirst, std::uint8_t* dstSecond, int dstStep,
                        int count) {
    SourcePlane8 second = pairs;
    // Only the start moves; stride, step and size stay, so both channels are read at identical
    // positions.
    second.data = pairs.data + 1;
    ResampleRow8_c(interpolation, pairs, x, y, dstFirst, dstStep, count);
    ResampleRow8_c(interpolation, second, x, y, dstSecond, dstStep, count);
}

void ResamplePairRow16_c(Interpolation interpolation, const SourcePlane16& pairs, const std::int32_t* x,
                         const std::int32_t* y, std::uint16_t* dstFirst, std::uint16_t* dstSecond, int dstStep,
                         int count, SampleCodes codes) {
    SourcePlane16 second = pairs;
    second.data = pairs.data + 1;
    ResampleRow16_c(interpolation, pairs, x, y, dstFirst, dstStep, count, codes);
    ResampleRow16_c(interpolation, second, x, y, dstSecond, dstStep, count, codes);
}

}  // namespace nuvrel
