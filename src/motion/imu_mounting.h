// How the inertial unit sits in the rig, from the calibration file's [IMU] section; the one place
// that says what its two values mean.
//
//   orientation        an angle-axis vector (radians) that turns vectors of the motion data's frame
//                      into the left camera's frame (x right, y down, z forward): a vector u of the
//                      data is M u in the left camera, M the matrix of the vector.
//   time_offset_in_ms  added to a motion sample's time to give the video time it belongs to. A log's
//                      time 0 is the video's first frame (its presentation time); a CAMM track's
//                      times are the file's own time line, the one its frames' timestamps are on.
//
// The dewarp's view is the left camera's frame with the camera's calibrated orientation R taken
// out (a view direction d is the camera direction R d), so the data's vectors reach the view's
// frame as R^T M u. Every turn the stabilisation computes is in that view frame, where both eyes'
// tables take it alike.
#ifndef NUVREL_MOTION_IMU_MOUNTING_H
#define NUVREL_MOTION_IMU_MOUNTING_H

#include <Eigen/Core>

namespace nuvrel::motion {

struct ImuMounting {
    Eigen::Matrix3d toView = Eigen::Matrix3d::Identity();  // R^T M
    double timeOffset = 0.0;                               // seconds

    // The video time of a motion sample's time.
    double VideoTime(double motionTime) const { return motionTime + timeOffset; }
};

// From the [IMU] values and the left camera's orientation (angle-axis, radians).
ImuMounting MountImu(const double imuOrientation[3], double timeOffsetMilliseconds, const double leftOrientation[3]);

// The matrix of an angle-axis vector (right-hand rule, angle = length); the identity for a zero
// vector.
Eigen::Matrix3d AngleAxisMatrix(const Eigen::Vector3d& vector);

}  // namespace nuvrel::motion

#endif
