// The vector remap kernel against the scalar reference, byte for byte, on every instruction set it
// was compiled for that this CPU runs (the scalar Highway target included).
//
// Tables are random but built to reach every branch of the reference: in-range entries, entries
// whose integer part the clamps change (just past the last column or row, far past it, negative,
// INT_MIN and INT_MAX), and runs that walk through all 1024 fractions. Widths include ones that
// are not a multiple of any vector length, so that the scalar tail does part of each row; bands
// start at several rows of the image. Every buffer ends on an inaccessible page (an over-read or
// over-write faults) and has guard bytes before it; sources and tables must come back unchanged.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "remap/remap_kernel.h"
#include "support/guarded_buffer.h"

namespace {

using nuvrel::test::GuardedBuffer;

enum class Entries {
    kInRange,     // what the table builder produces: 0 .. (size - 2) * 1024 + 1023
    kMixed,       // about half of them out of range in one of the ways the clamps handle
    kFractions,   // in range, fractions running 0, 1, 2, ... 1023 through the table
    kOutOfRange,  // every entry clamped
};

struct Case {
    int width;     // rowLength and the source's width
    int height;    // the source's and the output image's rows
    int firstRow;  // the band's first row in the output image
    int rows;      // the band's rows
    Entries entries;
};

const char* Name(Entries entries) {
    switch (entries) {
        case Entries::kInRange: return "in-range";
        case Entries::kMixed: return "mixed";
        case Entries::kFractions: return "every-fraction";
        case Entries::kOutOfRange: return "out-of-range";
    }
    return "?";
}

// One table entry along an axis of `size` pixels.
int Entry(std::mt19937& rng, Entries entries, int size, int index, int phase) {
    const int maxInteger = size - 2;
    auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto inRange = [&] { return uniform(0, maxInteger) * 1024 + uniform(0, 1023); };
    auto outOfRange = [&]() -> int {
        switch (uniform(0, 9)) {
            case 0: return (maxInteger + 1) * 1024 + uniform(0, 1023);       // just past the last sample
            case 1: return uniform(maxInteger + 2, maxInteger + 5000) * 1024 + uniform(0, 1023);
            case 2: return uniform(-1024, -1);                                // integer part -1
            case 3: return uniform(-5000000, -1025);
            case 4: return INT_MIN + uniform(0, 1023);
            case 5: return INT_MAX - uniform(0, 1023);
            case 6: return uniform(1 << 20, INT_MAX);
            case 7: return uniform(INT_MIN, -(1 << 20));
            case 8: return maxInteger * 1024 + uniform(0, 1023);             // on the bound itself
            default: return uniform(0, 1023);                                // integer part 0
        }
    };
    switch (entries) {
        case Entries::kInRange: return inRange();
        case Entries::kMixed: return uniform(0, 1) == 0 ? inRange() : outOfRange();
        case Entries::kFractions: return uniform(0, maxInteger) * 1024 + (index + phase) % 1024;
        case Entries::kOutOfRange: return outOfRange();
    }
    return 0;
}

void FillRandom(std::mt19937& rng, GuardedBuffer& buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(rng());
}

int* Entries32(GuardedBuffer& buffer) { return reinterpret_cast<int*>(buffer.data()); }

// Where two destination planes first differ, in words a reader can check against the tables.
std::string FirstDifference(const GuardedBuffer& expected, const GuardedBuffer& actual, const char* plane,
                            int width, const int* xTable, const int* yTable, bool chroma) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected.data()[i] != actual.data()[i]) {
            const int row = static_cast<int>(i / width);
            const int column = static_cast<int>(i % width);
            // The output pixel whose table entries decided this byte.
            const std::size_t entry = chroma ? static_cast<std::size_t>(2 * row) * width + (column & ~1) : i;
            std::ostringstream out;
            out << plane << " byte at row " << row << ", column " << column << ": reference "
                << int(expected.data()[i]) << ", vector " << int(actual.data()[i]) << " (x entry " << xTable[entry]
                << ", y entry " << yTable[entry] << ")";
            return out.str();
        }
    }
    return "";
}

struct Images {
    GuardedBuffer srcY, srcVU, xTable, yTable;
    Images(const Case& c, std::uint32_t seed)
        : srcY(static_cast<std::size_t>(c.width) * c.height),
          srcVU(static_cast<std::size_t>(c.width) * (c.height / 2)),
          xTable(static_cast<std::size_t>(c.width) * c.height * sizeof(int)),
          yTable(static_cast<std::size_t>(c.width) * c.height * sizeof(int)) {
        std::mt19937 rng(seed);
        FillRandom(rng, srcY);
        FillRandom(rng, srcVU);
        const int count = c.width * c.height;
        for (int e = 0; e < count; ++e) {
            Entries32(xTable)[e] = Entry(rng, c.entries, c.width, e, 0);
            Entries32(yTable)[e] = Entry(rng, c.entries, c.height, e, 517);
        }
    }
};

// Runs `kernel` on the case's band into fresh destination images prefilled with a marker.
void RunBand(nuvrel::RemapKernel kernel, const Case& c, Images& images, GuardedBuffer& dstY, GuardedBuffer& dstVU) {
    const std::size_t lumaStart = static_cast<std::size_t>(c.firstRow) * c.width;
    const std::size_t chromaStart = static_cast<std::size_t>(c.firstRow / 2) * c.width;
    kernel(images.srcY.data(), images.srcVU.data(), dstY.data() + lumaStart, dstVU.data() + chromaStart,
           Entries32(images.xTable) + lumaStart, Entries32(images.yTable) + lumaStart, c.width, c.rows, c.width,
           c.height);
}

