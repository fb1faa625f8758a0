// The vector resampling kernels against their scalar references, sample for sample, for every
// interpolation and sample type, on every instruction set compiled that this CPU runs (the scalar
// Highway target included).
//
// Positions are random but reach every branch of the reference: in range, just outside, far
// outside (INT_MIN and INT_MAX among them), and runs through all 1024 fractions. Row lengths
// include ones that are no multiple of a batch (the reference does the tail). Planes are planar or
// one channel of an interleaved pair, at strides wider than their rows; sources end on an
// inaccessible page, so a read past the last sample faults; destinations have guard bytes, and the
// other channel of an interleaved destination must come back untouched, as must sources and
// positions.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/resample.h"
#include "platform/cpu_features.h"
#include "support/guarded_buffer.h"

namespace {

using nuvrel::Interpolation;
using nuvrel::SampleCodes;
using nuvrel::test::GuardedBuffer;

// How a row's positions are drawn. kMixed flips an even coin per coordinate between the in-range
// and outside draws, and kFractions steps the fraction by the output index instead of drawing it.
enum class Positions { kInRange, kMixed, kFractions, kOutside };

// One row and its planes, in units of samples. The source stride is width * sourceStep + pad, so
// width 33, step 2 and pad 1 give 67 samples per row, which is 134 bytes for 16-bit data.
struct Case {
    int count;       // output samples in the row
    int width;       // source plane
    int height;
    int pad;         // source stride beyond the row, in samples
    int sourceStep;  // 1 planar, 2 interleaved
    int dstStep;
    Positions positions;
};

// A case's index appears in the failure trace and is added to the random seed, so inserting an
// entry in the middle changes the data of those after it.
const Case kCases[] = {
    {1, 1, 1, 0, 1, 1, Positions::kMixed},  // a one-sample plane: every tap is that sample
    {5, 2, 2, 0, 2, 2, Positions::kMixed},
    {100, 33, 1, 0, 1, 1, Positions::kOutside},  // one row: no 2x2 neighbourhood for bilinear
    {70, 1, 9, 2, 2, 1, Positions::kMixed},      // one column
    {63, 7, 5, 3, 1, 1, Positions::kMixed},
    {64, 64, 8, 0, 1, 1, Positions::kInRange},  // one batch, no tail
    {65, 33, 9, 1, 2, 2, Positions::kMixed},
    {130, 40, 30, 0, 2, 1, Positions::kFractions},
    {200, 97, 41, 5, 1, 2, Positions::kOutside},
    {1024, 300, 20, 0, 1, 1, Positions::kFractions},  // every fraction in one row
    {333, 160, 90, 16, 2, 2, Positions::kMixed},
};

const Interpolation kInterpolations[] = {Interpolation::kBilinear, Interpolation::kBicubic, Interpolation::kLanczos};

// Returns one coordinate with ten fraction bits: 3 * 1024 + 512 lies halfway between samples 3 and
// 4. Callers pass the width for x and the height for y; index matters to kFractions alone.
std::int32_t Position(std::mt19937& rng, Positions positions, int size, int index) {
    auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    // The fraction is drawn on the last sample too, so for size 7 the range is 0 to 7167. Values
    // above 6144 already lie past the last sample's own position, and their right-hand neighbour
    // is outside the plane.
    auto inRange = [&] { return uniform(0, size - 1) * 1024 + uniform(0, 1023); };
    // Eight equally likely draws. Some can still land inside the plane: the near-edge ones
    // straddle the border, so both sides of a clamp are reached.
    auto outside = [&]() -> std::int32_t {
        switch (uniform(0, 7)) {
            case 0: return uniform(size - 3, size + 3) * 1024 + uniform(0, 1023);  // near the far edge
            case 1: return uniform(-3 * 1024, 3 * 1024);                          // near the near edge
            // INT_MIN is a multiple of 1024, so adding 0 to 1023 runs through the fractions of the
            // lowest whole position without overflowing. The next case mirrors this below INT_MAX.
            case 2: return INT_MIN + uniform(0, 1023);
            case 3: return INT_MAX - uniform(0, 1023);
            // 1 << 24 is sample 16384, far beyond the widest plane in the cases (300).
            case 4: return uniform(1 << 24, INT_MAX);
            case 5: return uniform(INT_MIN, -(1 << 24));
            case 6: return (size - 1) * 1024;  // exactly on the last sample
            // Between sample -1 and sample 0. Rounding the whole part down gives -1 here, while
            // truncating toward zero would give 0, so the two ways of splitting a position come
            // apart.
            default: return -uniform(1, 1023);
        }
    };
    switch (positions) {
        case Positions::kInRange: return inRange();
        case Positions::kMixed: return uniform(0, 1) == 0 ? inRange() : outside();
        // The whole part stays random while the fraction follows the index, so 1024 consecutive
        // outputs meet each fraction exactly once.
        case Positions::kFractions: return uniform(0, size - 1) * 1024 + index % 1024;
        case Positions::kOutside: return outside();
    }
    return 0;
}

template <typename T>
struct Row {
    // The inputs of one run. Their contents depend only on the case, the seed, the value range and
    // the shift, so rebuilding a Row with the same arguments in the same build gives the same
    // data.
    GuardedBuffer source, x, y;
    std::ptrdiff_t strideBytes;
    Row(const Case& c, std::uint32_t seed, int maxValue, int shift)
        : source(static_cast<std::size_t>((c.width * c.sourceStep + c.pad)) * c.height * sizeof(T)),
          x(c.count * sizeof(std::int32_t)),
          y(c.count * sizeof(std::int32_t)),
          strideBytes(static_cast<std::ptrdiff_t>(c.width * c.sourceStep + c.pad) * sizeof(T)) {
        std::mt19937 rng(seed);
        T* samples = reinterpret_cast<T*>(source.data());
        // Fills the padding and the other channel as well, so a kernel that reads with the wrong
        // step or stride picks up unrelated values and will most likely differ from the reference.
        for (std::size_t i = 0; i < source.size() / sizeof(T); ++i) {
            samples[i] = static_cast<T>(std::uniform_int_distribution<int>(0, maxValue)(rng) << shift);
        }
        for (int i = 0; i < c.count; ++i) {
            X()[i] = Position(rng, c.positions, c.width, i);
            // The offset keeps the two fractions apart under kFractions: output 0 has x fraction 0
            // and y fraction 517, and y wraps to 0 at output 507. Without it both axes would carry
            // the same fraction throughout.
            Y()[i] = Position(rng, c.positions, c.height, i + 517);
        }
    }
    std::int32_t* X() { return reinterpret_cast<std::int32_t*>(x.data()); }
    std::int32_t* Y() { return reinterpret_cast<std::int32_t*>(y.data()); }
    // The plane points into this Row's buffer, so the Row must outlive it. It starts at the first
    // sample, which makes an interleaved source read its first channel; width counts pixels, not
    // samples.
    nuvrel::SourcePlane<T> Plane(const Case& c) {
        return {reinterpret_cast<const T*>(source.data()), strideBytes, c.width, c.height, c.sourceStep};
    }
};

std::vector<std::uint8_t> Copy(const GuardedBuffer& b) { return std::vector<std::uint8_t>(b.data(), b.data() + b.size()); }
// Compares as many bytes as the snapshot holds, so the snapshot must come from the same buffer or
// one of the same size.
bool Same(const GuardedBuffer& b, const std::vector<std::uint8_t>& copy) {
    return std::memcmp(b.data(), copy.data(), copy.size()) == 0;
}

// Returns an empty string when the buffers agree, which lets the caller compare with "" and get
// the first mismatch as the failure text. It walks the skipped samples too, so a stray write into
// the other channel is reported. The size comes from expected, so actual must be at least as
// large.
template <typename T>
std::string FirstDifference(const GuardedBuffer& expected, const GuardedBuffer& actual, int step, const std::int32_t* x,
                            const std::int32_t* y) {
    const T* e = reinterpret_cast<const T*>(expected.data());
    const T* a = reinterpret_cast<const T*>(actual.data());
    for (std::size_t i = 0; i < expected.size() / sizeof(T); ++i) {
        if (e[i] != a[i]) {
            std::ostringstream out;
            out << "sample " << i << " (" << (i % step == 0 ? "written" : "the other channel") << "): reference "
                << int(e[i]) << ", vector " << int(a[i]);
            if (i % step == 0) out << " (x " << x[i / step] << ", y " << y[i / step] << ")";
            return out.str();
        }
    }
    return "";
}

// Runs the reference and the vector kernel on identical input for each combination of target,
// interpolation and case. The second argument given to run selects the reference when true.
template <typename T, typename Run>
void CompareOnEveryTarget(const char* what, int maxValue, int shift, Run run) {
    const long long targets = nuvrel::RunnableTargets();
    // With no targets the loop below would not run at all, and the test would pass having compared
    // nothing.
    ASSERT_NE(targets, 0);
    // Visits the set bits from the lowest up. For binary 1100, remaining & -remaining picks 0100,
    // and remaining & (remaining - 1) then leaves 1000 for the next round.
    for (long long remaining = targets; remaining != 0; remaining &= remaining - 1) {
        const long long target = remaining & -remaining;
        // Limits Highway's dispatch to this one target. The callers' lambdas ask for the kernel
        // again in each run, so that lookup happens after the limit is in place.
        hwy::SetSupportedTargetsForTest(target);
        for (Interpolation interpolation : kInterpolations) {
            for (std::size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
                const Case& c = kCases[n];
                SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << ", " << what << ", "
                                                << nuvrel::InterpolationName(interpolation) << ", case " << n);
                // The seed depends on the case alone, so a case gets the same samples and
                // positions on each target and interpolation, and failures can be compared across
                // them.
                Row<T> row(c, static_cast<std::uint32_t>(77 + n), maxValue, shift);
                // Taken before either run, so a write to the inputs by the reference would show up
                // as well.
                const auto source = Copy(row.source), x = Copy(row.x), y = Copy(row.y);
                const std::size_t dstBytes = static_cast<std::size_t>(c.count) * c.dstStep * sizeof(T);
                // Both start from the same fill byte, so samples that neither kernel writes
                // compare equal.
                GuardedBuffer expected(dstBytes, 0x5A), actual(dstBytes, 0x5A);
                run(interpolation, true, row.Plane(c), row.X(), row.Y(), reinterpret_cast<T*>(expected.data()),
                    c.dstStep, c.count);
                run(interpolation, false, row.Plane(c), row.X(), row.Y(), reinterpret_cast<T*>(actual.data()),
                    c.dstStep, c.count);
                EXPECT_EQ(FirstDifference<T>(expected, actual, c.dstStep, row.X(), row.Y()), "");
                EXPECT_TRUE(actual.GuardsIntact());
                EXPECT_TRUE(Same(row.source, source)) << "source modified";
                EXPECT_TRUE(Same(row.x, x) && Same(row.y, y)) << "positions modified";
            }
        }
    }
    // The limit is global to the process; zero lifts it, so later tests do not stay on the last
    // target visited.
    hwy::SetSupportedTargetsForTest(0);
}

