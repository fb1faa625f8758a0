// The set-up's table builder against the reference builder, entry for entry, for several lenses
// and sizes, on every instruction set it was compiled for that this CPU runs.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mapping/fisheye_tables.h"
#include "platform/cpu_features.h"

namespace {

struct Lens {
    const char* name;
    CameraModel model;
    CameraDistort distort;
};

// Records as nuvrel_read_param would make them for the eye sizes used below (fields: fx, fy, cx,
// cy, size_x, size_y; k1, k2, k3, p1, p2, orientation).
const Lens kLenses[] = {
    {"example calibration, left", {250, 250, 320, 240, 640, 480}, {0.1, -0.02, 0.03, 0.01, -0.02, {0.01, -0.02, 0.03}}},
    {"180-degree lens", {97, 97, 320, 240, 640, 480}, {0.02, -0.004, 0.0005, 0.0002, -0.0001, {0.004, -0.01, 0.02}}},
    {"no distortion, no rotation", {150, 150, 200, 150, 400, 300}, {0, 0, 0, 0, 0, {0, 0, 0}}},
    {"strong rotation", {120, 125, 300, 250, 640, 480}, {0.05, 0.01, -0.002, 0.003, 0.002, {0.4, -0.7, 1.1}}},
    {"upside down", {110, 110, 330, 230, 640, 480}, {-0.03, 0.004, 0.0, 0.0, 0.0, {3.0, 0.1, 0.0}}},
    // Coefficients large enough that the vector error bound fails: built wholly in scalar.
    {"wild coefficients", {300, 300, 320, 240, 640, 480}, {40.0, -900.0, 3e4, 5.0, -7.0, {0.2, 0.1, 0.3}}},
};

struct Size {
    int width;
    int height;
    int offsetX;
    int offsetY;
};

const Size kSizes[] = {
    {2, 2, 0, 0}, {3, 5, 0, 0}, {7, 9, 0, 0}, {17, 13, 0, 0}, {64, 48, 0, 0}, {97, 63, 0, 0},
    {641, 481, 0, 0}, {640, 480, 0, 0}, {640, 480, -37, 52}, {320, 240, 100000, -100000},
};

std::string FirstDifference(const std::vector<int>& expected, const std::vector<int>& actual, const char* table,
                            int width) {
    for (std::size_t e = 0; e < expected.size(); ++e) {
        if (expected[e] != actual[e]) {
            std::ostringstream out;
            out << table << " entry at row " << e / width << ", column " << e % width << ": reference "
                << expected[e] << ", builder " << actual[e];
            return out.str();
        }
    }
    return "";
}

TEST(TableBuilder, ScalarTargetIsAmongThoseTested) {
    EXPECT_NE(nuvrel::RunnableTargets() & (HWY_SCALAR | HWY_EMU128), 0);
}

TEST(TableBuilder, SameEntriesAsTheReferenceOnEveryTarget) {
    const long long targets = nuvrel::RunnableTargets();
    ASSERT_NE(targets, 0);
    for (const Lens& lens : kLenses) {
        CameraModel model = lens.model;
        CameraDistort distort = lens.distort;
        const nuvrel::FisheyeLens projection = nuvrel::FisheyeLensOf(model, distort);
        for (const Size& size : kSizes) {
            const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
            std::vector<int> xReference(count), yReference(count);
            nuvrel::BuildFisheyeTables_c(projection, size.width, size.height, size.offsetX, size.offsetY,
                                         xReference.data(), yReference.data());
            {
                SCOPED_TRACE(testing::Message() << lens.name << ", " << size.width << "x" << size.height
                                                << ", separable scalar builder");
                std::vector<int> x(count, -7), y(count, -7);
                nuvrel::BuildFisheyeTablesSeparable_c(projection, size.width, size.height, size.offsetX,
                                                      size.offsetY, x.data(), y.data());
                EXPECT_EQ(FirstDifference(xReference, x, "x", size.width), "");
                EXPECT_EQ(FirstDifference(yReference, y, "y", size.width), "");
            }
            for (long long remaining = targets; remaining != 0; remaining &= remaining - 1) {
                const long long target = remaining & -remaining;
                hwy::SetSupportedTargetsForTest(target);
                SCOPED_TRACE(testing::Message() << lens.name << ", " << size.width << "x" << size.height << " offset ("
                                                << size.offsetX << ", " << size.offsetY << "), "
                                                << hwy::TargetName(target));
                std::vector<int> x(count, -7), y(count, -7);
                const long recomputed = nuvrel::BuildFisheyeTables_hwy(projection, size.width, size.height, size.offsetX,
                                                                   size.offsetY, x.data(), y.data());
                EXPECT_EQ(FirstDifference(xReference, x, "x", size.width), "");
                EXPECT_EQ(FirstDifference(yReference, y, "y", size.width), "");
                EXPECT_LE(recomputed, static_cast<long>(count));
                if (count >= 10000 && std::string(lens.name) != "wild coefficients") {
                    // The margin around rounding boundaries is narrow: few pixels go the slow way.
                    EXPECT_LT(recomputed, static_cast<long>(count / 100)) << recomputed << " recomputed";
                }
            }
            hwy::SetSupportedTargetsForTest(0);
        }
    }
}

TEST(TableBuilder, LensWithoutAUsableErrorBoundIsBuiltInScalar) {
    CameraModel model = kLenses[5].model;
    CameraDistort distort = kLenses[5].distort;
    const nuvrel::FisheyeLens projection = nuvrel::FisheyeLensOf(model, distort);
    std::vector<int> x(64 * 48), y(64 * 48);
    EXPECT_EQ(nuvrel::BuildFisheyeTables_hwy(projection, 64, 48, 0, 0, x.data(), y.data()), 64 * 48);
}

}  // namespace
