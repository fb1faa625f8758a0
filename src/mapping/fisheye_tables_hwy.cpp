// The vector table builder: BuildFisheyeTables_c's entries, bit for bit, at a fraction of its cost.
//
// The sines and cosines come per row and per column from GridTrigonometry. What is left per pixel
// is the rotation, a square root, an arctangent and the lens polynomial, evaluated in vectors of
// doubles in the reference's order of operations. Compiled without contraction like the rest of
// the library, every vector product and sum below is a separate IEEE operation, so a lane differs
// from the reference only through its arctangent: a vector polynomial a few units in the last
// place off. Such an error moves an entry times 1024 by far less than kTieMargin (the lens's
// derivative is bounded from its coefficients at entry; a lens for which that bound fails is built
// wholly in scalar), so every lane whose scaled coordinate lies more than kTieMargin from a
// rounding boundary rounds to the reference's integer; the few that lie closer, and any lane that
// is not finite, are recomputed with SeparableEntries.
//
// Highway compiles the vector loop once per instruction set of platform/hwy_targets.h and picks
// one at the first call.
#include "platform/hwy_targets.h"

#include <cmath>

#include "mapping/fisheye_tables.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "mapping/fisheye_tables_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

HWY_BEFORE_NAMESPACE();
namespace nuvrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// atan2(rho, z) for rho >= 0 and z != 0, through the vector arctangent (3 ulp) of rho / |z|.
HWY_INLINE V AngleFromAxis(D d, V rho, V z) {
    const V angle = hn::Atan(d, hn::Div(rho, hn::Abs(z)));
    const V pi = hn::Set(d, 3.141592653589793);
    return hn::IfThenElse(hn::Lt(z, hn::Zero(d)), hn::Sub(pi, angle), angle);
}

// Clamp of ClampToSampleRange: NaN fails the first test and becomes 0.
HWY_INLINE V Clamp(D d, V coordinate, V upper) {
    const V clamped = hn::IfThenElseZero(hn::Gt(coordinate, hn::Zero(d)), coordinate);
    return hn::IfThenElse(hn::Lt(clamped, upper), clamped, upper);
}

// True for lanes whose (clamped, hence finite) scaled coordinate lies within `margin` of a
// rounding boundary k + 1/2. Highway's Round rounds to nearest, ties to even, like the reference's
// addend; away from the boundaries the two agree even when the lane's value is a few ulp off.
HWY_INLINE hn::Mask<D> NearBoundary(D d, V scaled, V margin) {
    const V fromBoundary = hn::Abs(hn::Sub(hn::Sub(scaled, hn::Floor(scaled)), hn::Set(d, 0.5)));
    return hn::Lt(fromBoundary, margin);
}

