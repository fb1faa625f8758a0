// Fuzz target: the faces' resampling kernels (kernels/resample.h) on arbitrary positions and
// planes, and the chroma sites derived from arbitrary tables (kernels/chroma_sites.h).
//
// The input picks the interpolation, 8 or 16 bits (and the 16-bit codes), planar, one channel of
// an interleaved pair or the pair kernel, the plane's size and stride, the output count, the
// positions (near and far outside the plane, any fraction) and the samples. The source plane, the
// positions and each destination are heap blocks of exactly their size, so AddressSanitizer faults
// on any read or write outside them. The reference runs first; the vector kernel then runs on
// every instruction set this CPU has and must give the reference's samples exactly, leaving the
// source and the positions untouched. Half the inputs take their positions from the chroma sites
// of random luma tables instead, as a plan derives them.
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "kernels/chroma_sites.h"
#include "kernels/resample.h"
#include "platform/cpu_features.h"

namespace {

[[noreturn]] void Fail(const char* what, long long target, std::size_t index, int expected, int actual) {
    std::fprintf(stderr, "resample_kernel_fuzzer: %s differs (target %llx) at sample %zu: expected %d, got %d\n",
                 what, target, index, expected, actual);
    std::abort();
}

template <typename T>
void ExpectSame(const char* what, long long target, const std::vector<T>& expected, const std::vector<T>& actual) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) Fail(what, target, i, expected[i], actual[i]);
    }
}

const nuvrel::ChromaGrid kGrids[] = {nuvrel::kChroma420Left, nuvrel::kChroma420Center,
                                     {1, 1, nuvrel::ChromaSiting::kTopLeft}, nuvrel::kChroma422, nuvrel::kChroma444};

template <typename T>
void Run(nuvrel::fuzz::FuzzInput& input, std::size_t size) {
    const auto interpolation = static_cast<nuvrel::Interpolation>(input.Range(0, 2));
    const int shape = input.Range(0, 2);  // 0 planar, 1 one channel of a pair, 2 the pair kernel
    const int width = input.Range(1, 40);
    const int height = input.Range(1, 24);
    const int pad = input.Range(0, 3);
    const int count = input.Range(0, 150);
    const int dstStep = input.Range(1, 2);
    nuvrel::SampleCodes codes{65535, 0};
    if (sizeof(T) == 2) {
        const int which = input.Range(0, 2);
        codes = which == 0 ? nuvrel::SampleCodes{1023, 6} : which == 1 ? nuvrel::SampleCodes{1023, 0} : codes;
    }
    const int step = shape == 0 ? 1 : 2;
    const std::size_t rowSamples = static_cast<std::size_t>(width) * step + pad;
    auto source = nuvrel::fuzz::ExactBlock<T>(rowSamples * height);
    {
        std::vector<std::uint8_t> bytes(source.size() * sizeof(T));
        input.Fill(bytes.data(), bytes.size(), static_cast<std::uint32_t>(size));
        std::memcpy(source.data(), bytes.data(), bytes.size());
    }

    auto x = nuvrel::fuzz::ExactBlock<std::int32_t>(count);
    auto y = nuvrel::fuzz::ExactBlock<std::int32_t>(count);
    if (input.Range(0, 1) == 0) {
        for (int i = 0; i < count; ++i) {
            x[i] = input.TableEntry(width);
            y[i] = input.TableEntry(height);
        }
    } else if (count > 0) {
        // Chroma sites of a random luma table whose chroma plane has `count` samples in one row.
        const nuvrel::ChromaGrid output = kGrids[input.Range(0, 4)];
        const nuvrel::ChromaGrid sourceGrid = kGrids[input.Range(0, 4)];
        const int lumaWidth = count << output.shiftX;
        const int lumaHeight = 1 << output.shiftY;
        auto xTable = nuvrel::fuzz::ExactBlock<std::int32_t>(static_cast<std::size_t>(lumaWidth) * lumaHeight);
        auto yTable = nuvrel::fuzz::ExactBlock<std::int32_t>(xTable.size());
        for (std::size_t i = 0; i < xTable.size(); ++i) {
            xTable[i] = input.TableEntry(width << sourceGrid.shiftX);
            yTable[i] = input.TableEntry(height << sourceGrid.shiftY);
        }
        nuvrel::ChromaSitePositions(xTable.data(), yTable.data(), lumaWidth, lumaWidth, lumaHeight, output,
                                    sourceGrid, 0, 1, x.data(), y.data());
    }
    const auto sourceCopy = source;
    const auto xCopy = x, yCopy = y;

    const nuvrel::SourcePlane<T> plane{source.data(), static_cast<std::ptrdiff_t>(rowSamples * sizeof(T)), width,
                                       height, step};
    const std::size_t dstSamples = count == 0 ? 0 : static_cast<std::size_t>(count - 1) * dstStep + 1;
    auto kernelRun = [&](bool reference, std::vector<T>& first, std::vector<T>& second) {
        if constexpr (sizeof(T) == 1) {
            if (shape == 2) {
                nuvrel::ResamplePairRow8Kernel(interpolation, reference)(plane, x.data(), y.data(), first.data(),
                                                                        second.data(), dstStep, count);
            } else {
                nuvrel::ResampleRow8Kernel(interpolation, reference)(plane, x.data(), y.data(), first.data(), dstStep,
                                                                    count);
            }
        } else {
            if (shape == 2) {
                nuvrel::ResamplePairRow16Kernel(interpolation, reference)(plane, x.data(), y.data(), first.data(),
                                                                         second.data(), dstStep, count, codes);
            } else {
                nuvrel::ResampleRow16Kernel(interpolation, reference)(plane, x.data(), y.data(), first.data(),
                                                                     dstStep, count, codes);
            }
        }
    };
    auto expectedFirst = nuvrel::fuzz::ExactBlock<T>(dstSamples), expectedSecond = nuvrel::fuzz::ExactBlock<T>(dstSamples);
    kernelRun(true, expectedFirst, expectedSecond);
    for (long long targets = nuvrel::RunnableTargets(); targets != 0; targets &= targets - 1) {
        const long long bit = targets & -targets;
        hwy::SetSupportedTargetsForTest(bit);
        auto first = nuvrel::fuzz::ExactBlock<T>(dstSamples), second = nuvrel::fuzz::ExactBlock<T>(dstSamples);
        // Start from samples the reference did not write, so a skipped one shows.
        for (std::size_t i = 0; i < dstSamples; ++i) {
            first[i] = static_cast<T>(~expectedFirst[i]);
            second[i] = static_cast<T>(~expectedSecond[i]);
        }
        // Between written samples (dstStep 2) the reference wrote nothing: expect what was there.
        auto expectFirst = expectedFirst, expectSecond = expectedSecond;
        for (std::size_t i = 0; i < dstSamples; ++i) {
            if (i % dstStep != 0) {
                expectFirst[i] = first[i];
                expectSecond[i] = second[i];
            }
        }
        kernelRun(false, first, second);
        ExpectSame("first channel", bit, expectFirst, first);
        if (shape == 2) ExpectSame("second channel", bit, expectSecond, second);
    }
    hwy::SetSupportedTargetsForTest(0);
    if (source != sourceCopy || x != xCopy || y != yCopy) {
        std::fprintf(stderr, "resample_kernel_fuzzer: a kernel modified its source or positions\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvrel::fuzz::FuzzInput input(data, size);
    if (input.Range(0, 1) == 0) {
        Run<std::uint8_t>(input, size);
    } else {
        Run<std::uint16_t>(input, size);
    }
    return 0;
}
