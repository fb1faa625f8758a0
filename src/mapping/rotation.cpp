// The exported rotation of a camera's angle-axis orientation vector: the one the table builders
// use (mapping/rotation_matrix.cpp).
#include "mapping/fisheye_tables.h"
#include "nuvrel.h"

Eigen::Matrix3d AngleAxisToMatrix(Eigen::Matrix<double, 3, 1, 0, 3, 1> const& rotationVector) {
    return nuvrel::RotationOfAngleAxis(rotationVector);
}
