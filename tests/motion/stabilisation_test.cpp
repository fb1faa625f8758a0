// The orientation from the gyro, the [IMU] convention, the smoothed path and the frames' turns.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "motion/imu_mounting.h"
#include "motion/stabilisation.h"
#include "stereo/view_rotation.h"

namespace nuvrel::motion {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
    return Eigen::AngleAxisd(a.conjugate() * b).angle();
}

// A known motion: q(t) in the view frame; the gyro's body rate from it by central differences.
using Truth = std::function<Eigen::Quaterniond(double)>;

Eigen::Vector3d BodyRate(const Truth& truth, double t) {
    const double h = 1e-5;
    const Eigen::Quaterniond step = truth(t - h).conjugate() * truth(t + h);
    const Eigen::AngleAxisd angleAxis(step);
    return angleAxis.angle() * angleAxis.axis() / (2 * h);
}

Eigen::Quaterniond Shaky(double t) {
    const Eigen::Vector3d a(3 * kDegree * std::sin(2 * kPi * 1.3 * t), 2 * kDegree * std::sin(2 * kPi * 2.1 * t + 1),
                            4 * kDegree * std::sin(2 * kPi * 0.7 * t + 2) + 20 * kDegree * t);
    return Eigen::Quaterniond(Eigen::AngleAxisd(a.z(), Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(a.x(), Eigen::Vector3d::UnitX()) *
                              Eigen::AngleAxisd(a.y(), Eigen::Vector3d::UnitZ()));
}

std::vector<MotionSample> Gyro(const Truth& truth, double seconds, double rate, const Eigen::Matrix3d& viewToImu) {
    std::vector<MotionSample> gyro;
    for (int i = 0; i <= static_cast<int>(seconds * rate); ++i) {
        MotionSample sample;
        sample.time = i / rate;
        sample.value = viewToImu * BodyRate(truth, sample.time);
        sample.line = i + 2;
        gyro.push_back(sample);
    }
    return gyro;
}

TEST(OrientationPath, FollowsAShakyTurnAt200Hz) {
    const double none[3] = {0, 0, 0};
    const ImuMounting mounting = MountImu(none, 0.0, none);
    const OrientationPath path(Gyro(Shaky, 2.0, 200.0, Eigen::Matrix3d::Identity()), mounting);
    double largest = 0.0;
    for (double t = 0.0; t <= 2.0; t += 0.0123) {
        // Relative to the start: the path's world is the view at the first sample.
        largest = std::max(largest, AngleBetween(Shaky(0).conjugate() * Shaky(t), path.At(t)));
    }
    EXPECT_LT(largest / kDegree, 0.005);
}

TEST(ImuMounting, TurnsTheDataIntoTheViewFrameAndMovesItsTimes) {
    // The unit turned 90 degrees about the camera's z: its x axis is the camera's y. The left camera
    // turned 90 degrees about its x; a view direction d is the camera direction R d.
    const double imu[3] = {0, 0, kPi / 2};
    const double left[3] = {kPi / 2, 0, 0};
    const ImuMounting mounting = MountImu(imu, 12.5, left);
    const Eigen::Vector3d inCamera = AngleAxisMatrix(Eigen::Vector3d(0, 0, kPi / 2)) * Eigen::Vector3d::UnitX();
    EXPECT_LT((inCamera - Eigen::Vector3d::UnitY()).norm(), 1e-12);
    const Eigen::Vector3d inView = mounting.toView * Eigen::Vector3d::UnitX();
    EXPECT_LT((AngleAxisMatrix(Eigen::Vector3d(kPi / 2, 0, 0)) * inView - Eigen::Vector3d::UnitY()).norm(), 1e-12);
    EXPECT_DOUBLE_EQ(mounting.VideoTime(1.0), 1.0125);
}

TEST(OrientationPath, ReadsAMountedUnitWithItsOffset) {
    const double imu[3] = {0.3, -0.2, 0.5};
    const double left[3] = {0.02, -0.01, 0.03};
    const ImuMounting mounting = MountImu(imu, -40.0, left);
    // The unit's samples, its time 40 ms ahead of the video's.
    std::vector<MotionSample> gyro = Gyro(Shaky, 2.2, 200.0, mounting.toView.transpose());
    for (MotionSample& sample : gyro) {
        sample.time += 0.04;
    }
    const OrientationPath path(gyro, mounting);
    double largest = 0.0;
    for (double t = 0.0; t <= 2.0; t += 0.031) {
        largest = std::max(largest, AngleBetween(Shaky(0).conjugate() * Shaky(t), path.At(t)));
    }
    EXPECT_LT(largest / kDegree, 0.005);
}

TEST(OrientationPath, TakesACammTracksOwnOrientations) {
    const double imu[3] = {0.3, -0.2, 0.5};
    const double left[3] = {0.02, -0.01, 0.03};
    const ImuMounting mounting = MountImu(imu, 10.0, left);
    // O = C M^T...: a view direction d is the unit's toView^T d, which O turns into the world.
    std::vector<MotionSample> orientations;
    for (int i = 0; i <= 100; ++i) {
        MotionSample sample;
        sample.time = i / 50.0 - 0.01;
        const Eigen::AngleAxisd angleAxis(Shaky(sample.time + 0.01) * Eigen::Quaterniond(mounting.toView));
        sample.value = angleAxis.angle() * angleAxis.axis();
        orientations.push_back(sample);
    }
    const OrientationPath path = OrientationPath::FromOrientations(orientations, mounting);
    for (double t = 0.0; t <= 1.9; t += 0.1) {
        EXPECT_LT(AngleBetween(Shaky(t), path.At(t)) / kDegree, 1e-9) << t;
    }
}

std::vector<double> FrameTimes(double seconds, double fps) {
    std::vector<double> times;
    for (int i = 0; i < static_cast<int>(seconds * fps); ++i) {
        times.push_back(i / fps);
    }
    return times;
}

TEST(Stabilise, LockedToTheFirstFrameTurnsEachFrameBackToIt) {
    const double none[3] = {0, 0, 0};
    const OrientationPath path(Gyro(Shaky, 2.0, 200.0, Eigen::Matrix3d::Identity()), MountImu(none, 0, none));
    const std::vector<double> times = FrameTimes(2.0, 30.0);
    const FramePath frames = Stabilise(path, times, SmoothingOptions{0.0, false}, Eigen::Vector3d::UnitY());
    for (std::size_t k = 0; k < times.size(); ++k) {
        // A scene direction seen at d in the first frame's view, seen by frame k's camera at
        // C_k^T C_0 d, is looked up there for the output's d: it stays put.
        const Eigen::Matrix3d expected = (Shaky(times[k]).conjugate() * Shaky(0)).toRotationMatrix();
        EXPECT_LT((frames.turn[k] - expected).norm(), 1e-4) << k;
    }
}

// Root mean square of the angular acceleration (degrees per second squared) of a path of frames.
double AngularAcceleration(const std::vector<Eigen::Quaterniond>& path, double fps) {
    double sum = 0.0;
    int count = 0;
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        const Eigen::AngleAxisd before(path[k - 1].conjugate() * path[k]);
        const Eigen::AngleAxisd after(path[k].conjugate() * path[k + 1]);
        const Eigen::Vector3d change = after.angle() * after.axis() - before.angle() * before.axis();
        sum += (change * fps * fps).squaredNorm();
        ++count;
    }
    return std::sqrt(sum / count) / kDegree;
}