long BuildRows(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int offsetX,
               int offsetY, double tieMargin, int* xTable, int* yTable) {
    const int outWidth = part.outWidth;
    const D d;
    const hn::Rebind<int32_t, D> d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const Eigen::Matrix3d& R = lens.rotation;
    const V r00 = hn::Set(d, R(0, 0)), r01 = hn::Set(d, R(0, 1)), r02 = hn::Set(d, R(0, 2));
    const V r10 = hn::Set(d, R(1, 0)), r11 = hn::Set(d, R(1, 1)), r12 = hn::Set(d, R(1, 2));
    const V r20 = hn::Set(d, R(2, 0)), r21 = hn::Set(d, R(2, 1)), r22 = hn::Set(d, R(2, 2));
    const V k1 = hn::Set(d, lens.k1), k2 = hn::Set(d, lens.k2), k3 = hn::Set(d, lens.k3);
    const V p1 = hn::Set(d, lens.p1), p2 = hn::Set(d, lens.p2);
    const V twoP1 = hn::Set(d, lens.p1 + lens.p1), twoP2 = hn::Set(d, lens.p2 + lens.p2);
    const V fx = hn::Set(d, lens.fx), fy = hn::Set(d, lens.fy), cx = hn::Set(d, lens.cx), cy = hn::Set(d, lens.cy);
    const V shiftX = hn::Set(d, static_cast<double>(offsetX)), shiftY = hn::Set(d, static_cast<double>(offsetY));
    const V upperX = hn::Set(d, static_cast<double>(part.clampWidth - 2));
    const V upperY = hn::Set(d, static_cast<double>(part.clampHeight - 2));
    const V epsilon = hn::Set(d, kImagePlaneEpsilon);
    const V halfSpan = hn::Set(d, kGridHalfSpan);
    const V scale = hn::Set(d, kTableScale);
    const V margin = hn::Set(d, tieMargin);

    long recomputed = 0;
    for (int i = part.firstRow; i < part.firstRow + part.rows; ++i) {
        const V cosPhi = hn::Set(d, grid.cosLatitude[i]);
        const V vy = hn::Set(d, grid.sinLatitude[i]);
        int* xRow = xTable + static_cast<long>(i) * outWidth;
        int* yRow = yTable + static_cast<long>(i) * outWidth;
        int j = 0;
        for (; j + lanes <= outWidth; j += lanes) {
            const V vx = hn::Mul(cosPhi, hn::LoadU(d, grid.cosLongitude.data() + j));
            const V vz = hn::Mul(cosPhi, hn::LoadU(d, grid.sinLongitude.data() + j));

            const V X = hn::Add(hn::Add(hn::Mul(vx, r00), hn::Mul(vy, r01)), hn::Mul(vz, r02));
            const V Y = hn::Add(hn::Add(hn::Mul(vx, r10), hn::Mul(vy, r11)), hn::Mul(vz, r12));
            const V Z = hn::Add(hn::Add(hn::Mul(vx, r20), hn::Mul(vy, r21)), hn::Mul(vz, r22));

            const V rho = hn::Sqrt(hn::Add(hn::Mul(X, X), hn::Mul(Y, Y)));
            const V theta = hn::IfThenElse(hn::Lt(hn::Abs(Z), epsilon), halfSpan, AngleFromAxis(d, rho, Z));
            const V ux = hn::Div(X, rho);
            const V uy = hn::Div(Y, rho);

            const V t2 = hn::Mul(theta, theta);
            const V t3 = hn::Mul(theta, t2);
            const V t5 = hn::Mul(theta, hn::Mul(t2, t2));
            const V t7 = hn::Mul(theta, hn::Mul(t3, t3));
            const V thetaD = hn::Add(hn::Add(hn::Add(theta, hn::Mul(k1, t3)), hn::Mul(k2, t5)), hn::Mul(k3, t7));

            const V a = hn::Mul(theta, ux);
            const V b = hn::Mul(theta, uy);
            const V xd = hn::Add(hn::Mul(p2, hn::Add(t2, hn::Mul(a, hn::Add(a, a)))),
                                 hn::Add(hn::Mul(hn::Mul(twoP1, a), b), hn::Mul(ux, thetaD)));
            const V yd = hn::Add(hn::Add(hn::Mul(hn::Mul(twoP2, a), b), hn::Mul(uy, thetaD)),
                                 hn::Mul(p1, hn::Add(t2, hn::Mul(b, hn::Add(b, b)))));

            const V xs = hn::Add(shiftX, hn::Add(cx, hn::Mul(fx, xd)));
            const V ys = hn::Add(shiftY, hn::Add(cy, hn::Mul(fy, yd)));
            const V xScaled = hn::Mul(Clamp(d, xs, upperX), scale);
            const V yScaled = hn::Mul(Clamp(d, ys, upperY), scale);

            // Round is nearest, ties to even, like the 1.5 * 2^52 addend; the values fit int32.
            hn::StoreU(hn::DemoteTo(d32, hn::Round(xScaled)), d32, xRow + j);
            hn::StoreU(hn::DemoteTo(d32, hn::Round(yScaled)), d32, yRow + j);

            const auto notFinite = hn::Not(hn::Lt(hn::Add(hn::Abs(xs), hn::Abs(ys)), hn::Set(d, HUGE_VAL)));
            const auto doubtful = hn::Or(notFinite, hn::Or(NearBoundary(d, xScaled, margin), NearBoundary(d, yScaled, margin)));
            if (HWY_UNLIKELY(!hn::AllFalse(d, doubtful))) {
                for (int k = 0; k < lanes; ++k) {
                    if (hn::ExtractLane(hn::VecFromMask(d, doubtful), k) != 0.0) {
                        SeparableEntries(lens, grid, part, i, j + k, offsetX, offsetY, xRow + j + k, yRow + j + k);
                        ++recomputed;
                    }
                }
            }
        }
        for (; j < outWidth; ++j) {
            SeparableEntries(lens, grid, part, i, j, offsetX, offsetY, xRow + j, yRow + j);
        }
    }
    return recomputed;
}

}  // namespace HWY_NAMESPACE
}  // namespace nuvrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuvrel {
namespace {

HWY_EXPORT(BuildRows);

// An upper bound, in table units, of how far a lane's scaled coordinate can move when its angle
// is off by kAngleError: the lens's derivative with respect to the angle over 0 .. pi, plus the
// rounding of the products and sums after the angle (which may round differently once their
// inputs differ), each at most one unit in the last place of the largest term.
double ScaledErrorBound(const FisheyeLens& lens, int offsetX, int offsetY) {
    constexpr double kAngleError = 4e-15;  // 3 ulp of the arctangent, the quotient, pi - angle
    constexpr double kUlp = 2.220446049250313e-16;
    constexpr double kPi = 3.141592653589793;
    const double pi2 = kPi * kPi, pi4 = pi2 * pi2, pi6 = pi4 * pi2;
    const double k1 = std::fabs(lens.k1), k2 = std::fabs(lens.k2), k3 = std::fabs(lens.k3);
    const double p = std::fabs(lens.p1) + std::fabs(lens.p2);
    const double slope = 1.0 + 3.0 * k1 * pi2 + 5.0 * k2 * pi4 + 7.0 * k3 * pi6 + 10.0 * p * kPi;
    const double terms = kPi + k1 * pi2 * kPi + k2 * pi4 * kPi + k3 * pi6 * kPi + 6.0 * p * pi2;
    const double focal = std::fmax(std::fabs(lens.fx), std::fabs(lens.fy));
    const double shifts = std::fabs(lens.cx) + std::fabs(lens.cy) + std::fabs(static_cast<double>(offsetX)) +
                          std::fabs(static_cast<double>(offsetY));
    const double bound =
        kTableScale * (focal * (slope * kAngleError + 64.0 * kUlp * terms) + 64.0 * kUlp * (shifts + focal * terms));
    return std::isfinite(bound) ? bound : HUGE_VAL;
}

}  // namespace

