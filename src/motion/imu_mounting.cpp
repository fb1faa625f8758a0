// The [IMU] section's meaning; see imu_mounting.h.
#include "motion/imu_mounting.h"

#include <Eigen/Geometry>

namespace nuvrel::motion {

// Turns angle-axis vectors into rotation matrices and chains two of them into the mounting that
// takes motion data into the view's frame.
Eigen::Matrix3d AngleAxisMatrix(const Eigen::Vector3d& vector) {
    const double angle = vector.norm();
    // A zero vector has no axis, and the division below would give NaN.
    if (angle == 0.0) {
        return Eigen::Matrix3d::Identity();
    }
    return Eigen::AngleAxisd(angle, vector / angle).toRotationMatrix();
}

ImuMounting MountImu(const double imuOrientation[3], double timeOffsetMilliseconds, const double leftOrientation[3]) {
    ImuMounting mounting;
    const Eigen::Matrix3d toLeftCamera =
        AngleAxisMatrix(Eigen::Vector3d(imuOrientation[0], imuOrientation[1], imuOrientation[2]));
    const Eigen::Matrix3d leftCamera =
        AngleAxisMatrix(Eigen::Vector3d(leftOrientation[0], leftOrientation[1], leftOrientation[2]));
    // The rightmost factor acts first: into the left camera's frame, then back through the
    // camera's orientation. The transpose of a rotation is its inverse.
    mounting.toView = leftCamera.transpose() * toLeftCamera;
    mounting.timeOffset = timeOffsetMilliseconds * 1e-3;
    return mounting;
}

}  // namespace nuvrel::motion
