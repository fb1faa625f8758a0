// The vertical disparity between the eyes' views; see vertical_disparity.h.
#include "stereo/vertical_disparity.h"

#include <cmath>
#include <iterator>

#include <Eigen/Dense>

#include "mapping/fisheye_tables.h"

namespace nuvrel::stereo {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The eyes' positions as the turned view sees them: a point the view shows at direction d lies at
// V d from the rig (V the turn), so from an eye at p it is seen at d - V^T p / distance; the
// disparity of the turned view is that of eyes at V^T p.
void TurnedPositions(const CalibrationValues& values, const ViewRotation& rotation, double left[3], double right[3]) {
    const int position = kCameraKeys[kPosition].index;
    const Eigen::Matrix3d back = ViewRotationMatrix(rotation).transpose();
    const Eigen::Vector3d turnedLeft = back * Eigen::Map<const Eigen::Vector3d>(values.left + position);
    const Eigen::Vector3d turnedRight = back * Eigen::Map<const Eigen::Vector3d>(values.right + position);
    for (int i = 0; i < 3; ++i) {
        left[i] = turnedLeft(i);
        right[i] = turnedRight(i);
    }
}

}  // namespace

double VerticalDisparity(const double* leftPosition, const double* rightPosition, double across, double down,
                         double distance, int height) {
    // The point in the rig's frame (x right, y down, z forward), then its latitude from each eye.
    const double phi = down * kDegree;
    const double lambda = (90.0 - across) * kDegree;
    const double point[3] = {distance * std::cos(phi) * std::cos(lambda), distance * std::sin(phi),
                             distance * std::cos(phi) * std::sin(lambda)};
    const auto row = [&](const double* eye) {
        const double d[3] = {point[0] - eye[0], point[1] - eye[1], point[2] - eye[2]};
        const double latitude = std::asin(d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        return GridRowOf(latitude, height);  // the row the table builder's grid gives it
    };
    return row(leftPosition) - row(rightPosition);
}

std::vector<DisparitySpot> DisparityTable(const CalibrationValues& values, const ViewRotation& rotation, int height) {
    static const DisparitySpot kSpots[] = {
        {"centre", 0, 0, 0, 0},
        {"60 left", -60, 0, 0, 0},
        {"60 right", 60, 0, 0, 0},
        {"45 up", 0, -45, 0, 0},
        {"45 down", 0, 45, 0, 0},
        {"60 left, 45 up", -60, -45, 0, 0},
        {"60 right, 45 up", 60, -45, 0, 0},
        {"60 left, 45 down", -60, 45, 0, 0},
        {"60 right, 45 down", 60, 45, 0, 0},
    };
    double left[3];
    double right[3];
    TurnedPositions(values, rotation, left, right);
    std::vector<DisparitySpot> table(std::begin(kSpots), std::end(kSpots));
    for (DisparitySpot& spot : table) {
        spot.atOneMetre = VerticalDisparity(left, right, spot.across, spot.down, 1.0, height);
        spot.atThreeMetres = VerticalDisparity(left, right, spot.across, spot.down, 3.0, height);
    }
    return table;
}

}  // namespace nuvrel::stereo