TEST(ResampleSimd, EightBitKernelsMatchTheReferenceOnEveryTarget) {
    CompareOnEveryTarget<std::uint8_t>("8-bit", 255, 0,
                                       [](Interpolation interpolation, bool reference, const nuvrel::SourcePlane8& s,
                                          const std::int32_t* x, const std::int32_t* y, std::uint8_t* dst, int step,
                                          int count) {
                                           nuvrel::ResampleRow8Kernel(interpolation, reference)(s, x, y, dst, step,
                                                                                                count);
                                       });
}

// maxInput is the largest code before shifting. For P010, 1023 << 6 is 65472, which still fits 16
// bits and leaves the low six bits zero.
struct CodesCase {
    const char* name;
    SampleCodes codes;
    int maxInput;  // of the codes written into the source
};

TEST(ResampleSimd, SixteenBitKernelsMatchTheReferenceOnEveryTarget) {
    const CodesCase kCodes[] = {
        {"P010 (10 bits, MSB-aligned)", {1023, 6}, 1023},
        {"yuv420p10 (10 bits, LSB-aligned)", {1023, 0}, 1023},
        {"16 bits", {65535, 0}, 65535},
    };
    for (const CodesCase& codes : kCodes) {
        // The same shift places the source codes and reaches the kernel inside codes.codes, so the
        // data and its description agree.
        const int shift = codes.codes.shift;
        CompareOnEveryTarget<std::uint16_t>(
            codes.name, codes.maxInput, shift,
            [&codes](Interpolation interpolation, bool reference, const nuvrel::SourcePlane16& s, const std::int32_t* x,
                     const std::int32_t* y, std::uint16_t* dst, int step, int count) {
                nuvrel::ResampleRow16Kernel(interpolation, reference)(s, x, y, dst, step, count, codes.codes);
            });
    }
}