long BuildFisheyeTablesWithMargin_hwy(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX,
                                      int offsetY, int* xTable, int* yTable, double tieMargin) {
    // Four times the bound keeps a wide gap between the worst error and the margin.
    if (!(4.0 * ScaledErrorBound(lens, offsetX, offsetY) < kTieMargin)) {
        BuildFisheyeTablesSeparable_c(lens, outWidth, outHeight, offsetX, offsetY, xTable, yTable);
        return static_cast<long>(outWidth) * outHeight;
    }
    const GridTrigonometry grid(outWidth, outHeight);
    const TableRows whole{outWidth, outHeight, outWidth, outHeight, 0, outHeight};
    return HWY_DYNAMIC_DISPATCH(BuildRows)(lens, grid, whole, offsetX, offsetY, tieMargin, xTable, yTable);
}

void BuildTableRows_hwy(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int* xTable,
                        int* yTable) {
    if (!(4.0 * ScaledErrorBound(lens, 0, 0) < kTieMargin)) {
        BuildTableRows_c(lens, grid, part, xTable, yTable);
        return;
    }
    HWY_DYNAMIC_DISPATCH(BuildRows)(lens, grid, part, 0, 0, kTieMargin, xTable, yTable);
}

void BuildFisheyeTables_hwy(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                            int* xTable, int* yTable) {
    BuildFisheyeTablesWithMargin_hwy(lens, outWidth, outHeight, offsetX, offsetY, xTable, yTable, kTieMargin);
}

}  // namespace nuvrel
#endif  // HWY_ONCE