TEST(Stabilise, SmoothsWithoutLagAndKeepsASteadyPan) {
    // A steady pan of 20 degrees a second: the smoothed path is the pan itself, no lag, up to the
    // file's ends.
    const Truth pan = [](double t) {
        return Eigen::Quaterniond(Eigen::AngleAxisd(0.35 * t, Eigen::Vector3d::UnitY()));
    };
    const double none[3] = {0, 0, 0};
    const ImuMounting mounting = MountImu(none, 0, none);
    const std::vector<double> times = FrameTimes(4.0, 30.0);
    const FramePath steady = Stabilise(OrientationPath(Gyro(pan, 4.0, 200.0, Eigen::Matrix3d::Identity()), mounting),
                                       times, SmoothingOptions{1.0, false}, Eigen::Vector3d::UnitY());
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_LT(AngleBetween(steady.camera[k], steady.view[k]) / kDegree, 1e-6) << k;
    }
    // The shake is taken out: the path's angular acceleration falls far below the camera's.
    const FramePath shaky = Stabilise(OrientationPath(Gyro(Shaky, 4.0, 200.0, Eigen::Matrix3d::Identity()), mounting),
                                      times, SmoothingOptions{1.0, false}, Eigen::Vector3d::UnitY());
    EXPECT_LT(AngularAcceleration(shaky.view, 30.0), 0.05 * AngularAcceleration(shaky.camera, 30.0));
}

