// The lens fit shared by every importer: the library's model (one focal length, radial terms of
// theta^3, theta^5, theta^7, no skew) fitted to the source model (fx, fy, skew, four radial terms,
// or a wide-angle model's radius thetaD(theta): stereo_import.h) over the directions one eye's
// view uses.
//
// Both models send a direction along its in-plane unit direction (ux, uy), so for a direction at
// angle theta the two image points relative to the principal point are
//     library: (ux, uy) P(theta),   P = g0 theta + g1 theta^3 + g2 theta^5 + g3 theta^7,  g = f (1, k1, k2, k3)
//     source:  (fx thetaD (ux + alpha uy), fy thetaD uy)
// The library's radius P cannot be fx thetaD and fy thetaD at once. With F = the one focal length's
// target and P fitted to F thetaD, a direction's errors are
//     horizontal  ux (P - F thetaD) + ux (F - fx) thetaD - fx alpha uy thetaD
//     vertical    uy (P - F thetaD) + uy (F - fy) thetaD
// so the fit splits into two choices that do not interact: F, which puts fx != fy into the columns
// or the rows, and P, which carries the four radial terms in three. F = fy: rows are what a stereo
// viewer cannot fuse (a column error reads as a little depth), so the rows get the source's own
// focal length and the columns take fx - fy whole. (Off the axes even F = fy leaves the output
// rows a part of fx != fy: the source sees a circle of directions as an ellipse, the library as a
// circle, and the ellipse's diagonal points lie off the circle's latitude lines, by about
// (fx - fy) / f (1 - theta cot theta) ux^2 uy radians. No choice of F removes it; F = fy leaves the
// least of it within 80 degrees of the view's centre, short of overshooting fy away from fx, which
// would cost the columns more.) P is the minimax fit of F thetaD
// (the largest radial error as small as three terms allow), found by Lawson's iteratively
// reweighted least squares: each round solves a weighted least-squares fit, then multiplies every
// sample's weight by its absolute residual, which drives the weight onto the samples where the
// error peaks; the weighted residual is a lower bound on the minimax error, so the iteration stops
// when the largest residual is within 0.01 % of it. Odd powers of theta up to theta^7 have at most
// three positive roots in any combination, so the minimax fit is unique.
//
// The directions fitted are those the view uses: the half-sphere in front of the eye's output
// frame, which in the camera frame is the half-sphere about a = orientation * z. On camera azimuth
// psi it reaches theta = 90 degrees + atan2(a . (cos psi, sin psi, 0), a_z): 90 degrees plus the
// eye's turn where the turn points. Each azimuth is fitted up to there, or to where the source's
// image point leaves the image, or to where the source's radius stops growing (beyond it the
// source model folds back and means nothing), whichever comes first. The judgement then samples
// the same directions finely in two dimensions and reports the largest distance, row error and
// column error between the two models' image points.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr double kDegree = kPi / 180;

// Sampling: the radial fit at 256 angles; the judgement on 360 azimuths (the axes, where fx != fy
// shows most, among them) and the azimuth the turn points to, every 0.1 degree off axis.
constexpr int kFitAngles = 256;
constexpr int kCheckAzimuths = 360;
constexpr double kCheckStep = 0.1 * kDegree;

// Lawson's iteration: at most this many rounds, stopping once the largest residual is within this
// share of the lower bound, or below the absolute floor (a lens the model holds exactly).
constexpr int kFitRounds = 400;
constexpr double kMinimaxTolerance = 1e-4;
constexpr double kExactFloor = 1e-9;  // pixels

bool InsideImage(double x, double y, int width, int height) {
    return x >= 0.0 && x <= width - 1.0 && y >= 0.0 && y <= height - 1.0;
}

bool InsideImage(const SourceCamera& camera, const Eigen::Vector2d& point) {
    return InsideImage(point.x(), point.y(), camera.width, camera.height);
}

// The first angle up to `limit` where the source's radius stops growing, or 0 when it grows all
// the way.
double SourceFoldAngle(const SourceCamera& camera, double limit) {
    double previous = 0.0;
    for (double theta = kCheckStep;; theta = std::min(theta + kCheckStep, limit)) {
        if (!(SourceRadiusSlope(camera, theta) > 0.0)) {
            double low = previous, high = theta;
            for (int i = 0; i < 50; ++i) {
                const double middle = 0.5 * (low + high);
                (SourceRadiusSlope(camera, middle) > 0.0 ? low : high) = middle;
            }
            return low;
        }
        if (theta >= limit) return 0.0;
        previous = theta;
    }
}

