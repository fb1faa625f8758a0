// The set-up's table builder against the reference builder, entry for entry, for several lenses
// and sizes, on every instruction set it was compiled for that this CPU runs.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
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
                const long recomputed = nuvrel::BuildFisheyeTablesWithMargin_hwy(
                    projection, size.width, size.height, size.offsetX, size.offsetY, x.data(), y.data(),
                    nuvrel::kTieMargin);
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

// A lens whose principal point puts pixel `column` of the equator row (output 1024 x 3) exactly on
// a lane where the vector builder's own rounding differs from the reference's, if there is one
// within `steps` units in the last place of a rounding boundary.
struct NearTie {
    bool found = false;
    nuvrel::FisheyeLens lens;
    int column = 0;
};

constexpr int kTieWidth = 1024;
constexpr int kTieHeight = 3;

int ReferenceXEntry(const nuvrel::FisheyeLens& lens, int column) {
    const nuvrel::SourcePoint point = nuvrel::FisheyeSourcePoint(lens, kTieWidth, kTieHeight, 1, column, 0, 0);
    return nuvrel::TableEntry(nuvrel::ClampToSampleRange(point.x, kTieWidth));
}

NearTie FindVectorRoundingThatDiffers(nuvrel::FisheyeLens lens, int steps) {
    std::vector<int> x(kTieWidth * kTieHeight), y(kTieWidth * kTieHeight);
    const double cx = lens.cx;
    for (int column = 100; column < kTieWidth - 100; column += 7) {
        // Shift the principal point so that the column's source x lands on the boundary k + 1/2
        // (in table units), then walk it through the doubles around that point.
        lens.cx = cx;
        const double sourceX = nuvrel::FisheyeSourcePoint(lens, kTieWidth, kTieHeight, 1, column, 0, 0).x;
        const double boundary = (std::floor(sourceX * 1024.0) + 0.5) / 1024.0;
        const double onBoundary = cx + (boundary - sourceX);
        double shifted = onBoundary;
        for (int n = 0; n < steps; ++n) shifted = std::nextafter(shifted, -HUGE_VAL);
        for (int n = 0; n < 2 * steps; ++n, shifted = std::nextafter(shifted, HUGE_VAL)) {
            lens.cx = shifted;
            nuvrel::BuildFisheyeTablesWithMargin_hwy(lens, kTieWidth, kTieHeight, 0, 0, x.data(), y.data(), 0.0);
            if (x[kTieWidth + column] != ReferenceXEntry(lens, column)) {
                return NearTie{true, lens, column};
            }
        }
    }
    return NearTie{};
}

TEST(TableBuilder, LanesNearARoundingBoundaryAreRecomputedToTheReference) {
    // The vector arctangent is a few units in the last place off the platform's; right at a
    // rounding boundary that is enough to round the other way. Such lanes lie within the margin
    // and must be recomputed: without the recompute, or with a margin narrower than the vector's
    // error, the entry differs from the reference.
    CameraModel model{300, 300, 512, 1, kTieWidth, kTieHeight};
    CameraDistort distort{0.02, -0.004, 0.0005, 0.0002, -0.0001, {0.004, -0.01, 0.02}};
    const nuvrel::FisheyeLens base = nuvrel::FisheyeLensOf(model, distort);
    const long long targets = nuvrel::RunnableTargets();
    int targetsWithATie = 0;
    for (long long remaining = targets; remaining != 0; remaining &= remaining - 1) {
        const long long target = remaining & -remaining;
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        const NearTie tie = FindVectorRoundingThatDiffers(base, 8);
        if (!tie.found) {
            continue;
        }
        ++targetsWithATie;
        const std::size_t count = kTieWidth * kTieHeight;
        std::vector<int> xReference(count), yReference(count), x(count, -7), y(count, -7);
        nuvrel::BuildFisheyeTables_c(tie.lens, kTieWidth, kTieHeight, 0, 0, xReference.data(), yReference.data());
        // The builder set-up runs, and its recompute count.
        nuvrel::BuildFisheyeTables_hwy(tie.lens, kTieWidth, kTieHeight, 0, 0, x.data(), y.data());
        std::vector<int> xCounted(count), yCounted(count);
        const long recomputed = nuvrel::BuildFisheyeTablesWithMargin_hwy(
            tie.lens, kTieWidth, kTieHeight, 0, 0, xCounted.data(), yCounted.data(), nuvrel::kTieMargin);
        EXPECT_EQ(x[kTieWidth + tie.column], xReference[kTieWidth + tie.column]) << "column " << tie.column;
        EXPECT_EQ(FirstDifference(xReference, x, "x", kTieWidth), "");
        EXPECT_EQ(FirstDifference(yReference, y, "y", kTieWidth), "");
        EXPECT_GE(recomputed, 1);
    }
    hwy::SetSupportedTargetsForTest(0);
    // The vector arctangent is not the platform's to the bit somewhere on the row.
    EXPECT_GE(targetsWithATie, 1);
    std::printf("near-tie lanes found on %d of the targets\n", targetsWithATie);
}

TEST(TableBuilder, LensWithoutAUsableErrorBoundIsBuiltInScalar) {
    CameraModel model = kLenses[5].model;
    CameraDistort distort = kLenses[5].distort;
    const nuvrel::FisheyeLens projection = nuvrel::FisheyeLensOf(model, distort);
    std::vector<int> x(64 * 48), y(64 * 48);
    EXPECT_EQ(nuvrel::BuildFisheyeTablesWithMargin_hwy(projection, 64, 48, 0, 0, x.data(), y.data(),
                                                       nuvrel::kTieMargin),
              64 * 48);
}

}  // namespace
