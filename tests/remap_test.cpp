// The scalar reference kernel: bilinear luma in 10-bit fixed point, clamped integer parts with the
// stored fraction, and one V/U pair per 2x2 block from the block's top-left sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "nuvrel.h"
#include "remap/remap_kernel.h"
#include "support/guarded_buffer.h"

namespace {

using nuvrel::test::GuardedBuffer;

constexpr int kWidth = 8;
constexpr int kHeight = 4;

// A small NV21 source image whose bytes are all distinct enough to tell neighbours apart.
struct Source {
    std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(kWidth * kHeight);
    std::vector<std::uint8_t> chroma = std::vector<std::uint8_t>(kWidth * kHeight / 2);
    Source() {
        for (int i = 0; i < kWidth * kHeight; ++i) luma[i] = static_cast<std::uint8_t>(3 * i);
        for (int i = 0; i < kWidth * kHeight / 2; ++i) chroma[i] = static_cast<std::uint8_t>(200 + i);
    }
    std::uint8_t& at(int row, int column) { return luma[row * kWidth + column]; }
};

// Runs the reference kernel over a two-row band whose every table entry is (x, y); returns the
// first output luma byte.
std::uint8_t SampleEverywhere(Source& source, int x, int y, std::vector<std::uint8_t>* chromaOut = nullptr) {
    std::vector<int> xTable(2 * kWidth, x), yTable(2 * kWidth, y);
    std::vector<std::uint8_t> dstY(2 * kWidth), dstVU(kWidth);
    nuvrel::remap_NV21_c(source.luma.data(), source.chroma.data(), dstY.data(), dstVU.data(), xTable.data(),
                         yTable.data(), kWidth, 2, kWidth, kHeight);
    if (chromaOut != nullptr) *chromaOut = dstVU;
    return dstY[0];
}

TEST(RemapKernel, LumaSamplesWithExactValues) {
    struct Case {
        const char* what;
        int x;
        int y;
        void (*prepare)(Source&);
        int expected;
    };
    const Case cases[] = {
        {"entries of 0 give pixel (0, 0)", 0, 0, [](Source& s) { s.at(0, 0) = 77; }, 77},
        {"x fraction 512 gives the truncated mean", 2 * 1024 + 512, 1 * 1024,
         [](Source& s) { s.at(1, 2) = 10, s.at(1, 3) = 21; }, 15},
        {"x entry -1 clamps to column 0 and keeps fraction 1023", -1, 0,
         [](Source& s) { s.at(0, 0) = 0, s.at(0, 1) = 255; }, 254},
        {"x past the last column clamps to width - 2 and keeps its fraction", (kWidth - 1) * 1024 + 512, 0,
         [](Source& s) { s.at(0, kWidth - 2) = 100, s.at(0, kWidth - 1) = 201, s.at(0, kWidth - 3) = 0; }, 150},
        {"y fraction 512 blends rows", 0, 1 * 1024 + 512, [](Source& s) { s.at(1, 0) = 40, s.at(2, 0) = 81; }, 60},
        {"huge y clamps to height - 2 with its fraction", 0, (1 << 30) + 256,
         [](Source& s) { s.at(kHeight - 2, 0) = 0, s.at(kHeight - 1, 0) = 128; }, 32},
        {"negative y clamps to row 0", 1024, -5 * 1024, [](Source& s) { s.at(0, 1) = 9; }, 9},
        {"quarter fractions in both axes", 4 * 1024 + 256, 256,
         [](Source& s) { s.at(0, 4) = 0, s.at(0, 5) = 128, s.at(1, 4) = 64, s.at(1, 5) = 255; }, 51},
    };
    for (const Case& c : cases) {
        Source source;
        c.prepare(source);
        EXPECT_EQ(SampleEverywhere(source, c.x, c.y), c.expected) << c.what;
    }
}

TEST(RemapKernel, FlatWhiteStaysWhiteForEveryFraction) {
    Source source;
    std::fill(source.luma.begin(), source.luma.end(), 255);
    for (int fx = 0; fx < 1024; fx += 1) {
        const int fy = (fx * 37) % 1024;
        ASSERT_EQ(SampleEverywhere(source, 2 * 1024 + fx, fy), 255) << "fx " << fx << " fy " << fy;
        ASSERT_EQ(SampleEverywhere(source, 1023, 1024 + 1023), 255);
    }
}

TEST(RemapKernel, ChromaPairComesFromTheTopLeftSamplesSourceBlock) {
    // Luma position (5 + 921/1024, 3 + 204/1024): chroma row 3 / 2 = 1, pair at bytes 4 and 5.
    constexpr int kBigHeight = 8;
    std::vector<std::uint8_t> luma(kWidth * kBigHeight, 0), chroma(kWidth * kBigHeight / 2);
    for (std::size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<std::uint8_t>(i);
    std::vector<int> xTable(2 * kWidth, 0), yTable(2 * kWidth, 0);
    xTable[0] = 5 * 1024 + 921;
    yTable[0] = 3 * 1024 + 204;
    // The block's three other pixels point elsewhere and must not matter.
    xTable[1] = 0, yTable[1] = 6 * 1024;
    xTable[kWidth] = 6 * 1024, yTable[kWidth] = 0;
    std::vector<std::uint8_t> dstY(2 * kWidth), dstVU(kWidth);
    nuvrel::remap_NV21_c(luma.data(), chroma.data(), dstY.data(), dstVU.data(), xTable.data(), yTable.data(), kWidth,
                         2, kWidth, kBigHeight);
    EXPECT_EQ(dstVU[0], chroma[1 * kWidth + 4]);
    EXPECT_EQ(dstVU[1], chroma[1 * kWidth + 5]);
    // Blocks 1..3 sample (0, 0): chroma row 0, pair 0.
    EXPECT_EQ(dstVU[2], chroma[0]);
    EXPECT_EQ(dstVU[3], chroma[1]);
}

TEST(RemapKernel, ChromaUsesClampedPosition) {
    Source source;
    std::vector<std::uint8_t> chroma;
    // x far right and y far below clamp to (width - 2, height - 2): chroma row 1, pair (width - 2) / 2.
    SampleEverywhere(source, 1 << 28, 1 << 28, &chroma);
    EXPECT_EQ(chroma[0], source.chroma[1 * kWidth + kWidth - 2]);
    EXPECT_EQ(chroma[1], source.chroma[1 * kWidth + kWidth - 1]);
    SampleEverywhere(source, -3000, -3000, &chroma);
    EXPECT_EQ(chroma[0], source.chroma[0]);
    EXPECT_EQ(chroma[1], source.chroma[1]);
}

TEST(RemapKernel, WritesExactlyItsBand) {
    struct Case {
        int rowLength;
        int rows;
    };
    for (const Case c : {Case{2, 2}, Case{8, 4}, Case{8, 0}, Case{8, -2}, Case{30, 6}}) {
        const int srcWidth = c.rowLength, srcHeight = 8;
        std::vector<std::uint8_t> luma(srcWidth * srcHeight, 7), chroma(srcWidth * srcHeight / 2, 9);
        const int rows = c.rows > 0 ? c.rows : 0;
        std::vector<int> xTable(rows * c.rowLength + 1, 1024), yTable(rows * c.rowLength + 1, 1024);
        GuardedBuffer dstY(rows * c.rowLength, 0x11), dstVU(rows / 2 * c.rowLength, 0x22);
        nuvrel::remap_NV21_c(luma.data(), chroma.data(), dstY.data(), dstVU.data(), xTable.data(), yTable.data(),
                             c.rowLength, c.rows, srcWidth, srcHeight);
        EXPECT_TRUE(dstY.GuardsIntact()) << c.rowLength << "x" << c.rows;
        EXPECT_TRUE(dstVU.GuardsIntact()) << c.rowLength << "x" << c.rows;
        for (std::size_t i = 0; i < dstY.size(); ++i) ASSERT_EQ(dstY[i], 7) << i;
        for (std::size_t i = 0; i < dstVU.size(); ++i) ASSERT_EQ(dstVU[i], 9) << i;
    }
}

TEST(RemapKernel, ExportedEntryClampsToTheLibraryGeometry) {
    // remap_NV21 clamps with the library's width and height, not with rowLength.
    Source source;
    source.at(1, kWidth - 2) = 50;
    source.at(1, kWidth - 1) = 60;
    std::vector<int> xTable(2 * kWidth, 100 * 1024), yTable(2 * kWidth, 1024);
    std::vector<std::uint8_t> dstY(2 * kWidth), dstVU(kWidth);
    width = kWidth;
    height = kHeight;
    remap_NV21(source.luma.data(), source.chroma.data(), dstY.data(), dstVU.data(), xTable.data(), yTable.data(),
               kWidth, 2);
    EXPECT_EQ(dstY[0], 50);
    width = 4;  // a narrower clamp bound moves the sample left
    remap_NV21(source.luma.data(), source.chroma.data(), dstY.data(), dstVU.data(), xTable.data(), yTable.data(),
               kWidth, 2);
    EXPECT_EQ(dstY[0], source.at(1, 2));
    width = 0;
    height = 0;
}

// The sample of one table entry pair, written out from the kernel's definition.
int DefinedSample(const std::uint8_t* luma, int x, int y, int rowLength, int srcWidth, int srcHeight, int* xi,
                  int* yi) {
    *xi = std::max(std::min(x >> 10, srcWidth - 2), 0);
    *yi = std::max(std::min(y >> 10, srcHeight - 2), 0);
    const int fx = x & 1023, fy = y & 1023;
    const std::uint8_t* p = luma + *yi * rowLength + *xi;
    const int top = (1024 - fx) * p[0] + fx * p[1];
    const int bottom = (1024 - fx) * p[rowLength] + fx * p[rowLength + 1];
    return ((1024 - fy) * top + fy * bottom) >> 20;
}

TEST(RemapKernel, ExportedEntryAtItsSmallestSizesWritesExactlyItsBand) {
    // A host may hand remap_NV21 a band of one row or rows of one pixel. The band then gets its
    // rows luma rows and rows / 2 chroma rows of rowLength bytes and nothing else: an odd band's
    // last row has no chroma, an odd row's last block gets the first byte of its pair. Every
    // buffer ends on an inaccessible page, so a read or write past a table, source or
    // destination faults; the guard bytes before the destinations must stay.
    struct Case {
        int rowLength;
        int rows;
    };
    const Case cases[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {3, 1}, {3, 2}, {5, 3}, {2, 2}, {7, 4}, {130, 1}, {129, 3}};
    const int srcHeight = 6;
    for (const nuvrel::RemapKernel kernel : {nuvrel::remap_NV21_c, nuvrel::remap_NV21_hwy}) {
        nuvrel::SetActiveRemapKernel(kernel);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (kernel == nuvrel::remap_NV21_c ? "reference" : "vector")
                                            << " kernel, rowLength " << c.rowLength << ", rows " << c.rows);
            // The clamp bound is the library's width, at least 2; the source is the whole eye image.
            width = std::max(c.rowLength, 2);
            height = srcHeight;
            std::mt19937 rng(static_cast<unsigned>(c.rowLength * 100 + c.rows));
            GuardedBuffer srcY(static_cast<std::size_t>(width) * height), srcVU(static_cast<std::size_t>(width) * height / 2);
            for (std::size_t i = 0; i < srcY.size(); ++i) srcY[i] = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0; i < srcVU.size(); ++i) srcVU[i] = static_cast<std::uint8_t>(rng());
            const std::size_t count = static_cast<std::size_t>(c.rowLength) * c.rows;
            GuardedBuffer xBytes(count * sizeof(int)), yBytes(count * sizeof(int));
            std::vector<int> x(count), y(count);
            for (std::size_t e = 0; e < count; ++e) {
                x[e] = std::uniform_int_distribution<int>(-2048, (width + 1) * 1024)(rng);
                y[e] = std::uniform_int_distribution<int>(-2048, (height + 1) * 1024)(rng);
            }
            std::memcpy(xBytes.data(), x.data(), count * sizeof(int));
            std::memcpy(yBytes.data(), y.data(), count * sizeof(int));
            const std::size_t chromaCount = static_cast<std::size_t>(c.rows / 2) * c.rowLength;
            GuardedBuffer dstY(count, 0x11), dstVU(chromaCount, 0x22);
            // An empty chroma band still needs a pointer; it must not be written through.
            GuardedBuffer noChroma(1, 0x33);
            remap_NV21(srcY.data(), srcVU.data(), dstY.data(), chromaCount > 0 ? dstVU.data() : noChroma.data(),
                       reinterpret_cast<int*>(xBytes.data()), reinterpret_cast<int*>(yBytes.data()), c.rowLength,
                       c.rows);

            EXPECT_TRUE(dstY.GuardsIntact());
            EXPECT_TRUE(dstVU.GuardsIntact());
            EXPECT_TRUE(noChroma.GuardsIntact());
            EXPECT_EQ(noChroma[0], 0x33);
            for (int r = 0; r < c.rows; ++r) {
                for (int column = 0; column < c.rowLength; ++column) {
                    const int e = r * c.rowLength + column;
                    int xi, yi;
                    ASSERT_EQ(dstY[e], DefinedSample(srcY.data(), x[e], y[e], c.rowLength, width, height, &xi, &yi))
                        << "luma row " << r << ", column " << column;
                    if (r % 2 == 0 && r + 1 < c.rows && column % 2 == 0) {
                        const std::uint8_t* pair = srcVU.data() + (yi >> 1) * c.rowLength + (xi & ~1);
                        const std::size_t at = static_cast<std::size_t>(r / 2) * c.rowLength + column;
                        ASSERT_EQ(dstVU[at], pair[0]) << "chroma row " << r / 2 << ", column " << column;
                        if (column + 1 < c.rowLength) {
                            ASSERT_EQ(dstVU[at + 1], pair[1]) << "chroma row " << r / 2 << ", column " << column + 1;
                        }
                    }
                }
            }
        }
    }
    nuvrel::SetActiveRemapKernel(nullptr);
    width = 0;
    height = 0;
}

}  // namespace