// The largest angle on one azimuth up to `limit` where the source's image point stays inside the
// image.
double EdgeAngle(const SourceCamera& camera, double ux, double uy, double limit) {
    double inside = 0.0;
    for (double theta = kCheckStep;; theta += kCheckStep) {
        const double probe = std::min(theta, limit);
        if (!InsideImage(camera, ProjectSource(camera, probe, ux, uy))) {
            double low = inside, high = probe;
            for (int i = 0; i < 50; ++i) {
                const double middle = 0.5 * (low + high);
                (InsideImage(camera, ProjectSource(camera, middle, ux, uy)) ? low : high) = middle;
            }
            return low;
        }
        inside = probe;
        if (probe >= limit) return limit;
    }
}

// Where the view ends on the camera azimuth (ux, uy), for the view's axis a in the camera frame.
double ViewReach(const Eigen::Vector3d& axis, double ux, double uy) {
    return kHalfPi + std::atan2(axis.x() * ux + axis.y() * uy, axis.z());
}

// One azimuth of the judgement and how far the fit covers it.
struct Azimuth {
    double ux, uy;
    double limit;
};

// Lawson's minimax fit of g . (theta, theta^3, theta^5, theta^7) to target(theta) at the samples.
// Returns g and the largest residual.
Eigen::Vector4d MinimaxRadius(const std::vector<double>& thetas, const std::vector<double>& targets,
                              double* largest) {
    const int n = static_cast<int>(thetas.size());
    Eigen::MatrixXd design(n, 4);
    Eigen::VectorXd target(n);
    for (int i = 0; i < n; ++i) {
        const double theta = thetas[i], t2 = theta * theta;
        design(i, 0) = theta;
        design(i, 1) = theta * t2;
        design(i, 2) = theta * t2 * t2;
        design(i, 3) = theta * t2 * t2 * t2;
        target(i) = targets[i];
    }
    Eigen::VectorXd weights = Eigen::VectorXd::Constant(n, 1.0 / n);
    Eigen::Vector4d best = Eigen::Vector4d::Zero();
    *largest = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kFitRounds; ++round) {
        const Eigen::VectorXd root = weights.cwiseSqrt();
        const Eigen::Vector4d g =
            (root.asDiagonal() * design).colPivHouseholderQr().solve(root.cwiseProduct(target));
        const Eigen::VectorXd residual = design * g - target;
        const double worst = residual.cwiseAbs().maxCoeff();
        if (!std::isfinite(worst)) break;
        if (worst < *largest) {
            *largest = worst;
            best = g;
        }
        // min over g of the weighted mean square is at most that of the minimax g, whose every
        // residual is at most the minimax error: so this is a lower bound on it.
        const double bound = std::sqrt(weights.dot(residual.cwiseAbs2()));
        if (worst <= bound * (1.0 + kMinimaxTolerance) || worst < kExactFloor) break;
        weights = weights.cwiseProduct(residual.cwiseAbs());
        weights /= weights.sum();
    }
    return best;
}

// Step of the wide models' numerical slope: their radii are smooth well below it, and the fold is
// found only to kCheckStep.
constexpr double kSlopeStep = 1e-6;

}  // namespace

double SourceRadius(const SourceCamera& camera, double theta) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double s = std::sin(theta), c = std::cos(theta);
    switch (camera.lens) {
        case SourceLens::kEquidistant: {
            const double t2 = theta * theta;
            return theta * (1.0 + t2 * (camera.k[0] + t2 * (camera.k[1] + t2 * (camera.k[2] + t2 * camera.k[3]))));
        }
        case SourceLens::kDoubleSphere: {
            const double z1 = camera.xi + c;
            const double denominator =
                camera.lensAlpha * std::sqrt(s * s + z1 * z1) + (1.0 - camera.lensAlpha) * z1;
            return denominator > 0.0 ? s / denominator : nan;
        }
        case SourceLens::kExtendedUnified: {
            const double denominator =
                camera.lensAlpha * std::sqrt(camera.beta * s * s + c * c) + (1.0 - camera.lensAlpha) * c;
            return denominator > 0.0 ? s / denominator : nan;
        }
        case SourceLens::kOmni: {
            const double denominator = camera.xi + c;
            if (!(denominator > 0.0)) return nan;
            const double m = s / denominator, m2 = m * m;
            return m * (1.0 + m2 * (camera.k[0] + m2 * camera.k[1]));
        }
    }
    return nan;
}

