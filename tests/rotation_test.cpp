// Rotation of an angle-axis orientation vector and the library's rounding rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Eigen/LU>

#include "nuvrel.h"

namespace {

using Vector = Eigen::Matrix<double, 3, 1, 0, 3, 1>;

TEST(AngleAxisToMatrix, ZeroAndUnderflowingVectorsGiveTheIdentity) {
    // 1e-170 squared underflows to 0, so its norm is exactly 0 although the vector is not.
    for (const Vector& w : {Vector(0, 0, 0), Vector(1e-170, 0, 0), Vector(0, -1e-170, 1e-170)}) {
        const Eigen::Matrix3d R = AngleAxisToMatrix(w);
        // The comparison is exact, with no tolerance. Dividing by the zero norm would put NaN into
        // the matrix, and NaN equals nothing, so this check would fail.
        EXPECT_TRUE(R == Eigen::Matrix3d::Identity()) << "w = " << w.transpose() << "\nR =\n" << R;
    }
}

TEST(AngleAxisToMatrix, RotationAboutZFollowsTheRightHandRule) {
    struct Case {
        double angle;
        double expectedSine;  // R(1,0): how far +x turns toward +y
    };
    // The angle 2.0 lies past a quarter turn: its cosine is about -0.416 while its sine is about
    // 0.909, so the diagonal must change sign independently of the sine terms.
    for (const Case& c : {Case{0.3, std::sin(0.3)}, Case{-0.3, -std::sin(0.3)}, Case{2.0, std::sin(2.0)}}) {
        const Eigen::Matrix3d R = AngleAxisToMatrix(Vector(0, 0, c.angle));
        const double cosine = std::cos(c.angle);
        EXPECT_NEAR(R(0, 0), cosine, 1e-15) << c.angle;
        EXPECT_NEAR(R(1, 1), cosine, 1e-15) << c.angle;
        EXPECT_NEAR(R(1, 0), c.expectedSine, 1e-15) << c.angle;
        EXPECT_NEAR(R(0, 1), -c.expectedSine, 1e-15) << c.angle;
        EXPECT_NEAR(R(2, 2), 1.0, 1e-15) << c.angle;
        // The first element names the pair type, which lets the bare braces after it convert.
        for (const auto& [r, col] : {std::pair{0, 2}, {1, 2}, {2, 0}, {2, 1}}) {
            EXPECT_NEAR(R(r, col), 0.0, 1e-15) << c.angle << " at " << r << "," << col;
        }
    }
    // Stored column-major: element (1, 0) is the second number in memory.
    const Eigen::Matrix3d R = AngleAxisToMatrix(Vector(0, 0, 0.3));
    EXPECT_EQ(R.data()[1], R(1, 0));
    // A transposed matrix would hold -sin(0.3), about -0.296, in this slot.
    EXPECT_GT(R.data()[1], 0.0);
}

TEST(AngleAxisToMatrix, GeneralVectorTurnsAboutItsAxisByItsLength) {
    const Vector w(0.2, -0.4, 0.1);
    const double angle = w.norm();
    const Eigen::Vector3d axis = w / angle;
    const Eigen::Matrix3d R = AngleAxisToMatrix(w);
    EXPECT_TRUE((R * R.transpose()).isIdentity(1e-14));
    // Orthogonality alone also admits reflections, whose determinant is -1.
    EXPECT_NEAR(R.determinant(), 1.0, 1e-14);
    EXPECT_TRUE((R * axis).isApprox(axis, 1e-14));
    // Rodrigues: the trace is 1 + 2 cos(angle), and R - R^T = 2 sin(angle) [axis]x.
    EXPECT_NEAR(R.trace(), 1.0 + 2.0 * std::cos(angle), 1e-14);
    // The trace cannot tell the angle from its negative because cosine is even; the signs of these
    // three differences fix the direction of the turn.
    EXPECT_NEAR(R(2, 1) - R(1, 2), 2.0 * std::sin(angle) * axis(0), 1e-14);
    EXPECT_NEAR(R(0, 2) - R(2, 0), 2.0 * std::sin(angle) * axis(1), 1e-14);
    EXPECT_NEAR(R(1, 0) - R(0, 1), 2.0 * std::sin(angle) * axis(2), 1e-14);
}

TEST(AngleAxisToMatrix, NotANumberInGivesNotANumberEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Vector& w : {Vector(nan, 0, 0), Vector(0.1, 0.2, nan)}) {
        const Eigen::Matrix3d R = AngleAxisToMatrix(w);
        for (int k = 0; k < 9; ++k) {
            // NaN compares unequal even to itself, so an equality check could not be used here.
            EXPECT_TRUE(std::isnan(R.data()[k])) << "element " << k << " of w = " << w.transpose();
        }
    }
}

TEST(HisRound, TiesGoToTheEvenInteger) {
    struct Case {
        double value;
        int expected;
    };
    // 0.5, 2.5 and 4.5 separate ties-to-even from rounding halves away from zero.
    // 0.49999999999999994 catches adding 0.5 and truncating, because that sum already rounds to
    // 1.0.
    for (const Case& c : {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {4.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                          {0.49999999999999994, 0}, {1.25, 1}, {-1.75, -2}, {1023.5, 1024}, {0.0, 0}}) {
        EXPECT_EQ(hisRound(c.value), c.expected) << c.value;
    }
}

TEST(HisRound, ReachesBothEndsOfTheInt32Range) {
    EXPECT_EQ(hisRound(2147483647.0), 2147483647);
    EXPECT_EQ(hisRound(-2147483648.0), std::numeric_limits<int>::min());
    // A double holds this half exactly, so it is a true tie and goes down to the even neighbour,
    // not up to 2147483647.
    EXPECT_EQ(hisRound(2147483646.5), 2147483646);
    EXPECT_EQ(hisRound(-2147483647.5), std::numeric_limits<int>::min());
}

}  // namespace
