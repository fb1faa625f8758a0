// Rotation matrix of a camera's angle-axis orientation vector.
//
// The vector's direction is the axis and its length the angle in radians (right-hand rule). The
// matrix is the one Eigen's AngleAxis builds (Rodrigues' formula) and is applied as R * v to a
// viewing direction of the output grid to get the direction in the camera frame. The exported
// AngleAxisToMatrix and the table builders both take it from here.
#include <cmath>

#include <Eigen/Geometry>

#include "mapping/fisheye_tables.h"

namespace nuvrel {

Eigen::Matrix3d RotationOfAngleAxis(const Eigen::Vector3d& rotationVector) {
    const double wx = rotationVector(0);
    const double wy = rotationVector(1);
    const double wz = rotationVector(2);
    // The sum in the order Eigen's own norm() forms it for three elements.
    const double angle = std::sqrt(wx * wx + (wy * wy + wz * wz));
    // Vectors so short that their squares underflow have no usable axis: no rotation. A NaN angle
    // is not 0 and goes on to give an all-NaN matrix.
    if (angle == 0.0) {
        return Eigen::Matrix3d::Identity();
    }
    const Eigen::Vector3d axis = rotationVector.normalized();
    return Eigen::AngleAxis<double>(angle, axis).toRotationMatrix();
}

}  // namespace nuvrel
