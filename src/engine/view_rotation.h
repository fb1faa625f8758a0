// Re-aiming the view: one turn for both eyes, applied to the camera records before the tables are
// built, so that frames cost nothing more.
//
// Angles in degrees, named as a head turns: yaw to the right, pitch up, roll clockwise as the
// viewer sees it. With the camera frame x right, y down, z forward and R_a(t) the right-handed
// rotation by t about axis a, the output view's direction d is looked up in the calibrated
// (orientation-free) view at R_y(yaw) R_x(pitch) R_z(roll) d. So with yaw 20 a point straight ahead
// appears 20 degrees left of the output's centre, with pitch 10 it appears 10 degrees below it,
// and with roll 10 a point on the horizon to the right moves up.
//
// The table builder looks a direction up in the camera at R d, R the camera's orientation, so the
// turned view's tables are those of orientation R V with V the matrix above.
#ifndef NUVREL_ENGINE_VIEW_ROTATION_H
#define NUVREL_ENGINE_VIEW_ROTATION_H

#include <string>

#include <Eigen/Core>

namespace nuvrel::engine {

struct ViewRotation {
    double yaw = 0.0;    // degrees
    double pitch = 0.0;  // degrees
    double roll = 0.0;   // degrees

    bool IsZero() const { return yaw == 0.0 && pitch == 0.0 && roll == 0.0; }
    bool operator==(const ViewRotation& o) const { return yaw == o.yaw && pitch == o.pitch && roll == o.roll; }
};

// "YAW,PITCH,ROLL" in degrees, each finite and within -360 .. 360.
bool ParseViewRotation(const std::string& text, ViewRotation* rotationOut);
// Why a rotation cannot be used ("" when it can): a value that is not finite or beyond a full turn.
std::string ViewRotationProblem(const ViewRotation& rotation);

// V = R_y(yaw) R_x(pitch) R_z(roll).
Eigen::Matrix3d ViewRotationMatrix(const ViewRotation& rotation);

// The angle-axis orientation of a camera whose view is also turned: the vector of R V, with R the
// matrix of `orientation`. A zero rotation leaves the vector as it is, bit for bit.
void TurnOrientation(double orientation[3], const ViewRotation& rotation);

}  // namespace nuvrel::engine

#endif  // NUVREL_ENGINE_VIEW_ROTATION_H
