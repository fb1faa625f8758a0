// The nominal lens, the image circle's detection and the robust rotation fit of rig_estimation.h.
//
// Edge points: each ray from the disc's middle is sampled every quarter pixel (bilinear) and read
// from the outside in, since the surround is the one part whose brightness is known to be even:
// the first sample above half the disc's contrast marks the edge's neighbourhood, and the edge is
// where the samples there cross half-way between the surround just outside and the disc just
// inside. For a lens's soft edge, and for a sharp one sampled at the pixels, that crossing is the
// circle. A ray whose far end is already lit (the disc reaches the border there) gives no point.
#include "rig_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <Eigen/Dense>

namespace nuvrel::import {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr int kRays = 720;
constexpr double kRayStep = 0.25;       // pixels between samples along a ray
constexpr double kEdgeWindow = 3.0;     // pixels on each side of the edge whose levels are read
constexpr int kMinimumContrast = 24;    // luma between the surround and the disc
constexpr double kMinimumRayShare = 0.2;  // of the rays, to call the edge a circle's
constexpr double kInlierDistance = 1.0;   // pixels, for RANSAC
constexpr double kMaximumResidual = 1.5;  // RMS pixels of a circle's edge
constexpr int kRansacRounds = 400;

double Sample(const EyeBrightness& eye, double x, double y) {
    const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, eye.width - 2);
    const int y0 = std::clamp(static_cast<int>(std::floor(y)), 0, eye.height - 2);
    const double a = x - x0, b = y - y0;
    const std::uint8_t* p = eye.luma.data() + static_cast<std::size_t>(y0) * eye.width + x0;
    return (1 - b) * ((1 - a) * p[0] + a * p[1]) + b * ((1 - a) * p[eye.width] + a * p[eye.width + 1]);
}

double Percentile(std::vector<std::uint8_t> values, double share) {
    if (values.empty()) return 0.0;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

struct Levels {
    double dark = 0.0, lit = 0.0;
};

// The edge point on the ray from `centre` along `direction`, or false.
bool EdgeOnRay(const EyeBrightness& eye, const Eigen::Vector2d& centre, const Eigen::Vector2d& direction,
               const Levels& levels, double innerRadius, Eigen::Vector2d* point) {
    // How far the ray stays inside the image.
    double reach = 1e9;
    const double limits[2][2] = {{0.0, eye.width - 1.0}, {0.0, eye.height - 1.0}};
    for (int axis = 0; axis < 2; ++axis) {
        const double d = direction[axis];
        if (d > 1e-12) reach = std::min(reach, (limits[axis][1] - centre[axis]) / d);
        if (d < -1e-12) reach = std::min(reach, (limits[axis][0] - centre[axis]) / d);
    }
    if (!(reach > innerRadius + 2 * kEdgeWindow)) return false;
    const int count = static_cast<int>((reach - innerRadius) / kRayStep);
    std::vector<double> samples(count + 1);
    for (int i = 0; i <= count; ++i) {
        const Eigen::Vector2d at = centre + (innerRadius + i * kRayStep) * direction;
        samples[i] = Sample(eye, at.x(), at.y());
    }
    const double half = levels.dark + 0.5 * (levels.lit - levels.dark);
    const double quarter = levels.dark + 0.25 * (levels.lit - levels.dark);
    // The disc reaches the border on this ray.
    if (samples[count] > quarter) return false;
    int rise = -1;
    for (int i = count; i >= 0; --i) {
        if (samples[i] > half) {
            rise = i;
            break;
        }
    }
    const int window = static_cast<int>(kEdgeWindow / kRayStep);
    if (rise < window || rise + window > count) return false;
    // The local levels: the surround just outside, the disc just inside.
    double outside = 0.0, inside = 0.0;
    for (int i = rise + 1; i <= rise + window; ++i) outside += samples[i];
    outside /= window;
    for (int i = rise - window; i <= rise; ++i) inside = std::max(inside, samples[i]);
    // Outside may still hold the edge's own tail: take the farther half's mean instead when lower.
    double far = 0.0;
    int farCount = 0;
    for (int i = rise + window; i <= std::min(count, rise + 2 * window); ++i, ++farCount) far += samples[i];
    if (farCount > 0) outside = std::min(outside, far / farCount);
    const double level = 0.5 * (outside + inside);
    for (int i = rise; i < count; ++i) {
        if (samples[i] >= level && samples[i + 1] < level) {
            const double t = (samples[i] - level) / (samples[i] - samples[i + 1]);
            *point = centre + (innerRadius + (i + t) * kRayStep) * direction;
            return true;
        }
    }
    return false;
}

// The circle through three points, or false when they are (nearly) on a line.
bool CircleThrough(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c, ImageCircle* out) {
    const Eigen::Vector2d ab = b - a, ac = c - a;
    const double d = 2.0 * (ab.x() * ac.y() - ab.y() * ac.x());
    if (std::abs(d) < 1e-9) return false;
    const double ab2 = ab.squaredNorm(), ac2 = ac.squaredNorm();
    const Eigen::Vector2d centre(a.x() + (ac.y() * ab2 - ab.y() * ac2) / d, a.y() + (ab.x() * ac2 - ac.x() * ab2) / d);
    out->cx = centre.x();
    out->cy = centre.y();
    out->radius = (a - centre).norm();
    return true;
}

double Distance(const ImageCircle& circle, const Eigen::Vector2d& p) {
    return std::abs(std::hypot(p.x() - circle.cx, p.y() - circle.cy) - circle.radius);
}

// RANSAC, then the least-squares fit on the points near the best circle, twice.
bool RobustCircle(const std::vector<Eigen::Vector2d>& points, ImageCircle* circle) {
    if (points.size() < 8) return false;
    std::mt19937 random(12345);  // the same circle for the same footage
    std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
    ImageCircle best;
    int bestCount = -1;
    for (int round = 0; round < kRansacRounds; ++round) {
        ImageCircle candidate;
        if (!CircleThrough(points[pick(random)], points[pick(random)], points[pick(random)], &candidate)) continue;
        int count = 0;
        for (const Eigen::Vector2d& p : points) count += Distance(candidate, p) < kInlierDistance;
        if (count > bestCount) {
            bestCount = count;
            best = candidate;
        }
    }
    if (bestCount < 3) return false;
    ImageCircle fit = best;
    double threshold = kInlierDistance;
    std::vector<Eigen::Vector2d> kept;
    for (int pass = 0; pass < 3; ++pass) {
        kept.clear();
        for (const Eigen::Vector2d& p : points) {
            if (Distance(fit, p) < threshold) kept.push_back(p);
        }
        if (kept.size() < 3) return false;
        fit = FitCircle(kept, fit);
        threshold = std::max(0.5, 3.0 * fit.residual);
    }
    *circle = fit;
    return true;
}

}  // namespace

