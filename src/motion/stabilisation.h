// From gyro samples to each frame's turn of the view.
//
// The camera's orientation is integrated from the gyro at the data's own rate, as a unit
// quaternion q(t) turning view-frame vectors at time t into the world frame (the view at the first
// sample): each step q <- q * exp(dtheta / 2) with the second-order increment
// dtheta = (w0 + w1) dt / 2 + (w0 x w1) dt^2 / 12 for angular velocities w0, w1 at the step's ends
// (a rate that changes evenly over the step). Between samples the orientation is interpolated
// (slerp); beyond the ends it is held.
//
// A CAMM track with orientation packets and no gyro packets gives the orientations themselves.
//
// A frame's camera orientation C is taken at its time: its presentation time, and where the data
// has exposure packets, the middle of its exposure (plus half the exposure and half the rolling
// shutter skew of the packet nearest that time).
//
// The output follows a smoothed path S: with --smooth SECONDS > 0, at each frame the value there
// of the line fitted through the camera's orientations over the whole file by weighted least
// squares, with the weights of a Gaussian of standard deviation SECONDS / 2 (cut at three of them,
// where it is taken down to 0) centred on the frame. The weights are symmetric in time, so the
// path shifts nothing (zero phase): in the middle of the file the value is the weighted mean, and
// near its ends the line carries a steady pan on instead of bending it towards the middle. The
// fit is made in the tangent space at the frame's own orientation (two steps of it). With
// --smooth 0 the view is locked to the first frame's orientation. With horizon, each S keeps its
// heading but is levelled: its down axis along gravity (the accelerometer's mean specific force,
// turned into the world frame, points up), its forward axis horizontal.
//
// A frame's turn is the rotation from the camera's orientation to the smoothed one, V = C^T S in
// the view frame: the output looks up direction V d of the camera's calibrated view for its
// direction d, the same turn `--rotate` makes (V = R_y(yaw) R_x(pitch) R_z(roll)).
#ifndef NUVREL_MOTION_STABILISATION_H
#define NUVREL_MOTION_STABILISATION_H

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "motion/imu_mounting.h"
#include "motion/motion_data.h"

namespace nuvrel::motion {

// The camera's orientation over time, from its gyro, or from a CAMM track's orientation packets
// where it has no gyro packets.
class OrientationPath {
public:
    // Integrates the gyro samples (in time order, at least one) on the video's time line.
    OrientationPath(const std::vector<MotionSample>& gyro, const ImuMounting& mounting);
    // The path of the data's own orientations (angle-axis, the unit's frame to the world's): a view
    // direction d points along O M^T d in the world, M the mounting's turn into the view.
    static OrientationPath FromOrientations(const std::vector<MotionSample>& orientations, const ImuMounting& mounting);

    // q(t) at a video time.
    Eigen::Quaterniond At(double videoTime) const;

    const std::vector<double>& Times() const { return times_; }

private:
    OrientationPath() = default;

    std::vector<double> times_;
    std::vector<Eigen::Quaterniond> orientations_;
};

struct SmoothingOptions {
    double seconds = 1.0;  // 0: locked to the first frame
    bool horizon = false;
};

// Each frame's orientations and turn.
struct FramePath {
    std::vector<double> times;               // the video time each frame's orientation was taken at
    std::vector<Eigen::Quaterniond> camera;  // C per frame
    std::vector<Eigen::Quaterniond> view;    // S per frame
    std::vector<Eigen::Matrix3d> turn;       // V = C^T S per frame
};

// When each frame is seen: its presentation time (video time line, seconds) moved to the middle
// of its exposure where the data says it (exposure samples on the data's time line).
std::vector<double> ExposureMiddles(const std::vector<double>& presentationTimes, const MotionData& data,
                                    const ImuMounting& mounting);

// The world's up direction from the accelerometer: false with *reason where the data has no
// acceleration, or where its mean shows no gravity.
bool WorldUp(const MotionData& data, const ImuMounting& mounting, const OrientationPath& path, Eigen::Vector3d* up,
             std::string* reason);

// The frames' path. frameTimes are the times to sample (ExposureMiddles); `up` is used with
// options.horizon only.
FramePath Stabilise(const OrientationPath& path, const std::vector<double>& frameTimes, const SmoothingOptions& options,
                    const Eigen::Vector3d& up);

// Yaw, pitch and roll in degrees of a turn V = R_y(yaw) R_x(pitch) R_z(roll) (pitch within
// -90 .. 90), as --rotate names them.
Eigen::Vector3d YawPitchRoll(const Eigen::Matrix3d& turn);

}  // namespace nuvrel::motion

#endif
