// Fuzz target: the NV21 remap kernels on arbitrary tables and images.
//
// The input picks a source geometry, a band of output rows, both tables (entries near and far
// outside the image, any fraction) and the source bytes. Each plane and each table is its own
// heap block of exactly its size, so AddressSanitizer faults on any read outside the source
// planes or the band's tables and any write outside the band's destination rows. The scalar
// reference runs first; the vector kernel then runs on every instruction set this CPU has, and
// each must give the reference's bytes exactly and leave its inputs untouched.
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "platform/cpu_features.h"
#include "remap/remap_kernel.h"

namespace {

// The kernel's contract: even row length (it is also the source width), an even number of rows,
// a source of at least 2 x 2. Widths reach past two AVX-512 vectors so that vector bodies and
// scalar tails both run; heights may be odd (the kernel only needs the 2 x 2 neighbourhood).
struct Geometry {
    int rowLength;
    int srcHeight;
    int rows;
};

[[noreturn]] void Fail(const char* what, long long target, std::size_t index, int expected, int actual) {
    std::fprintf(stderr, "remap_kernel_fuzzer: %s differs (target %llx) at byte %zu: expected %d, got %d\n", what,
                 target, index, expected, actual);
    std::abort();
}

void ExpectSame(const char* what, long long target, const std::vector<std::uint8_t>& expected,
                const std::vector<std::uint8_t>& actual) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) Fail(what, target, i, expected[i], actual[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvrel::fuzz::FuzzInput input(data, size);
    Geometry g;
    g.rowLength = 2 * input.Range(1, 40);
    g.srcHeight = input.Range(2, 41);
    g.rows = 2 * input.Range(0, 12);
    const int srcWidth = g.rowLength;

    const std::size_t lumaBytes = static_cast<std::size_t>(g.rowLength) * g.srcHeight;
    const std::size_t chromaBytes = static_cast<std::size_t>(g.rowLength) * (g.srcHeight / 2);
    const std::size_t entries = static_cast<std::size_t>(g.rowLength) * g.rows;

    auto xTable = nuvrel::fuzz::ExactBlock<int>(entries);
    auto yTable = nuvrel::fuzz::ExactBlock<int>(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        xTable[i] = input.TableEntry(srcWidth);
        yTable[i] = input.TableEntry(g.srcHeight);
    }
    auto srcY = nuvrel::fuzz::ExactBlock<std::uint8_t>(lumaBytes);
    auto srcVU = nuvrel::fuzz::ExactBlock<std::uint8_t>(chromaBytes);
    input.Fill(srcY.data(), lumaBytes, static_cast<std::uint32_t>(size));
    input.Fill(srcVU.data(), chromaBytes, static_cast<std::uint32_t>(size) + 1);
    const auto srcYCopy = srcY;
    const auto srcVUCopy = srcVU;
    const auto xCopy = xTable;
    const auto yCopy = yTable;

    const std::size_t dstLumaBytes = entries;
    const std::size_t dstChromaBytes = static_cast<std::size_t>(g.rowLength) * (g.rows / 2);
    auto expectedY = nuvrel::fuzz::ExactBlock<std::uint8_t>(dstLumaBytes);
    auto expectedVU = nuvrel::fuzz::ExactBlock<std::uint8_t>(dstChromaBytes);
    nuvrel::remap_NV21_c(srcY.data(), srcVU.data(), expectedY.data(), expectedVU.data(), xTable.data(),
                         yTable.data(), g.rowLength, g.rows, srcWidth, g.srcHeight);

    // One instruction set at a time, lowest bit first (Highway's bit order).
    for (long long targets = nuvrel::RunnableTargets(); targets != 0; targets &= targets - 1) {
        const long long bit = targets & -targets;
        hwy::SetSupportedTargetsForTest(bit);
        // Start from bytes the reference would not write, so a skipped pixel shows.
        auto dstY = nuvrel::fuzz::ExactBlock<std::uint8_t>(dstLumaBytes);
        auto dstVU = nuvrel::fuzz::ExactBlock<std::uint8_t>(dstChromaBytes);
        for (std::size_t i = 0; i < dstLumaBytes; ++i) dstY[i] = static_cast<std::uint8_t>(~expectedY[i]);
        for (std::size_t i = 0; i < dstChromaBytes; ++i) dstVU[i] = static_cast<std::uint8_t>(~expectedVU[i]);
        nuvrel::remap_NV21_hwy(srcY.data(), srcVU.data(), dstY.data(), dstVU.data(), xTable.data(), yTable.data(),
                               g.rowLength, g.rows, srcWidth, g.srcHeight);
        ExpectSame("luma", bit, expectedY, dstY);
        ExpectSame("chroma", bit, expectedVU, dstVU);
    }
    hwy::SetSupportedTargetsForTest(0);

    // The kernels take their inputs as const; check that none writes through a cast.
    if (srcY != srcYCopy || srcVU != srcVUCopy || xTable != xCopy || yTable != yCopy) {
        std::fprintf(stderr, "remap_kernel_fuzzer: a kernel modified its source or tables\n");
        std::abort();
    }
    return 0;
}
