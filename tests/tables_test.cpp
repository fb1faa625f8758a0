// One eye's remap tables: where the latitude/longitude grid lands in the fisheye image, the clamp
// to 0 .. size - 2 on each axis, the ties-to-even fixed point, the sizes, and bit-identity with a
// line-by-line transcription of the projection formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "mapping/fisheye_tables.h"
#include "nuvrel.h"

namespace {

// Truncated pi and its half, with the same digits as in the transcription below; the exact
// comparisons in the last test depend on them.
constexpr double kSpan = 3.14159265;
constexpr double kHalfSpan = 1.570796325;

struct Lens {
    CameraModel model{20.0, 20.0, 50.0, 50.0, 640, 480};
    CameraDistort distort{0.0, 0.0, 0.0, 0.0, 0.0, {0.0, 0.0, 0.0}};
};

// A lens with every distortion term switched on whose image circle fits inside 64 x 48, turned by
// a small rotation or not at all.
Lens DistortedLens(bool rotated) {
    Lens lens;
    lens.model = CameraModel{11.5, 11.5, 33.25, 24.75, 640, 480};
    lens.distort = CameraDistort{0.05, -0.01, 0.002, 0.01, -0.02, {0.0, 0.0, 0.0}};
    if (rotated) {
        lens.distort.orientation[0] = 0.01;
        lens.distort.orientation[1] = -0.02;
        lens.distort.orientation[2] = 0.03;
    }
    return lens;
}

struct Tables {
    int outWidth = 0;
    int outHeight = 0;
    std::vector<int> x, y;
    int result = 0;
    int xAt(int row, int column) const { return x[static_cast<size_t>(row) * outWidth + column]; }
    int yAt(int row, int column) const { return y[static_cast<size_t>(row) * outWidth + column]; }
};

// For sizes that do produce tables: the copy below runs whatever the result, and a null table
// cannot be read. Tests of rejected sizes therefore call nuvrel_fisheye directly.
Tables Build(Lens lens, int outWidth, int outHeight, int offsetX = 0, int offsetY = 0, double reserved = 1.0) {
    int* mapX = nullptr;
    int* mapY = nullptr;
    Tables tables;
    tables.outWidth = outWidth;
    tables.outHeight = outHeight;
    tables.result = nuvrel_fisheye(lens.model, lens.distort, outWidth, outHeight, &mapX, &mapY, offsetX, offsetY,
                                   reserved);
    const size_t count = static_cast<size_t>(outWidth) * outHeight;
    tables.x.assign(mapX, mapX + count);
    tables.y.assign(mapY, mapY + count);
    delete[] mapX;
    delete[] mapY;
    return tables;
}

// The projection of one output pixel, transcribed from its definition one formula per line: the
// unclamped source point, and the clamped, rounded table entries it gives.
void TranscribedEntries(const Lens& lens, int W, int H, int i, int j, int offsetX, int offsetY, int* xEntry,
                        int* yEntry, double* xSource = nullptr, double* ySource = nullptr) {
    const Eigen::Matrix3d R = AngleAxisToMatrix(Eigen::Vector3d(
        lens.distort.orientation[0], lens.distort.orientation[1], lens.distort.orientation[2]));
    const double k1 = lens.distort.k1, k2 = lens.distort.k2, k3 = lens.distort.k3;
    const double p1 = lens.distort.p1, p2 = lens.distort.p2;
    const double fx = lens.model.fx, fy = lens.model.fy, cx = lens.model.cx, cy = lens.model.cy;

    // Rows 0 to H - 1 span latitude -pi/2 to +pi/2, and columns longitude pi down to 0, so column
    // 0 looks left. In 101 columns, column 75 gives 3.14159265 * (1 - 0.75) = 0.78539816. W and H
    // must not be 1, as size - 1 is a divisor.
    const double phi = (static_cast<double>(i) * 3.14159265) / static_cast<double>(H - 1) - 1.570796325;
    const double lambda = 3.14159265 - (static_cast<double>(j) * 3.14159265) / static_cast<double>(W - 1);
    const double vx = std::cos(phi) * std::cos(lambda);
    const double vy = std::sin(phi);
    const double vz = std::cos(phi) * std::sin(lambda);
    // The parentheses here and below fix the order of the additions. Floating-point addition is
    // not associative, so regrouping could change the last bit and break the exact comparisons.
    const double X = (vx * R(0, 0) + vy * R(0, 1)) + vz * R(0, 2);
    const double Y = (vx * R(1, 0) + vy * R(1, 1)) + vz * R(1, 2);
    const double Z = (vx * R(2, 0) + vy * R(2, 1)) + vz * R(2, 2);
    const double rho = std::sqrt(X * X + Y * Y);
    // Close to the plane at right angles to the axis, the angle is set to the constant instead of
    // being computed. Unrotated top and bottom rows fall here, since cos(1.570796325) is about
    // 1.8e-9.
    const double theta = std::fabs(Z) < 1e-7 ? 1.570796325 : std::atan2(rho, Z);
    const double ux = X / rho;
    const double uy = Y / rho;
    const double t2 = theta * theta;
    const double t3 = theta * t2;
    const double t5 = theta * (t2 * t2);
    const double t7 = theta * (t3 * t3);
    const double thetaD = ((theta + k1 * t3) + k2 * t5) + k3 * t7;
    const double a = theta * ux;
    const double b = theta * uy;
    // The radial part along the unit direction plus the tangential part: xd = ux * thetaD + 2 p1 a
    // b + p2 (t2 + 2 a^2), and yd likewise with p1 and p2 swapped. a and b are scaled by the
    // undistorted theta, not by thetaD.
    const double xd = p2 * (t2 + a * (a + a)) + (((p1 + p1) * a) * b + ux * thetaD);
    const double yd = (((p2 + p2) * a) * b + uy * thetaD) + p1 * (t2 + b * (b + b));
    const double xs = static_cast<double>(offsetX) + (cx + fx * xd);
    const double ys = static_cast<double>(offsetY) + (cy + fy * yd);
    if (xSource != nullptr) *xSource = xs;
    if (ySource != nullptr) *ySource = ys;
    // Written so that a NaN ends at 0, because NaN > 0 is false. The upper bound is applied second
    // and so wins: for W = 64, 63.2 becomes 62, and for W = 2 every x becomes 0.
    double x = xs > 0 ? xs : 0;
    if (!(x < static_cast<double>(W - 2))) x = static_cast<double>(W - 2);
    double y = ys > 0 ? ys : 0;
    if (!(y < static_cast<double>(H - 2))) y = static_cast<double>(H - 2);
    // The constant is 1.5 * 2^52. Doubles of that size are 1 apart, so the addition itself rounds
    // to an integer, ties to even in the default rounding mode, and the low 32 bits of the sum's
    // pattern hold that integer. A coordinate of 3/2048 is 1.5 in table units and gives 2.
    const double sx = x * 1024.0 + 6755399441055744.0;
    const double sy = y * 1024.0 + 6755399441055744.0;
    unsigned long long bits;
    std::memcpy(&bits, &sx, 8);
    *xEntry = static_cast<int>(static_cast<unsigned>(bits));
    std::memcpy(&bits, &sy, 8);
    *yEntry = static_cast<int>(static_cast<unsigned>(bits));
}

TEST(FisheyeTables, EqualTheTranscribedFormulasBitForBit) {
    struct Case {
        int width, height, offsetX, offsetY;
    };
    const Lens lens = DistortedLens(true);
    // 2 x 2 is the smallest grid tested, 7 x 5 has a middle row and column, and the last case adds
    // offsets of both signs.
    for (const Case& c : {Case{2, 2, 0, 0}, Case{7, 5, 0, 0}, Case{64, 48, 0, 0}, Case{63, 49, 3, -2}}) {
        Lens copy = lens;
        const Tables tables = Build(copy, c.width, c.height, c.offsetX, c.offsetY);
        ASSERT_EQ(tables.result, 0);
        EXPECT_EQ(std::memcmp(&copy.model, &lens.model, sizeof lens.model), 0) << "model modified";
        EXPECT_EQ(std::memcmp(&copy.distort, &lens.distort, sizeof lens.distort), 0) << "distort modified";
        int mismatches = 0;
        for (int i = 0; i < c.height; ++i) {
            for (int j = 0; j < c.width; ++j) {
                int x, y;
                TranscribedEntries(lens, c.width, c.height, i, j, c.offsetX, c.offsetY, &x, &y);
                // The count goes up only on a mismatch, and past five per size the rest go
                // unreported, which keeps the output of a wholly wrong table short.
                if ((tables.xAt(i, j) != x || tables.yAt(i, j) != y) && mismatches++ < 5) {
                    ADD_FAILURE() << c.width << "x" << c.height << " pixel (" << i << ", " << j << "): table ("
                                  << tables.xAt(i, j) << ", " << tables.yAt(i, j) << "), formulas (" << x << ", "
                                  << y << ")";
                }
            }
        }
    }
}

TEST(FisheyeTables, SourcePointEqualsTheTranscribedFormulasBitForBit) {
    // The unrounded point shows a changed order of operations that rounding to 1/1024 would hide.
    const Lens lens = DistortedLens(true);
    const nuvrel::FisheyeLens projection = nuvrel::FisheyeLensOf(lens.model, lens.distort);
    int mismatches = 0;
    for (int i = 0; i < 48; ++i) {
        for (int j = 0; j < 64; ++j) {
            int x, y;
            double xs, ys;
            TranscribedEntries(lens, 64, 48, i, j, 2, -3, &x, &y, &xs, &ys);
            const nuvrel::SourcePoint point = nuvrel::FisheyeSourcePoint(projection, 64, 48, i, j, 2, -3);
            if ((point.x != xs || point.y != ys) && mismatches++ < 5) {
                ADD_FAILURE() << "pixel (" << i << ", " << j << "): (" << point.x << ", " << point.y
                              << ") instead of (" << xs << ", " << ys << ")";
            }
        }
    }
}

TEST(FisheyeTables, HandCheckedEntries) {
    // 101 x 101 grid, identity orientation, f = 20, principal point (50, 50). Row 50 has latitude 0;
    // column 75 has longitude 3.14159265 / 4, which is theta = pi/2 - 3.14159265/4 = 0.78539816429
    // off the axis, to the right: x = 50 + 20 theta = 65.707963, times 1024 = 67284.95.
    // With k1 = 0.1, theta_d = theta + 0.1 theta^3 = 0.83384547: x = 66.676909, times 1024 = 68277.16.
    struct Case {
        double k1;
        int expectedX;
    };
    for (const Case& c : {Case{0.0, 67285}, Case{0.1, 68277}}) {
        Lens lens;
        lens.distort.k1 = c.k1;
        const Tables tables = Build(lens, 101, 101);
        EXPECT_EQ(tables.xAt(50, 75), c.expectedX) << "k1 = " << c.k1;
        EXPECT_EQ(tables.yAt(50, 75), 51200) << "k1 = " << c.k1;
        // Mirror image on the left of the axis: x = 50 - 15.707963 = 34.292037, times 1024 = 35115.05.
        if (c.k1 == 0.0) EXPECT_EQ(tables.xAt(50, 25), 35115);
    }
}

TEST(FisheyeTables, CentrePixelLandsOnThePrincipalPointPlusOffset) {
    struct Case {
        int offsetX, offsetY;
    };
    const Lens lens = DistortedLens(false);
    for (const Case& c : {Case{0, 0}, Case{3, -5}, Case{-20, 10}}) {
        // Pixel (40, 50) is the middle of 81 rows and 101 columns. Its longitude is 1.570796325,
        // just short of pi/2, so its direction is about 1.8e-9 off the axis and the division by
        // rho in the formulas stays defined. Distortion at so small an angle is far below the
        // tolerance of one table unit.
        const Tables tables = Build(lens, 101, 81, c.offsetX, c.offsetY);
        EXPECT_NEAR(tables.xAt(40, 50), (lens.model.cx + c.offsetX) * 1024.0, 1.0) << c.offsetX;
        EXPECT_NEAR(tables.yAt(40, 50), (lens.model.cy + c.offsetY) * 1024.0, 1.0) << c.offsetY;
    }
}

TEST(FisheyeTables, TopAndBottomRowsEachCollapseToOnePoint) {
    // With no rotation the top row looks straight up and the bottom row straight down: every pixel
    // of the row takes theta = 1.570796325 and u = (0, -1) or (0, +1). Then a = 0 and b = -/+theta,
    // so xd = p2 theta^2 and yd = -/+theta_d + 3 p1 theta^2.
    const Lens lens = DistortedLens(false);
    const double theta = kHalfSpan, t2 = theta * theta;
    const double thetaD = theta + lens.distort.k1 * std::pow(theta, 3) + lens.distort.k2 * std::pow(theta, 5) +
                          lens.distort.k3 * std::pow(theta, 7);
    const double xd = lens.distort.p2 * t2;
    const double yd = 3.0 * lens.distort.p1 * t2;
    const Tables tables = Build(lens, 64, 48);  // the lens's circle fits inside 64 x 48
    struct Row {
        int row;
        double sign;  // -1 up, +1 down
    };
    // With these coefficients thetaD is about 1.7161 and yd 0.0740. The top row lands at y = 24.75
    // + 11.5 * (-1.7161 + 0.0740) = 5.87 and the bottom row at 45.34, both inside the clamp range
    // 0 to 46.
    for (const Row& r : {Row{0, -1.0}, Row{47, 1.0}}) {
        const double expectedX = (lens.model.cx + lens.model.fx * xd) * 1024.0;
        const double expectedY = (lens.model.cy + lens.model.fy * (r.sign * thetaD + yd)) * 1024.0;
        for (int j = 0; j < 64; ++j) {
            EXPECT_NEAR(tables.xAt(r.row, j), expectedX, 1.0) << "row " << r.row << " column " << j;
            EXPECT_NEAR(tables.yAt(r.row, j), expectedY, 1.0) << "row " << r.row << " column " << j;
        }
    }
}

TEST(FisheyeTables, AxesAreClampedIndependently) {
    // A principal point far outside the image pins one axis at its bound; the other still varies.
    struct Case {
        double cx, cy;
        bool xPinned;     // otherwise y is pinned
        int pinnedValue;  // 0 or (size - 2) * 1024
    };
    const int W = 40, H = 30;
    // With f = 8 and no distortion, no point is further than 8 * pi/2 = 12.6 pixels from the
    // principal point. An axis centred at -1000 or 1000 is therefore wholly out of range, while
    // the other keeps a spread of about 25 pixels.
    for (const Case& c : {Case{-1000, 14, true, 0}, Case{1000, 14, true, (W - 2) * 1024},
                          Case{19, -1000, false, 0}, Case{19, 1000, false, (H - 2) * 1024}}) {
        Lens lens;
        lens.model.cx = c.cx;
        lens.model.cy = c.cy;
        lens.model.fx = lens.model.fy = 8.0;
        const Tables tables = Build(lens, W, H);
        const std::vector<int>& pinned = c.xPinned ? tables.x : tables.y;
        const std::vector<int>& free = c.xPinned ? tables.y : tables.x;
        EXPECT_TRUE(std::all_of(pinned.begin(), pinned.end(), [&](int v) { return v == c.pinnedValue; }))
            << "cx " << c.cx << " cy " << c.cy;
        const auto [low, high] = std::minmax_element(free.begin(), free.end());
        EXPECT_GT(*high - *low, 10 * 1024) << "cx " << c.cx << " cy " << c.cy;
    }
    // One pixel, clamped in x and not in y: the left end of the middle row of a lens too wide for
    // the image lands left of column 0 at row cy.
    Lens wide;
    wide.model = CameraModel{16.0, 16.0, 19.0, 14.0, 40, 30};
    // 41 x 31 has a true middle row, 15, at latitude 0. Its ends lie 16 * pi/2 = 25.1 pixels from
    // cx = 19, at -6.1 and 44.1, so they clamp to 0 and 39.
    const Tables tables = Build(wide, 41, 31);
    EXPECT_EQ(tables.xAt(15, 0), 0);
    EXPECT_NEAR(tables.yAt(15, 0), 14.0 * 1024, 1.0);
    EXPECT_EQ(tables.xAt(15, 40), (41 - 2) * 1024);
}

TEST(FisheyeTables, WidthOfTwoGivesAnXTableOfZeros) {
    // For x the upper bound W - 2 is 0 and meets the lower one; y still ranges up to 9 - 2 = 7
    // pixels.
    const Tables tables = Build(Lens{}, 2, 9);
    ASSERT_EQ(tables.result, 0);
    EXPECT_TRUE(std::all_of(tables.x.begin(), tables.x.end(), [](int v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(tables.y.begin(), tables.y.end(), [](int v) { return v >= 0 && v <= 7 * 1024; }));
}

TEST(FisheyeTables, LargeOffsetsPinAWholeTableToItsBorder) {
    struct Case {
        int offsetX, offsetY;
        int expectedX, expectedY;  // -1: not pinned
    };
    const int W = 16, H = 12;
    // The lens reaches only 3 * pi/2 = 4.7 pixels from its principal point, so an offset of 100000
    // moves every pixel past the border. The last case needs the clamp to come before the
    // conversion to fixed point: INT_MAX * 1024 would not fit in an int.
    for (const Case& c : {Case{100000, 0, (W - 2) * 1024, -1}, Case{-100000, 0, 0, -1},
                          Case{0, 100000, -1, (H - 2) * 1024}, Case{INT_MIN, INT_MAX, 0, (H - 2) * 1024}}) {
        Lens lens;
        lens.model = CameraModel{3.0, 3.0, 7.5, 5.5, W, H};
        const Tables tables = Build(lens, W, H, c.offsetX, c.offsetY);
        for (const auto& [table, expected] : {std::pair{&tables.x, c.expectedX}, {&tables.y, c.expectedY}}) {
            if (expected < 0) continue;
            // A structured binding cannot be captured by name before C++20, hence the copy under
            // the same name.
            EXPECT_TRUE(std::all_of(table->begin(), table->end(), [expected = expected](int v) { return v == expected; }))
                << "offsets " << c.offsetX << ", " << c.offsetY;
        }
    }
}

TEST(FisheyeTables, ReservedArgumentChangesNothing) {
    const Lens lens = DistortedLens(true);
    const Tables reference = Build(lens, 33, 21, 0, 0, 1.0);
    // NaN and infinity would spread through arithmetic that used the value, and the tables are
    // compared exactly with those built from 1.0.
    for (double reserved : {0.0, -7.5, 1e300, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        const Tables tables = Build(lens, 33, 21, 0, 0, reserved);
        EXPECT_EQ(tables.x, reference.x) << reserved;
        EXPECT_EQ(tables.y, reference.y) << reserved;
    }
}

TEST(FisheyeTables, StoredValuesRoundTiesToEven) {
    // With zero focal lengths every pixel lands on the principal point itself.
    struct Case {
        double coordinate;  // in pixels
        int expected;       // coordinate * 1024, ties to even
    };
    // In table units the inputs are 0.5, 1.5, 2.5, 3.5, 3328.5 and 0.6. The first five are ties:
    // rounding half up would give 1, 3 and 3329 for the first, third and fifth. 0.6 is no tie and
    // goes to the nearest integer, 1.
    for (const Case& c : {Case{1.0 / 2048, 0}, Case{3.0 / 2048, 2}, Case{5.0 / 2048, 2}, Case{7.0 / 2048, 4},
                          Case{3.25 + 1.0 / 2048, 3328}, Case{0.6 / 1024, 1}}) {
        Lens lens;
        lens.model = CameraModel{0.0, 0.0, c.coordinate, c.coordinate, 8, 8};
        const Tables tables = Build(lens, 8, 8);
        EXPECT_TRUE(std::all_of(tables.x.begin(), tables.x.end(), [&](int v) { return v == c.expected; }))
            << c.coordinate << " gives " << tables.x[0];
        EXPECT_TRUE(std::all_of(tables.y.begin(), tables.y.end(), [&](int v) { return v == c.expected; }))
            << c.coordinate << " gives " << tables.y[0];
    }
}

TEST(FisheyeTables, SizeOfOneIsRejectedWithoutTables) {
    Lens lens;
    int sentinel[1];
    // A size of 1 would make size - 1, the divisor of the grid angles, zero. 1 x 0 shows that the
    // width is rejected even when the table would have no entries.
    for (const auto& [w, h] : {std::pair{1, 8}, {8, 1}, {1, 1}, {1, 0}}) {
        int* mapX = sentinel;
        int* mapY = sentinel;
        EXPECT_EQ(nuvrel_fisheye(lens.model, lens.distort, w, h, &mapX, &mapY, 0, 0, 1.0), -1) << w << "x" << h;
        EXPECT_EQ(mapX, sentinel);
        EXPECT_EQ(mapY, sentinel);
    }
}

TEST(FisheyeTables, HeightOfZeroGivesTwoEmptyTables) {
    Lens lens;
    int* mapX = nullptr;
    int* mapY = nullptr;
    // Zero is not rejected as one is: there is no pixel to compute. A zero-length new[] still
    // returns a non-null pointer, which has to be released too.
    EXPECT_EQ(nuvrel_fisheye(lens.model, lens.distort, 8, 0, &mapX, &mapY, 0, 0, 1.0), 0);
    EXPECT_NE(mapX, nullptr);
    EXPECT_NE(mapY, nullptr);
    EXPECT_NE(mapX, mapY);
    delete[] mapX;
    delete[] mapY;
}

TEST(FisheyeTables, NegativeCountFailsAllocationAndWritesNoPointer) {
    Lens lens;
    int sentinel[1];
    int* mapX = sentinel;
    int* mapY = sentinel;
    // 8 * -2 asks for -16 entries. EXPECT_THROW also accepts classes derived from std::bad_alloc,
    // such as the std::bad_array_new_length that new[] throws for an invalid length. The sentinels
    // show that neither output is written before the failure.
    EXPECT_THROW(nuvrel_fisheye(lens.model, lens.distort, 8, -2, &mapX, &mapY, 0, 0, 1.0), std::bad_alloc);
    EXPECT_EQ(mapX, sentinel);
    EXPECT_EQ(mapY, sentinel);
}

TEST(FisheyeTables, GridDirectionsFollowTheLatitudeLongitudeLayout) {
    // Before rotation: top row up (-y), left column left (-x), centre forward (+z).
    struct Case {
        int row, column;
        Eigen::Vector3d expected;
    };
    for (const Case& c : {Case{0, 4, {0, -1, 0}}, Case{8, 4, {0, 1, 0}}, Case{4, 0, {-1, 0, 0}},
                          Case{4, 8, {1, 0, 0}}, Case{4, 4, {0, 0, 1}}}) {
        const Eigen::Vector3d v =
            nuvrel::GridDirection(nuvrel::GridLatitude(c.row, 9), nuvrel::GridLongitude(c.column, 9));
        // The truncated pi leaves components of up to about 3.6e-9 where the ideal vector has 0,
        // within the tolerance of 1e-8.
        EXPECT_TRUE(v.isApprox(c.expected, 1e-8) || (v - c.expected).norm() < 1e-8)
            << c.row << "," << c.column << ": " << v.transpose();
    }
    // Index 0 adds nothing to the start of the range, so these two hold exactly.
    EXPECT_EQ(nuvrel::GridLongitude(0, 9), kSpan);
    EXPECT_EQ(nuvrel::GridLatitude(0, 9), -kHalfSpan);
}

}  // namespace
