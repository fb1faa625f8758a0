// The two eyes' orientations from the stereo extrinsics x1 = R x0 + T.
//
// The library turns an output direction d into the camera frame as c = M d, M = AngleAxisToMatrix
// of the eye's orientation. For a point far away (T negligible) seen along d in both output views,
// c0 = M_left d and c1 = R c0 = M_right d for every d, so
//     M_right = R M_left.
// Any M_left satisfies this; the split chosen here is the one of OpenCV's stereo rectification:
// each eye turns half the stereo rotation toward the other, r_half = rotation by -angle/2 about
// R's axis (M_left = r_half W^T, M_right = r_half^T W^T, and r_half^T = R r_half since both are
// rotations about one axis), then both turn by the same W, the smallest rotation that lays the
// baseline along the output's x axis so that the two views are level: rows of one eye are the
// rows of the other. In the left output frame the right camera's centre is
//     M_left^T (-R^T T) = -W r_half^T R^T T = -W (r_half T),
// and W maps t = r_half T onto (-|t|, 0, 0), so the right eye sits at (|T|, 0, 0): the baseline.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A side-by-side rig's baseline is near its cameras' x axis; beyond 45 degrees "left" and "right"
// have no meaning, and levelling would turn the views on their side.
constexpr double kMaxLevelTurn = kPi / 4;

// How far from a rotation a read matrix may be: files carry 6 to 17 significant digits.
constexpr double kOrthonormalTolerance = 1e-5;

}  // namespace

void SwapEyes(SourceRig* rig) {
    std::swap(rig->cameras[0], rig->cameras[1]);
    std::swap(rig->names[0], rig->names[1]);
    const Eigen::Matrix3d back = rig->rotation.transpose();
    rig->translation = -(back * rig->translation);
    rig->rotation = back;
}

Eigen::Vector3d RotationVector(const Eigen::Matrix3d& rotation) {
    const Eigen::AngleAxisd angleAxis(rotation);
    return angleAxis.angle() == 0.0 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(angleAxis.axis() * angleAxis.angle());
}

bool ValidateExtrinsics(Eigen::Matrix3d* rotation, const Eigen::Vector3d& translation, const std::string& name,
                        std::string* error) {
    if (!rotation->allFinite() || !translation.allFinite()) {
        *error = name + ": a value is not a finite number";
        return false;
    }
    const double off = (rotation->transpose() * *rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    if (off > kOrthonormalTolerance || rotation->determinant() < 0.0) {
        *error = name + ": the rotation is not a rotation matrix (orthonormal with determinant 1)";
        return false;
    }
    // The nearest rotation, so that the digits a file drops do not skew the eyes' split.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(*rotation, Eigen::ComputeFullU | Eigen::ComputeFullV);
    *rotation = svd.matrixU() * svd.matrixV().transpose();
    if (!(translation.norm() > 0.0)) {
        *error = name + ": the translation between the cameras is zero";
        return false;
    }
    return true;
}

bool AlignRig(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation, RigAlignment* alignment,
              std::string* error) {
    const Eigen::AngleAxisd stereo(rotation);
    const Eigen::Matrix3d half = Eigen::AngleAxisd(-0.5 * stereo.angle(), stereo.axis()).toRotationMatrix();
    const Eigen::Vector3d t = half * translation;
    const double length = t.norm();
    if (t.x() >= 0.0) {
        *error = "the second camera is not to the right of the first (x1 = R x0 + T puts it on the left): "
                 "the first camera must be the left eye";
        return false;
    }
    const double levelTurn = std::acos(std::min(1.0, -t.x() / length));
    if (levelTurn > kMaxLevelTurn) {
        *error = "the baseline is " + std::to_string(levelTurn * 180 / kPi) +
                 " degrees off the cameras' x axis: not a side-by-side rig";
        return false;
    }
    // W: about t x (-1, 0, 0), by the angle between them.
    const Eigen::Vector3d axis = t.cross(Eigen::Vector3d(-1.0, 0.0, 0.0));
    Eigen::Matrix3d level = Eigen::Matrix3d::Identity();
    if (axis.norm() > 0.0) level = Eigen::AngleAxisd(levelTurn, axis.normalized()).toRotationMatrix();

    alignment->left = half * level.transpose();
    alignment->right = half.transpose() * level.transpose();
    alignment->baseline = translation.norm();
    alignment->halfTurn = 0.5 * stereo.angle();
    alignment->levelTurn = levelTurn;
    return true;
}

}  // namespace nuvrel::import