// Pairs: both channels of an interleaved source at once, written interleaved again (NV21 to NV21)
// or into two planes (NV21 to I420).
template <typename T, typename Run>
void ComparePairsOnEveryTarget(const char* what, int maxValue, int shift, Run run) {
    const long long targets = nuvrel::RunnableTargets();
    for (long long remaining = targets; remaining != 0; remaining &= remaining - 1) {
        const long long target = remaining & -remaining;
        hwy::SetSupportedTargetsForTest(target);
        for (Interpolation interpolation : kInterpolations) {
            for (std::size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
                // A copy, because the step is overridden: planar cases become interleaved sources
                // too, and the stride grows with them (width 7 with pad 3 becomes 17 samples). The
                // case's dstStep is not used here; the loop below tries both output layouts.
                Case c = kCases[n];
                c.sourceStep = 2;
                for (bool interleaved : {true, false}) {
                    SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << ", " << what << " pairs, "
                                                    << nuvrel::InterpolationName(interpolation) << ", case " << n
                                                    << (interleaved ? ", interleaved out" : ", planar out"));
                    Row<T> row(c, static_cast<std::uint32_t>(300 + n), maxValue, shift);
                    const auto source = Copy(row.source);
                    const int step = interleaved ? 2 : 1;
                    // Sized for the layout: interleaved output puts both channels in the first
                    // buffer, 2 * count samples, while planar output puts count samples in each of
                    // two buffers.
                    const std::size_t bytes = static_cast<std::size_t>(c.count) * step * sizeof(T);
                    GuardedBuffer expectedFirst(bytes, 0x5A), expectedSecond(bytes, 0x5A);
                    GuardedBuffer actualFirst(bytes, 0x5A), actualSecond(bytes, 0x5A);
                    auto first = [&](GuardedBuffer& b) { return reinterpret_cast<T*>(b.data()); };
                    // Where the second channel starts: one sample into the first buffer when
                    // interleaved, else at the start of its own. Output 3 therefore lands at
                    // samples 6 and 7 of one buffer, or at sample 3 of both.
                    auto second = [&](GuardedBuffer& a, GuardedBuffer& b) {
                        return interleaved ? reinterpret_cast<T*>(a.data()) + 1 : reinterpret_cast<T*>(b.data());
                    };
                    run(interpolation, true, row.Plane(c), row.X(), row.Y(), first(expectedFirst),
                        second(expectedFirst, expectedSecond), step, c.count);
                    run(interpolation, false, row.Plane(c), row.X(), row.Y(), first(actualFirst),
                        second(actualFirst, actualSecond), step, c.count);
                    EXPECT_EQ(FirstDifference<T>(expectedFirst, actualFirst, 1, row.X(), row.Y()), "");
                    // For interleaved output the second buffers were never handed to a kernel, so
                    // both still hold the fill and match.
                    EXPECT_EQ(FirstDifference<T>(expectedSecond, actualSecond, 1, row.X(), row.Y()), "");
                    EXPECT_TRUE(actualFirst.GuardsIntact() && actualSecond.GuardsIntact());
                    EXPECT_TRUE(Same(row.source, source)) << "source modified";
                }
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(ResampleSimd, PairKernelsMatchTheReferenceOnEveryTarget) {
    ComparePairsOnEveryTarget<std::uint8_t>(
        "8-bit", 255, 0,
        [](Interpolation interpolation, bool reference, const nuvrel::SourcePlane8& s, const std::int32_t* x,
           const std::int32_t* y, std::uint8_t* first, std::uint8_t* second, int step, int count) {
            nuvrel::ResamplePairRow8Kernel(interpolation, reference)(s, x, y, first, second, step, count);
        });
    ComparePairsOnEveryTarget<std::uint16_t>(
        "P010", 1023, 6,
        [](Interpolation interpolation, bool reference, const nuvrel::SourcePlane16& s, const std::int32_t* x,
           const std::int32_t* y, std::uint16_t* first, std::uint16_t* second, int step, int count) {
            // The codes given here must match the range and shift passed above, which shaped the
            // source samples.
            nuvrel::ResamplePairRow16Kernel(interpolation, reference)(s, x, y, first, second, step, count, {1023, 6});
        });
}

TEST(ResampleSimd, ComparedOnTheScalarTargetToo) {
    // Highway's two targets without SIMD instructions; either one satisfies the check.
    EXPECT_NE(nuvrel::RunnableTargets() & (HWY_SCALAR | HWY_EMU128), 0);
    std::string compared;
    for (long long remaining = nuvrel::RunnableTargets(); remaining != 0; remaining &= remaining - 1) {
        compared += std::string(compared.empty() ? "" : " ") + hwy::TargetName(remaining & -remaining);
    }
    // Stored in the test report as well as printed, so a result shows which instruction sets the
    // machine really covered.
    RecordProperty("targets", compared);
    std::printf("compared with the reference: %s\n", compared.c_str());
}

}  // namespace
