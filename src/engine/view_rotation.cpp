// The view's turn; see view_rotation.h.
#include "engine/view_rotation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <Eigen/Geometry>

#include "mapping/fisheye_tables.h"

namespace nuvrel::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) {
    return degrees * (kPi / 180.0);
}

}  // namespace

bool ParseViewRotation(const std::string& text, ViewRotation* rotationOut) {
    double values[3] = {0.0, 0.0, 0.0};
    const char* cursor = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it, so an old value would make a
        // good number look bad.
        errno = 0;
        values[i] = std::strtod(cursor, &end);
        // strtod skips leading blanks by itself, so a space or tab before a number has to be
        // refused here. An unmoved `end` means there was no number at all.
        if (end == cursor || errno == ERANGE || *cursor == ' ' || *cursor == '\t') {
            return false;
        }
        // "20,10,0" passes; "20,10" fails at the second number, which ends the string where a
        // comma is required, and a fourth value fails at the third.
        if (i < 2 ? *end != ',' : *end != '\0') {
            return false;
        }
        cursor = end + 1;
    }
    const ViewRotation rotation{values[0], values[1], values[2]};
    if (!ViewRotationProblem(rotation).empty()) {
        return false;
    }
    *rotationOut = rotation;
    return true;
}

std::string ViewRotationProblem(const ViewRotation& rotation) {
    const double values[3] = {rotation.yaw, rotation.pitch, rotation.roll};
    const char* const names[3] = {"yaw", "pitch", "roll"};
    for (int i = 0; i < 3; ++i) {
        // The finite test is needed for NaN, which compares false with any limit and would
        // otherwise pass.
        if (!std::isfinite(values[i]) || std::fabs(values[i]) > 360.0) {
            return std::string("the ") + names[i] + " of " + std::to_string(values[i]) +
                   " is not an angle from -360 to 360 degrees";
        }
    }
    return "";
}

Eigen::Matrix3d ViewRotationMatrix(const ViewRotation& rotation) {
    const Eigen::Matrix3d yaw = Eigen::AngleAxisd(Radians(rotation.yaw), Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Matrix3d pitch =
        Eigen::AngleAxisd(Radians(rotation.pitch), Eigen::Vector3d::UnitX()).toRotationMatrix();
    const Eigen::Matrix3d roll = Eigen::AngleAxisd(Radians(rotation.roll), Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Applied to a column vector, the rightmost factor acts first: roll, then pitch, then yaw.
    // Changing the order gives a different view.
    return yaw * pitch * roll;
}

void TurnOrientation(double orientation[3], const ViewRotation& rotation) {
    if (rotation.IsZero()) {
        return;
    }
    const Eigen::Vector3d vector(orientation[0], orientation[1], orientation[2]);
    // The turn is on the right, so it acts on the output direction before the camera's own
    // orientation does.
    const Eigen::Matrix3d turned = RotationOfAngleAxis(vector) * ViewRotationMatrix(rotation);
    const Eigen::AngleAxisd angleAxis(turned);
    // Axis times angle in radians packs the rotation back into three numbers, the form the vector
    // had on entry.
    const Eigen::Vector3d result = angleAxis.angle() * angleAxis.axis();
    for (int i = 0; i < 3; ++i) {
        orientation[i] = result(i);
    }
}

}  // namespace nuvrel::engine