double SourceRadiusSlope(const SourceCamera& camera, double theta) {
    if (camera.lens == SourceLens::kEquidistant) {
        const double t2 = theta * theta;
        return 1.0 +
               t2 * (3.0 * camera.k[0] + t2 * (5.0 * camera.k[1] + t2 * (7.0 * camera.k[2] + t2 * 9.0 * camera.k[3])));
    }
    const double low = std::max(0.0, theta - kSlopeStep);
    return (SourceRadius(camera, theta + kSlopeStep) - SourceRadius(camera, low)) / (theta + kSlopeStep - low);
}

Eigen::Vector2d ProjectSource(const SourceCamera& camera, double theta, double ux, double uy) {
    const double radius = SourceRadius(camera, theta);
    double x = radius * ux, y = radius * uy;
    if (camera.lens == SourceLens::kOmni) {
        // Mei's tangential terms, on the undistorted point of the unit plane.
        const double m = radius == 0.0 ? 0.0 : std::sin(theta) / (camera.xi + std::cos(theta));
        const double mx = m * ux, my = m * uy, m2 = m * m;
        const double p1 = camera.k[2], p2 = camera.k[3];
        x += 2.0 * p1 * mx * my + p2 * (m2 + 2.0 * mx * mx);
        y += p1 * (m2 + 2.0 * my * my) + 2.0 * p2 * mx * my;
    }
    return Eigen::Vector2d(camera.fx * (x + camera.alpha * y) + camera.cx, camera.fy * y + camera.cy);
}

Eigen::Vector2d ProjectFit(const LensFit& fit, double theta, double ux, double uy) {
    const double t2 = theta * theta;
    const double radius = theta * (1.0 + t2 * (fit.k1 + t2 * (fit.k2 + t2 * fit.k3)));
    return Eigen::Vector2d(fit.focal * radius * ux + fit.cx, fit.focal * radius * uy + fit.cy);
}

double FitFoldAngle(const LensFit& fit, double limit) {
    for (double theta = kCheckStep; theta <= limit; theta += kCheckStep) {
        const double t2 = theta * theta;
        if (!(1.0 + t2 * (3.0 * fit.k1 + t2 * (5.0 * fit.k2 + t2 * 7.0 * fit.k3)) > 0.0)) return theta;
    }
    return 0.0;
}

bool ValidateCamera(const SourceCamera& camera, const std::string& name, std::string* error) {
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!(finite(camera.fx) && finite(camera.fy) && finite(camera.cx) && finite(camera.cy) && finite(camera.alpha) &&
          finite(camera.k[0]) && finite(camera.k[1]) && finite(camera.k[2]) && finite(camera.k[3]) &&
          finite(camera.xi) && finite(camera.lensAlpha) && finite(camera.beta))) {
        *error = name + ": a value is not a finite number";
        return false;
    }
    // The wide models' own ranges, outside which their projections are not a lens's.
    const bool alphaInRange = camera.lensAlpha >= 0.0 && camera.lensAlpha <= 1.0;
    if (camera.lens == SourceLens::kDoubleSphere && !(alphaInRange && camera.xi > -1.0 && camera.xi < 1.0)) {
        *error = name + ": a double-sphere lens needs alpha in 0 .. 1 and xi in -1 .. 1";
        return false;
    }
    if (camera.lens == SourceLens::kExtendedUnified && !(alphaInRange && camera.beta > 0.0)) {
        *error = name + ": an extended unified lens needs alpha in 0 .. 1 and a positive beta";
        return false;
    }
    if (camera.lens == SourceLens::kOmni && !(camera.xi >= 0.0)) {
        *error = name + ": an omni lens needs xi of 0 or more";
        return false;
    }
    if (camera.width < 2 || camera.height < 2) {
        *error = name + ": image size " + std::to_string(camera.width) + " x " + std::to_string(camera.height) +
                 " is too small";
        return false;
    }
    if (!(camera.fx > 0.0 && camera.fy > 0.0)) {
        *error = name + ": focal lengths must be positive";
        return false;
    }
    if (!(camera.cx > 0.0 && camera.cx < camera.width - 1.0 && camera.cy > 0.0 && camera.cy < camera.height - 1.0)) {
        *error = name + ": the principal point lies outside the " + std::to_string(camera.width) + " x " +
                 std::to_string(camera.height) + " image";
        return false;
    }
    return true;
}