std::vector<std::uint8_t> Copy(const GuardedBuffer& buffer) {
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

bool Unchanged(const GuardedBuffer& buffer, const std::vector<std::uint8_t>& copy) {
    return std::memcmp(buffer.data(), copy.data(), copy.size()) == 0;
}

const Case kCases[] = {
    // The smallest image, and widths around the 4-, 8- and 16-lane vectors and 64-pixel batches.
    {2, 2, 0, 2, Entries::kMixed},
    {4, 4, 2, 2, Entries::kMixed},
    {6, 6, 0, 6, Entries::kMixed},
    {8, 8, 4, 4, Entries::kMixed},
    {10, 8, 0, 8, Entries::kOutOfRange},
    {14, 10, 2, 8, Entries::kMixed},
    {16, 16, 0, 16, Entries::kMixed},
    {18, 12, 6, 6, Entries::kMixed},
    {30, 16, 8, 8, Entries::kFractions},
    {32, 32, 0, 32, Entries::kOutOfRange},
    {34, 20, 10, 10, Entries::kMixed},
    {62, 24, 0, 24, Entries::kFractions},
    {66, 40, 20, 20, Entries::kMixed},
    {64, 8, 0, 8, Entries::kMixed},  // one 64-pixel batch per row, no tail
    {126, 8, 2, 6, Entries::kMixed},  // one batch and a 62-pixel tail
    {128, 16, 4, 8, Entries::kOutOfRange},
    {130, 64, 32, 32, Entries::kMixed},
    {194, 10, 0, 10, Entries::kFractions},
    {254, 96, 24, 24, Entries::kInRange},
    {1026, 12, 0, 12, Entries::kFractions},  // a row that holds every fraction
    // Bands as the frame pipeline cuts them (height / 4 rounded up to even), last band shorter.
    {640, 14, 0, 4, Entries::kMixed},
    {640, 14, 12, 2, Entries::kMixed},
    {98, 480, 360, 120, Entries::kInRange},
    {98, 480, 120, 120, Entries::kOutOfRange},
    // Odd geometry, outside what the library passes: handed whole to the reference.
    {16, 12, 0, 5, Entries::kMixed},
    {15, 12, 2, 4, Entries::kMixed},
    // rows of 0 or less write nothing.
    {16, 8, 0, 0, Entries::kMixed},
    {16, 8, 2, -2, Entries::kMixed},
};

TEST(RemapSimd, ScalarTargetIsAmongThoseTested) {
    EXPECT_NE(nuvrel::RunnableTargets() & (HWY_SCALAR | HWY_EMU128), 0);
}

TEST(RemapSimd, EveryTargetMatchesTheReferenceByteForByte) {
    const long long targets = nuvrel::RunnableTargets();
    ASSERT_NE(targets, 0);
    std::string compared;
    for (long long remaining = targets; remaining != 0; remaining &= remaining - 1) {
        const long long target = remaining & -remaining;
        hwy::SetSupportedTargetsForTest(target);
        compared += std::string(compared.empty() ? "" : " ") + hwy::TargetName(target);
        for (std::size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
            const Case& c = kCases[n];
            SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << ", " << c.width << "x" << c.height
                                            << ", band of " << c.rows << " rows at row " << c.firstRow << ", "
                                            << Name(c.entries) << " entries");
            Images images(c, static_cast<std::uint32_t>(1000 + n));
            const auto srcY = Copy(images.srcY), srcVU = Copy(images.srcVU);
            const auto xTable = Copy(images.xTable), yTable = Copy(images.yTable);

            const std::size_t lumaBytes = static_cast<std::size_t>(c.width) * c.height;
            GuardedBuffer expectedY(lumaBytes, 0x5A), expectedVU(lumaBytes / 2, 0x5A);
            GuardedBuffer actualY(lumaBytes, 0x5A), actualVU(lumaBytes / 2, 0x5A);
            RunBand(nuvrel::remap_NV21_c, c, images, expectedY, expectedVU);
            RunBand(nuvrel::remap_NV21_hwy, c, images, actualY, actualVU);

            const int* x = Entries32(images.xTable);
            const int* y = Entries32(images.yTable);
            EXPECT_EQ(FirstDifference(expectedY, actualY, "luma", c.width, x, y, false), "");
            EXPECT_EQ(FirstDifference(expectedVU, actualVU, "chroma", c.width, x, y, true), "");
            EXPECT_TRUE(actualY.GuardsIntact());
            EXPECT_TRUE(actualVU.GuardsIntact());
            EXPECT_TRUE(Unchanged(images.srcY, srcY) && Unchanged(images.srcVU, srcVU)) << "source modified";
            EXPECT_TRUE(Unchanged(images.xTable, xTable) && Unchanged(images.yTable, yTable)) << "table modified";
        }
    }
    hwy::SetSupportedTargetsForTest(0);
    RecordProperty("targets", compared);
    std::printf("compared with the reference: %s\n", compared.c_str());
}

TEST(RemapSimd, TestsCanRouteTheLibraryThroughEitherKernel) {
    // Which kernel runs by default is cpu_features_test's concern.
    const nuvrel::RemapKernel chosen = nuvrel::ActiveRemapKernel();
    nuvrel::SetActiveRemapKernel(nuvrel::remap_NV21_c);
    EXPECT_EQ(nuvrel::ActiveRemapKernel(), nuvrel::remap_NV21_c);
    nuvrel::SetActiveRemapKernel(nuvrel::remap_NV21_hwy);
    EXPECT_EQ(nuvrel::ActiveRemapKernel(), nuvrel::remap_NV21_hwy);
    nuvrel::SetActiveRemapKernel(nullptr);
    EXPECT_EQ(nuvrel::ActiveRemapKernel(), chosen);
}

}  // namespace
