// The lens fit shared by every importer: the library's model (one focal length, radial terms of
// theta^3, theta^5, theta^7, no skew) fitted to the source model (fx, fy, skew, four radial terms).
//
// Both models send a direction along its in-plane unit direction (ux, uy), so for a direction at
// angle theta the two image points relative to the principal point are
//     library: (ux, uy) * (g0 theta + g1 theta^3 + g2 theta^5 + g3 theta^7),  g = f (1, k1, k2, k3)
//     source:  (fx thetaD (ux + alpha uy), fy thetaD uy)
// The library's point is linear in g, so a linear least-squares fit over sample directions finds
// f and k1..k3 at once; the principal point is kept, since the differences (the fourth term, fx != fy,
// the skew) are symmetric about it. The fit uses the directions the lens actually images: on each
// azimuth from the axis up to the angle where the source's image point leaves the image, capped at
// 90 degrees and at an angle where the source's radius stops growing (beyond it the source model
// folds back and means nothing). Where the fit is judged, the same directions are sampled more
// finely and the largest distance between the two image points is the reported error.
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

// Sampling: the fit on 72 azimuths x 64 angles, the judgement on 360 azimuths every 0.1 degree.
constexpr int kFitAzimuths = 72;
constexpr int kFitAngles = 64;
constexpr int kCheckAzimuths = 360;
constexpr double kCheckStep = 0.1 * kDegree;

double SourceRadius(const SourceCamera& camera, double theta) {
    const double t2 = theta * theta;
    return theta * (1.0 + t2 * (camera.k[0] + t2 * (camera.k[1] + t2 * (camera.k[2] + t2 * camera.k[3]))));
}

double SourceRadiusSlope(const SourceCamera& camera, double theta) {
    const double t2 = theta * theta;
    return 1.0 + t2 * (3.0 * camera.k[0] + t2 * (5.0 * camera.k[1] + t2 * (7.0 * camera.k[2] + t2 * 9.0 * camera.k[3])));
}

bool InsideImage(const SourceCamera& camera, const Eigen::Vector2d& point) {
    return point.x() >= 0.0 && point.x() <= camera.width - 1.0 && point.y() >= 0.0 &&
           point.y() <= camera.height - 1.0;
}

// The first angle below 90 degrees where the source's radius stops growing, or 90 degrees.
double SourceFoldAngle(const SourceCamera& camera) {
    double previous = 0.0;
    for (double theta = kCheckStep; theta <= kHalfPi; theta += kCheckStep) {
        if (SourceRadiusSlope(camera, theta) <= 0.0) {
            double low = previous, high = theta;
            for (int i = 0; i < 50; ++i) {
                const double middle = 0.5 * (low + high);
                (SourceRadiusSlope(camera, middle) > 0.0 ? low : high) = middle;
            }
            return low;
        }
        previous = theta;
    }
    return kHalfPi;
}

// The largest angle on one azimuth up to which the source's image point stays inside the image.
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

}  // namespace

Eigen::Vector2d ProjectSource(const SourceCamera& camera, double theta, double ux, double uy) {
    const double radius = SourceRadius(camera, theta);
    return Eigen::Vector2d(camera.fx * radius * (ux + camera.alpha * uy) + camera.cx, camera.fy * radius * uy + camera.cy);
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
          finite(camera.k[0]) && finite(camera.k[1]) && finite(camera.k[2]) && finite(camera.k[3]))) {
        *error = name + ": a value is not a finite number";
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

LensFit FitLens(const SourceCamera& camera) {
    const double limit = SourceFoldAngle(camera);

    // Least squares for g = f (1, k1, k2, k3): two rows (u and v) per sample direction.
    const int samples = kFitAzimuths * kFitAngles;
    Eigen::MatrixXd design(2 * samples, 4);
    Eigen::VectorXd target(2 * samples);
    int row = 0;
    for (int a = 0; a < kFitAzimuths; ++a) {
        const double azimuth = 2.0 * kPi * a / kFitAzimuths;
        const double ux = std::cos(azimuth), uy = std::sin(azimuth);
        const double edge = EdgeAngle(camera, ux, uy, limit);
        for (int i = 1; i <= kFitAngles; ++i) {
            const double theta = edge * i / kFitAngles;
            const double t2 = theta * theta;
            const double powers[4] = {theta, theta * t2, theta * t2 * t2, theta * t2 * t2 * t2};
            const Eigen::Vector2d source = ProjectSource(camera, theta, ux, uy);
            for (int c = 0; c < 4; ++c) {
                design(row, c) = ux * powers[c];
                design(row + 1, c) = uy * powers[c];
            }
            target(row) = source.x() - camera.cx;
            target(row + 1) = source.y() - camera.cy;
            row += 2;
        }
    }
    const Eigen::Vector4d g = design.colPivHouseholderQr().solve(target);

    LensFit fit;
    fit.focal = g(0);
    fit.cx = camera.cx;
    fit.cy = camera.cy;
    fit.k1 = g(1) / g(0);
    fit.k2 = g(2) / g(0);
    fit.k3 = g(3) / g(0);

    for (int a = 0; a < kCheckAzimuths; ++a) {
        const double azimuth = 2.0 * kPi * a / kCheckAzimuths;  // the axes, where fx != fy shows most, included
        const double ux = std::cos(azimuth), uy = std::sin(azimuth);
        const double edge = EdgeAngle(camera, ux, uy, limit);
        fit.fittedAngle = std::max(fit.fittedAngle, edge);
        for (double theta = 0.0;; theta = std::min(theta + kCheckStep, edge)) {
            double error = (ProjectFit(fit, theta, ux, uy) - ProjectSource(camera, theta, ux, uy)).norm();
            if (std::isnan(error)) error = std::numeric_limits<double>::infinity();  // a broken fit shows
            if (error > fit.maxError) {
                fit.maxError = error;
                fit.maxErrorAngle = theta;
            }
            if (theta >= edge) break;
        }
    }
    return fit;
}

}  // namespace nuvrel::import