LensFit FitLens(const SourceCamera& camera, const Eigen::Matrix3d& orientation) {
    LensFit fit;
    fit.cx = camera.cx;
    fit.cy = camera.cy;

    // The view's axis in the camera frame, and how far the view reaches on each azimuth.
    const Eigen::Vector3d axis = orientation.col(2).normalized();
    fit.viewAngle = kHalfPi + std::acos(std::clamp(axis.z(), -1.0, 1.0));
    const double fold = SourceFoldAngle(camera, fit.viewAngle);
    std::vector<Azimuth> azimuths;
    for (int a = 0; a <= kCheckAzimuths; ++a) {
        // The last one is where the turn points, so that the view's farthest reach is sampled.
        const double psi = a < kCheckAzimuths ? 2.0 * kPi * a / kCheckAzimuths : std::atan2(axis.y(), axis.x());
        const double ux = std::cos(psi), uy = std::sin(psi);
        const double reach = ViewReach(axis, ux, uy);
        const double limit = EdgeAngle(camera, ux, uy, fold > 0.0 ? std::min(reach, fold) : reach);
        // The source's fold ends the fit here only when the image and the view go on beyond it.
        if (fold > 0.0 && fold < reach && limit >= fold) fit.sourceFold = fold;
        azimuths.push_back({ux, uy, limit});
        fit.fittedAngle = std::max(fit.fittedAngle, limit);
    }

    // The one focal length is the rows' (see above), then the radius.
    const double focalTarget = camera.fy;
    std::vector<double> thetas, targets;
    for (int i = 1; i <= kFitAngles; ++i) {
        const double theta = fit.fittedAngle * i / kFitAngles;
        thetas.push_back(theta);
        targets.push_back(focalTarget * SourceRadius(camera, theta));
    }
    const Eigen::Vector4d g = MinimaxRadius(thetas, targets, &fit.radialError);
    fit.focal = g(0);
    fit.k1 = g(1) / g(0);
    fit.k2 = g(2) / g(0);
    fit.k3 = g(3) / g(0);

    for (const Azimuth& azimuth : azimuths) {
        for (double theta = 0.0;; theta = std::min(theta + kCheckStep, azimuth.limit)) {
            const Eigen::Vector2d difference =
                ProjectFit(fit, theta, azimuth.ux, azimuth.uy) - ProjectSource(camera, theta, azimuth.ux, azimuth.uy);
            double error = difference.norm();
            if (std::isnan(error)) error = std::numeric_limits<double>::infinity();  // a broken fit shows
            if (error > fit.maxError) {
                fit.maxError = error;
                fit.maxErrorAngle = theta;
            }
            fit.maxHorizontal = std::max(fit.maxHorizontal, std::isnan(difference.x()) ? error : std::abs(difference.x()));
            fit.maxVertical = std::max(fit.maxVertical, std::isnan(difference.y()) ? error : std::abs(difference.y()));
            if (theta >= azimuth.limit) break;
        }
    }
    return fit;
}

double ViewShareBeyond(const LensFit& fit, const Eigen::Matrix3d& orientation, double angle, int width, int height) {
    // The output grid's directions, as the table builder lays them out, at half-degree steps.
    constexpr int kGrid = 361;
    long long beyond = 0;
    for (int i = 0; i < kGrid; ++i) {
        const double phi = kPi * i / (kGrid - 1) - kHalfPi;
        for (int j = 0; j < kGrid; ++j) {
            const double lambda = kPi - kPi * j / (kGrid - 1);
            const Eigen::Vector3d c =
                orientation * Eigen::Vector3d(std::cos(phi) * std::cos(lambda), std::sin(phi), std::cos(phi) * std::sin(lambda));
            const double rho = std::hypot(c.x(), c.y());
            const double theta = std::atan2(rho, c.z());
            if (!(theta > angle) || rho == 0.0) continue;
            const Eigen::Vector2d point = ProjectFit(fit, theta, c.x() / rho, c.y() / rho);
            if (InsideImage(point.x(), point.y(), width, height)) ++beyond;
        }
    }
    return static_cast<double>(beyond) / (static_cast<double>(kGrid) * kGrid);
}

}  // namespace nuvrel::import