LensFit NominalLens(double fovDegrees, double diameter, double cx, double cy) {
    LensFit lens;
    lens.focal = 0.5 * diameter / (0.5 * fovDegrees * kPi / 180.0);
    lens.cx = cx;
    lens.cy = cy;
    return lens;
}

void EyeBrightness::Reset(int w, int h) {
    width = w;
    height = h;
    luma.assign(static_cast<std::size_t>(w) * h, 0);
}

void EyeBrightness::Add(const std::uint8_t* rows, int stride) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = luma.data() + static_cast<std::size_t>(y) * width;
        const std::uint8_t* in = rows + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) out[x] = std::max(out[x], in[x]);
    }
}

ImageCircle FitCircle(const std::vector<Eigen::Vector2d>& points, const ImageCircle& start) {
    ImageCircle circle = start;
    for (int iteration = 0; iteration < 20; ++iteration) {
        Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
        Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
        for (const Eigen::Vector2d& p : points) {
            const double dx = p.x() - circle.cx, dy = p.y() - circle.cy;
            const double r = std::hypot(dx, dy);
            if (r == 0.0) continue;
            // residual r - R and its derivatives in (cx, cy, R)
            const Eigen::Vector3d j(-dx / r, -dy / r, -1.0);
            const double residual = r - circle.radius;
            normal += j * j.transpose();
            gradient += j * residual;
        }
        const Eigen::Vector3d step = normal.ldlt().solve(-gradient);
        if (!step.allFinite()) break;
        circle.cx += step(0);
        circle.cy += step(1);
        circle.radius += step(2);
        if (step.norm() < 1e-9) break;
    }
    double sum = 0.0;
    for (const Eigen::Vector2d& p : points) {
        const double d = std::hypot(p.x() - circle.cx, p.y() - circle.cy) - circle.radius;
        sum += d * d;
    }
    circle.residual = points.empty() ? 0.0 : std::sqrt(sum / points.size());
    circle.points = static_cast<int>(points.size());
    return circle;
}

