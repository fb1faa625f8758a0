// Integration, smoothing and the frames' turns; see stabilisation.h.
#include "motion/stabilisation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nuvrel::motion {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kCutWeight = std::exp(-4.5);  // the Gaussian at three standard deviations

// exp of a rotation vector: the unit quaternion turning by its length about its direction.
Eigen::Quaterniond Exp(const Eigen::Vector3d& rotation) {
    const double angle = rotation.norm();
    if (angle < 1e-12) {
        // Second order in the angle; the quaternion's norm is 1 to within rounding.
        return Eigen::Quaterniond(1.0, 0.5 * rotation.x(), 0.5 * rotation.y(), 0.5 * rotation.z()).normalized();
    }
    const Eigen::Vector3d axis = rotation / angle;
    const double half = 0.5 * angle;
    const double s = std::sin(half);
    return Eigen::Quaterniond(std::cos(half), s * axis.x(), s * axis.y(), s * axis.z());
}

// log of a unit quaternion: its rotation vector, of length at most pi.
Eigen::Vector3d Log(Eigen::Quaterniond q) {
    if (q.w() < 0.0) {
        q.coeffs() = -q.coeffs();
    }
    const Eigen::Vector3d v = q.vec();
    const double s = v.norm();
    if (s < 1e-12) {
        return 2.0 * v;
    }
    return (2.0 * std::atan2(s, q.w()) / s) * v;
}

// Levelled: the heading of `view` kept, its down axis along -up, its forward axis horizontal.
Eigen::Quaterniond Level(const Eigen::Quaterniond& view, const Eigen::Vector3d& up) {
    const Eigen::Matrix3d m = view.toRotationMatrix();
    const Eigen::Vector3d down = -up;
    Eigen::Vector3d forward = m.col(2) - m.col(2).dot(up) * up;
    if (forward.norm() < 1e-6) {
        // Looking straight up or down: the heading is the one the view's down axis gives.
        forward = m.col(1) - m.col(1).dot(up) * up;
    }
    forward.normalize();
    Eigen::Matrix3d levelled;
    levelled.col(0) = down.cross(forward);
    levelled.col(1) = down;
    levelled.col(2) = forward;
    return Eigen::Quaterniond(levelled).normalized();
}

}  // namespace

OrientationPath::OrientationPath(const std::vector<MotionSample>& gyro, const ImuMounting& mounting) {
    times_.reserve(gyro.size());
    orientations_.reserve(gyro.size());
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    Eigen::Vector3d previousRate = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < gyro.size(); ++i) {
        const Eigen::Vector3d rate = mounting.toView * gyro[i].value;
        const double time = mounting.VideoTime(gyro[i].time);
        if (i > 0) {
            const double dt = time - times_.back();
            const Eigen::Vector3d increment =
                0.5 * dt * (previousRate + rate) + (dt * dt / 12.0) * previousRate.cross(rate);
            q = (q * Exp(increment)).normalized();
        }
        times_.push_back(time);
        orientations_.push_back(q);
        previousRate = rate;
    }
}

OrientationPath OrientationPath::FromOrientations(const std::vector<MotionSample>& orientations,
                                                  const ImuMounting& mounting) {
    OrientationPath path;
    const Eigen::Quaterniond fromView(mounting.toView.transpose());
    for (const MotionSample& sample : orientations) {
        path.times_.push_back(mounting.VideoTime(sample.time));
        Eigen::Quaterniond q = (Eigen::Quaterniond(AngleAxisMatrix(sample.value)) * fromView).normalized();
        // The same hemisphere as the one before, so that slerp takes the short way.
        if (!path.orientations_.empty() && path.orientations_.back().dot(q) < 0.0) {
            q.coeffs() = -q.coeffs();
        }
        path.orientations_.push_back(q);
    }
    return path;
}

Eigen::Quaterniond OrientationPath::At(double videoTime) const {
    if (videoTime <= times_.front()) {
        return orientations_.front();
    }
    if (videoTime >= times_.back()) {
        return orientations_.back();
    }
    const std::size_t after =
        static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), videoTime) - times_.begin());
    const std::size_t before = after - 1;
    const double share = (videoTime - times_[before]) / (times_[after] - times_[before]);
    return orientations_[before].slerp(share, orientations_[after]);
}

std::vector<double> ExposureMiddles(const std::vector<double>& presentationTimes, const MotionData& data,
                                    const ImuMounting& mounting) {
    std::vector<double> middles = presentationTimes;
    if (data.exposure.empty()) {
        return middles;
    }
    // The packets on the video's time line, in time order (a track's packets usually are).
    std::vector<std::pair<double, double>> shifts;  // time, half the exposure and skew
    for (const ExposureSample& sample : data.exposure) {
        shifts.emplace_back(mounting.VideoTime(sample.time), 0.5 * (sample.exposure + sample.skew));
    }
    std::sort(shifts.begin(), shifts.end());
    for (double& time : middles) {
        // The packet nearest the frame's time.
        const auto after = std::lower_bound(shifts.begin(), shifts.end(), std::make_pair(time, -1.0));
        auto nearest = after == shifts.end() ? after - 1 : after;
        if (after != shifts.begin() && after != shifts.end() && time - (after - 1)->first < after->first - time) {
            nearest = after - 1;
        }
        time += nearest->second;
    }
    return middles;
}

