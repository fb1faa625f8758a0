// Library state and tear-down: what nuvrel_deinit releases, clears and leaves alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "nuvrel.h"

namespace {

TEST(State, TearDownBeforeAnySetUpReleasesNothing) {
    EXPECT_EQ(nuvrel_deinit(), 0);
    EXPECT_EQ(nuvrel_deinit(), 0);
    EXPECT_EQ(lmap_yx, nullptr);
    EXPECT_EQ(img_r, nullptr);
}

TEST(State, TearDownReleasesClearsAndKeepsTheGeometry) {
    width = 4;
    height = 2;
    // Allocated the way set-up allocates them: array-new for tables, calloc for images (a
    // mismatched release shows up under the address sanitizer).
    lmap_yx = new int[8];
    lmap_yy = new int[8];
    rmap_yx = new int[8];
    rmap_yy = new int[8];
    img_l = static_cast<unsigned char*>(std::calloc(12, 1));
    img_r = static_cast<unsigned char*>(std::calloc(12, 1));
    EXPECT_EQ(nuvrel_deinit(), 0);
    for (int* table : {lmap_yx, lmap_yy, rmap_yx, rmap_yy}) EXPECT_EQ(table, nullptr);
    EXPECT_EQ(img_l, nullptr);
    EXPECT_EQ(img_r, nullptr);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    // A second tear-down finds nothing to release.
    EXPECT_EQ(nuvrel_deinit(), 0);
    width = height = 0;
}

TEST(State, TheHostsVariableIsNeverTouched) {
    std::vector<unsigned char> frame(16 * 6), left(48), right(48);
    EXPECT_EQ(gDst, nullptr);
    nuvrel_main(frame.data(), 16, 4, 16, 4, left.data(), right.data());
    nuvrel_deinit();
    EXPECT_EQ(gDst, nullptr);
    int hostValue = 0;
    gDst = &hostValue;
    nuvrel_main(frame.data(), 16, 4, 16, 4, left.data(), right.data());
    nuvrel_deinit();
    EXPECT_EQ(gDst, &hostValue);
    gDst = nullptr;
}

}  // namespace