bool DetectImageCircle(const EyeBrightness& eye, ImageCircle* circle, std::string* error) {
    if (eye.width < 16 || eye.height < 16) {
        *error = "the eye image is too small to find a circle in";
        return false;
    }
    Levels levels;
    levels.dark = Percentile(eye.luma, 0.02);
    levels.lit = Percentile(eye.luma, 0.9);
    char text[200];
    if (levels.lit - levels.dark < kMinimumContrast) {
        std::snprintf(text, sizeof text,
                      "no image circle: the frames show no lit disc on a dark surround (luma %.0f to %.0f)",
                      levels.dark, levels.lit);
        *error = text;
        return false;
    }
    // The disc's middle and size from the lit pixels, to cast the first rays from.
    const double threshold = levels.dark + 0.5 * (levels.lit - levels.dark);
    double sumX = 0.0, sumY = 0.0, count = 0.0;
    for (int y = 0; y < eye.height; ++y) {
        for (int x = 0; x < eye.width; ++x) {
            if (eye.luma[static_cast<std::size_t>(y) * eye.width + x] > threshold) {
                sumX += x;
                sumY += y;
                count += 1.0;
            }
        }
    }
    Eigen::Vector2d centre(sumX / count, sumY / count);
    double innerRadius = 0.3 * std::sqrt(count / kPi);

    int withPoints = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Eigen::Vector2d> points;
        for (int ray = 0; ray < kRays; ++ray) {
            const double angle = 2.0 * kPi * ray / kRays;
            Eigen::Vector2d point;
            if (EdgeOnRay(eye, centre, Eigen::Vector2d(std::cos(angle), std::sin(angle)), levels, innerRadius, &point)) {
                points.push_back(point);
            }
        }
        withPoints = static_cast<int>(points.size());
        if (withPoints < kMinimumRayShare * kRays) {
            std::snprintf(text, sizeof text,
                          "no image circle: the lit area has no dark surround on %d of %d directions from its "
                          "middle (a frame filled to its edges?)",
                          kRays - withPoints, kRays);
            *error = text;
            return false;
        }
        ImageCircle fit;
        if (!RobustCircle(points, &fit)) {
            *error = "no image circle: the lit area's edge points fit no circle";
            return false;
        }
        fit.rays = kRays;
        *circle = fit;
        // Again from the circle's centre, where the rays cross the edge at right angles.
        centre = Eigen::Vector2d(fit.cx, fit.cy);
        innerRadius = 0.5 * fit.radius;
    }
    if (!(circle->residual <= kMaximumResidual) || circle->points < 0.5 * withPoints) {
        std::snprintf(text, sizeof text,
                      "no image circle: the lit area's edge is not a circle (%d of %d edge points within %.2f px "
                      "RMS)",
                      circle->points, withPoints, circle->residual);
        *error = text;
        return false;
    }
    return true;
}

bool FitRotation(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to, double threshold,
                 Eigen::Matrix3d* rotation, std::vector<int>* kept) {
    const std::size_t n = std::min(from.size(), to.size());
    if (n < 3) return false;
    // The least-squares rotation of a set of matches (Kabsch).
    const auto kabsch = [&](const std::vector<int>& indices) {
        Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
        for (const int i : indices) covariance += to[i] * from[i].transpose();
        const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d correction = Eigen::Matrix3d::Identity();
        correction(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1.0 : 1.0;
        return Eigen::Matrix3d(svd.matrixU() * correction * svd.matrixV().transpose());
    };
    const double cosThreshold = std::cos(threshold);
    const auto agreeing = [&](const Eigen::Matrix3d& r) {
        std::vector<int> indices;
        for (std::size_t i = 0; i < n; ++i) {
            if ((r * from[i]).dot(to[i]) > cosThreshold) indices.push_back(static_cast<int>(i));
        }
        return indices;
    };
    std::mt19937 random(54321);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    std::vector<int> best;
    for (int round = 0; round < kRansacRounds; ++round) {
        const int a = static_cast<int>(pick(random)), b = static_cast<int>(pick(random));
        if (a == b || std::abs(from[a].dot(from[b])) > 0.9999) continue;
        std::vector<int> indices = agreeing(kabsch({a, b}));
        if (indices.size() > best.size()) best = std::move(indices);
    }
    if (best.size() < 3) return false;
    Eigen::Matrix3d fit = kabsch(best);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<int> indices = agreeing(fit);
        if (indices.size() < 3) break;
        best = std::move(indices);
        fit = kabsch(best);
    }
    *rotation = fit;
    *kept = best;
    return true;
}

}  // namespace nuvrel::import