bool WorldUp(const MotionData& data, const ImuMounting& mounting, const OrientationPath& path, Eigen::Vector3d* up,
             std::string* reason) {
    if (data.acceleration.empty()) {
        *reason = data.name + " has no acceleration samples" +
                  (data.format == "CAMM" ? " (CAMM packets of type 3)" : " (columns ax, ay, az)") +
                  ", so gravity is not known";
        return false;
    }
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const MotionSample& sample : data.acceleration) {
        sum += path.At(mounting.VideoTime(sample.time)) * (mounting.toView * sample.value);
    }
    const Eigen::Vector3d mean = sum / static_cast<double>(data.acceleration.size());
    if (!(mean.norm() >= 1.0)) {
        char text[160];
        std::snprintf(text, sizeof text, " shows no gravity: its mean acceleration is %.3f m/s^2 (gravity is 9.8)",
                      mean.norm());
        *reason = data.name + text;
        return false;
    }
    *up = mean.normalized();
    return true;
}

FramePath Stabilise(const OrientationPath& path, const std::vector<double>& frameTimes, const SmoothingOptions& options,
                    const Eigen::Vector3d& up) {
    FramePath frames;
    frames.times = frameTimes;
    const std::size_t count = frameTimes.size();
    frames.camera.reserve(count);
    for (double time : frameTimes) {
        frames.camera.push_back(path.At(time));
    }
    frames.view.resize(count);
    const double sigma = 0.5 * options.seconds;
    std::size_t first = 0;
    std::size_t last = 0;  // one past the window
    for (std::size_t k = 0; k < count; ++k) {
        if (options.seconds <= 0.0) {
            frames.view[k] = frames.camera.front();
            continue;
        }
        while (frameTimes[first] < frameTimes[k] - 3.0 * sigma) {
            ++first;
        }
        while (last < count && frameTimes[last] <= frameTimes[k] + 3.0 * sigma) {
            ++last;
        }
        // The weighted local line through the orientations, in the tangent space at the frame's own
        // orientation (two steps, the second from the first's result): its value at the frame. In
        // the middle of the file the window is symmetric and this is the weighted mean; near the
        // ends the line keeps a steady pan going where a mean would bend it towards the middle.
        Eigen::Quaterniond mean = frames.camera[k];
        for (int step = 0; step < 2; ++step) {
            Eigen::Vector3d y0 = Eigen::Vector3d::Zero();
            Eigen::Vector3d y1 = Eigen::Vector3d::Zero();
            double s0 = 0.0;
            double s1 = 0.0;
            double s2 = 0.0;
            for (std::size_t j = first; j < last; ++j) {
                const double dt = frameTimes[j] - frameTimes[k];
                const double d = dt / sigma;
                // Less the weight at the cut, so that a frame just inside or outside it (by the
                // rounding of the times) weighs nothing and the window stays symmetric.
                const double weight = std::max(0.0, std::exp(-0.5 * d * d) - kCutWeight);
                const Eigen::Vector3d v = Log(mean.conjugate() * frames.camera[j]);
                y0 += weight * v;
                y1 += weight * dt * v;
                s0 += weight;
                s1 += weight * dt;
                s2 += weight * dt * dt;
            }
            const double determinant = s0 * s2 - s1 * s1;
            Eigen::Vector3d value = Eigen::Vector3d::Zero();
            if (determinant > 1e-9 * s0 * s2) {
                value = (s2 * y0 - s1 * y1) / determinant;
            } else if (s0 > 0.0) {
                value = y0 / s0;
            }
            mean = (mean * Exp(value)).normalized();
        }
        frames.view[k] = mean;
    }
    if (options.horizon) {
        for (Eigen::Quaterniond& view : frames.view) {
            view = Level(view, up);
        }
    }
    frames.turn.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        frames.turn.push_back((frames.camera[k].conjugate() * frames.view[k]).toRotationMatrix());
    }
    return frames;
}

Eigen::Vector3d YawPitchRoll(const Eigen::Matrix3d& turn) {
    const double degrees = 180.0 / kPi;
    const double pitch = std::asin(std::clamp(-turn(1, 2), -1.0, 1.0));
    const double yaw = std::atan2(turn(0, 2), turn(2, 2));
    const double roll = std::atan2(turn(1, 0), turn(1, 1));
    return Eigen::Vector3d(yaw, pitch, roll) * degrees;
}

}  // namespace nuvrel::motion