TEST(Stabilise, HorizonLevelsTheViewFromGravity) {
    // The camera rolled 10 degrees and pitched 5 down, held still. At rest the unit reads the
    // specific force, which points up: world (0, -9.8, 0) (y down), C^T of it in the camera.
    const Eigen::Quaterniond tilted(Eigen::AngleAxisd(-5 * kDegree, Eigen::Vector3d::UnitX()) *
                                    Eigen::AngleAxisd(10 * kDegree, Eigen::Vector3d::UnitZ()));
    const double none[3] = {0, 0, 0};
    const ImuMounting mounting = MountImu(none, 0, none);
    MotionData data;
    data.name = "log";
    data.format = "CSV";
    for (int i = 0; i <= 200; ++i) {
        MotionSample sample;
        sample.time = i / 100.0;
        data.gyro.push_back(sample);
        sample.value = tilted.conjugate() * Eigen::Vector3d(0, -9.8, 0);  // up is -y in the world
        data.acceleration.push_back(sample);
    }
    const OrientationPath path(data.gyro, mounting);
    Eigen::Vector3d up;
    std::string reason;
    ASSERT_TRUE(WorldUp(data, mounting, path, &up, &reason)) << reason;
    const FramePath frames = Stabilise(path, FrameTimes(2.0, 30.0), SmoothingOptions{1.0, true}, up);
    // The turn takes the tilt out: a level view's down axis is the world's down.
    for (const Eigen::Matrix3d& turn : frames.turn) {
        const Eigen::Vector3d down = tilted * (turn * Eigen::Vector3d::UnitY());
        EXPECT_LT((down - Eigen::Vector3d::UnitY()).norm(), 1e-9);
    }
    data.acceleration.clear();
    EXPECT_FALSE(WorldUp(data, mounting, path, &up, &reason));
    EXPECT_NE(reason.find("no acceleration samples"), std::string::npos) << reason;
    MotionSample still;
    data.acceleration.push_back(still);
    EXPECT_FALSE(WorldUp(data, mounting, path, &up, &reason));
    EXPECT_NE(reason.find("shows no gravity"), std::string::npos) << reason;
}

TEST(Stabilise, AFrameIsSeenAtTheMiddleOfItsExposure) {
    MotionData data;
    data.exposure.push_back({0.0, 0.010, 0.020, 1});
    data.exposure.push_back({1.0, 0.002, 0.0, 2});
    const double none[3] = {0, 0, 0};
    const std::vector<double> middles = ExposureMiddles({0.0, 0.9}, data, MountImu(none, 0, none));
    EXPECT_DOUBLE_EQ(middles[0], 0.015);
    EXPECT_DOUBLE_EQ(middles[1], 0.901);
}

TEST(YawPitchRoll, AreTheAnglesOfRotate) {
    const stereo::ViewRotation rotations[] = {{20, 0, 0}, {0, 10, 0}, {0, 0, -10}, {3.5, -2.25, 7}, {-170, 80, 120}};
    for (const stereo::ViewRotation& rotation : rotations) {
        const Eigen::Vector3d angles = YawPitchRoll(stereo::ViewRotationMatrix(rotation));
        EXPECT_NEAR(angles.x(), rotation.yaw, 1e-9);
        EXPECT_NEAR(angles.y(), rotation.pitch, 1e-9);
        EXPECT_NEAR(angles.z(), rotation.roll, 1e-9);
    }
}

}  // namespace
}  // namespace nuvrel::motion
