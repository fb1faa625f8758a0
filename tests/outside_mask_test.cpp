// The outside mask: which output pixels sample a clamped source point, the share inside, and the
// black painting per frame (luma 16, the block's V/U pair 128, every other byte untouched).
#include "mapping/outside_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nuvrel {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;
constexpr int kInsideX = 3 * 1024 + 17;  // strictly inside 0 .. (8 - 2) x 1024
constexpr int kInsideY = 1 * 1024 + 5;   // strictly inside 0 .. (4 - 2) x 1024

struct Tables {
    std::vector<int> x = std::vector<int>(kWidth * kHeight, kInsideX);
    std::vector<int> y = std::vector<int>(kWidth * kHeight, kInsideY);
};

TEST(OutsideMask, EntriesOnEitherClampBoundOfEitherAxisAreOutside) {
    struct Case {
        int row, column, x, y;
        bool outside;
    };
    const Case cases[] = {
        {0, 0, 0, kInsideY, true},                   // left bound
        {0, 1, 6 * 1024, kInsideY, true},            // right bound (width - 2)
        {1, 2, 6 * 1024 + 900, kInsideY, true},      // beyond the right bound
        {1, 3, kInsideX, 0, true},                   // top bound
        {2, 4, kInsideX, 2 * 1024, true},            // bottom bound (height - 2)
        {2, 5, 1, kInsideY, false},                  // just inside the left bound
        {3, 6, 6 * 1024 - 1, 2 * 1024 - 1, false},   // just inside both upper bounds
        {3, 7, -5, kInsideY, true},                  // negative entry
    };
    for (const Case& c : cases) {
        Tables tables;
        tables.x[c.row * kWidth + c.column] = c.x;
        tables.y[c.row * kWidth + c.column] = c.y;
        const OutsideMask mask(tables.x.data(), tables.y.data(), kWidth, kHeight);
        EXPECT_EQ(mask.IsOutside(c.row, c.column), c.outside) << "row " << c.row << " column " << c.column;
        EXPECT_EQ(mask.OutsideCount(), c.outside ? 1 : 0);
    }
}

// Tables of another size than their source (an output eye size of its own): the bounds are the
// source's, not the tables'.
TEST(OutsideMask, TheClampBoundsAreTheSourcesWhenItsSizeDiffers) {
    Tables tables;
    tables.x[0] = 6 * 1024;   // the tables' own right bound: inside a source 20 wide
    tables.y[1] = 2 * 1024;   // the tables' own bottom bound: inside a source 10 high
    tables.x[2] = 18 * 1024;  // the source's right bound
    tables.y[3] = 8 * 1024;   // the source's bottom bound
    const OutsideMask mask(tables.x.data(), tables.y.data(), kWidth, kHeight, 20, 10);
    EXPECT_FALSE(mask.IsOutside(0, 0));
    EXPECT_FALSE(mask.IsOutside(0, 1));
    EXPECT_TRUE(mask.IsOutside(0, 2));
    EXPECT_TRUE(mask.IsOutside(0, 3));
    EXPECT_EQ(mask.OutsideCount(), 2);
}

TEST(OutsideMask, PaintsOutsideLumaAndTheChromaOfBlocksWhoseTopLeftPixelIsOutside) {
    Tables tables;
    tables.x[0 * kWidth + 0] = 0;         // block (0, 0) top-left: luma and chroma pair painted
    tables.x[1 * kWidth + 3] = 0;         // second row of block (0, 1): luma only
    tables.y[2 * kWidth + 6] = 2 * 1024;  // block (1, 3) top-left
    tables.y[2 * kWidth + 7] = 2 * 1024;  // its neighbour: the run covers both pixels
    const OutsideMask mask(tables.x.data(), tables.y.data(), kWidth, kHeight);
    EXPECT_DOUBLE_EQ(mask.InsideShare(), 28.0 / 32.0);

    std::vector<std::uint8_t> image(kWidth * kHeight * 3 / 2, 200);
    mask.PaintBlack(image.data());
    std::vector<std::uint8_t> expected(image.size(), 200);
    expected[0 * kWidth + 0] = 16;
    expected[1 * kWidth + 3] = 16;
    expected[2 * kWidth + 6] = 16;
    expected[2 * kWidth + 7] = 16;
    const int chroma = kWidth * kHeight;
    expected[chroma + 0] = 128;  // V/U of block (0, 0)
    expected[chroma + 1] = 128;
    expected[chroma + kWidth + 6] = 128;  // V/U of block (1, 3)
    expected[chroma + kWidth + 7] = 128;
    EXPECT_EQ(image, expected);
}

TEST(OutsideMask, AllInsideTablesPaintNothing) {
    Tables tables;
    const OutsideMask mask(tables.x.data(), tables.y.data(), kWidth, kHeight);
    EXPECT_DOUBLE_EQ(mask.InsideShare(), 1.0);
    std::vector<std::uint8_t> image(kWidth * kHeight * 3 / 2, 7);
    mask.PaintBlack(image.data());
    EXPECT_EQ(image, std::vector<std::uint8_t>(image.size(), 7));
}

}  // namespace
}  // namespace nuvrel
