// The geometry warnings of calibration_warnings.h, from the values: a camera key that is absent
// (it reads 0), and values implausible for a fisheye stereo rig, with thresholds derived from the
// lens model (equidistant fisheye, r = f theta_d(theta), in pixels of the calibrated image X x Y):
//
//   value                        warns when                                   why
//   principal point              outside 0..X, 0..Y                           the axis misses the image
//                                more than X/10 (Y/10) from the centre        one side then reaches at most 2/3
//                                                                             as far as the other
//   focal length f               half diagonal / f < 45 degrees               the image corners see less than
//                                                                             45 degrees off axis: no fisheye
//                                half shorter side / f > 150 degrees          no lens sees that far; f is in
//                                                                             other units or another size
//   pixel aspect ratio a         |a - 1| > 0.01                               set-up takes square pixels: the
//                                                                             output is stretched by a - 1
//   radial polynomial            folds before the view's largest angle        the output repeats itself
//                                (90 degrees plus the view's tilt)            beyond the fold
//   orientation                  a turn above 30 degrees                      rigs are built level; degrees
//                                                                             written where radians belong
//   the two eyes: f              differ by more than 5 % of their mean        one lens model, one sensor:
//                 principal pt   differ by more than X/20 (Y/20)              tolerances are a few percent
//                 orientations   differ by more than 10 degrees               the eyes look the same way
//   baseline (right - left       below 1 mm or above 0.3 m                    positions are metres; a stereo
//   position)                    x <= 0, or more than 30 degrees off x        pair sits side by side, right
//                                                                             eye to the right
//
// Orientations become rotations as set-up makes them: Eigen's angle-axis rotation about the
// vector's direction by its length, none for a zero vector.
#include "calibration/calibration_warnings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <Eigen/Geometry>

#include "calibration/calibration_warnings_parts.h"

namespace nuvrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// The thresholds of the table above.
constexpr double kCentreShare = 0.10;          // principal point from the image centre, of the size
constexpr double kLongestFocalReach = 45.0;    // degrees the half diagonal must reach at least
constexpr double kShortestFocalReach = 150.0;  // degrees the half shorter side may reach at most
constexpr double kAspectTolerance = 0.01;
constexpr double kLargestTurn = 30.0;          // degrees, one eye
constexpr double kEyeFocalShare = 0.05;        // of the mean focal length
constexpr double kEyeCentreShare = 0.05;       // of the size
constexpr double kLargestRelativeTurn = 10.0;  // degrees between the eyes
constexpr double kShortestBaseline = 0.001;    // metres
constexpr double kLongestBaseline = 0.3;       // metres
constexpr double kLargestBaselineTilt = 30.0;  // degrees off the x axis

Eigen::Vector3d AngleAxisVector(const double* v) {
    return Eigen::Vector3d(v[0], v[1], v[2]);
}

Eigen::Matrix3d RotationOf(const double* v) {
    const Eigen::Vector3d w = AngleAxisVector(v);
    const double angle = w.norm();
    if (angle == 0.0) {
        return Eigen::Matrix3d::Identity();
    }
    return Eigen::AngleAxisd(angle, w.normalized()).toRotationMatrix();
}

double TurnDegrees(const double* v) {
    return AngleAxisVector(v).norm() / kDegree;
}

// The angle of the rotation that takes one eye's orientation to the other's.
double RelativeTurnDegrees(const double* a, const double* b) {
    return Eigen::AngleAxisd(RotationOf(b) * RotationOf(a).transpose()).angle() / kDegree;
}

// One camera section in effect (the last of its kind) with the line that set each key.
struct Eye {
    const SectionReading* section = nullptr;
    const double* v = nullptr;
    const SectionLine* lines[kCameraKeyCount] = {};

    bool Has(int key) const { return lines[key] != nullptr; }
    const SectionLine& Line(int key) const { return *lines[key]; }
    const char* Name() const { return SectionHeader(section->section); }
};

Eye EyeOf(const CalibrationReading& reading, CalibrationSection which, const double* values) {
    Eye eye;
    for (const SectionReading& section : reading.sections) {
        if (section.section == which) eye.section = &section;
    }
    eye.v = values;
    if (eye.section != nullptr) {
        for (const SectionLine& line : eye.section->lines) {
            if (line.key >= 0) eye.lines[line.key] = &line;
        }
    }
    return eye;
}

std::string Point(double x, double y) {
    return "(" + WarningNumber(x) + ", " + WarningNumber(y) + ")";
}

void WarnMissingKeys(const Eye& eye, WarningList* out) {
    for (int key = 0; key < kCameraKeyCount; ++key) {
        if (!eye.Has(key)) {
            const int fields = FieldCount(kCameraKeys[key].format);
            out->Add(eye.section->headerLine, eye.Name(),
                     "section " + std::string(eye.Name()) + " has no " + kCameraKeys[key].key + " line; set-up reads " +
                         (fields == 1 ? "0" : fields == 2 ? "0, 0" : "0, 0, 0"));
        }
    }
}

void WarnEye(const Eye& eye, const int* size, WarningList* out) {
    const double x = size[0];
    const double y = size[1];
    const double* v = eye.v;
    if (eye.Has(kPrincipalPoint)) {
        const double cx = v[kPrincipalPointIndex];
        const double cy = v[kPrincipalPointIndex + 1];
        if (cx < 0.0 || cx > x || cy < 0.0 || cy > y) {
            out->Add(eye.Line(kPrincipalPoint), "principal_point: " + Point(cx, cy) + " lies outside the " +
                                                    WarningNumber(x) + " x " + WarningNumber(y) + " image");
        } else if (std::fabs(cx - x / 2) > kCentreShare * x || std::fabs(cy - y / 2) > kCentreShare * y) {
            out->Add(eye.Line(kPrincipalPoint),
                     "principal_point: " + Point(cx, cy) + " lies " + WarningNumber(cx - x / 2) + ", " +
                         WarningNumber(cy - y / 2) + " pixels from the image centre " + Point(x / 2, y / 2) +
                         ", more than a tenth of the image's size: the view reaches much less far on one side");
        }
    }
    const double f = v[kFocalLengthIndex];
    const double diagonalReach = std::hypot(x, y) / 2 / f / kDegree;
    const double shortReach = std::min(x, y) / 2 / f / kDegree;
    if (diagonalReach < kLongestFocalReach) {
        out->Add(eye.Line(kFocalLength), "focal_length: " + WarningNumber(f) + " is long for a fisheye image of " +
                                             WarningNumber(x) + " x " + WarningNumber(y) + ": its corners lie only " +
                                             WarningNumber(diagonalReach, "%.1f") +
                                             " degrees off axis (below 45), a lens that sees little of the 180-degree "
                                             "view");
    } else if (shortReach > kShortestFocalReach) {
        out->Add(eye.Line(kFocalLength),
                 "focal_length: " + WarningNumber(f) + " is short for an image of " + WarningNumber(x) + " x " +
                     WarningNumber(y) + ": the edges of its shorter side would lie " +
                     WarningNumber(shortReach, "%.0f") +
                     " degrees off axis (above 150), farther than any lens sees; is it in other units or for another "
                     "image size?");
    }
    if (eye.Has(kPixelAspectRatio) && !(std::fabs(v[kPixelAspectRatioIndex] - 1.0) <= kAspectTolerance)) {
        out->Add(eye.Line(kPixelAspectRatio),
                 "pixel_aspect_ratio: " + WarningNumber(v[kPixelAspectRatioIndex]) +
                     " is far from 1; set-up does not use it (it takes square pixels), so the output is stretched by "
                     "that ratio");
    }
    if (eye.Has(kRadialDistortion)) {
        const double fold = FoldAngle(v[kRadialIndex], v[kRadialIndex + 1], v[kRadialIndex + 2]);
        const double reach = LargestViewAngle(&v[kOrientationIndex]);
        if (fold >= 0.0 && fold < reach) {
            out->Add(eye.Line(kRadialDistortion),
                     "radial_distortion: the lens model folds back at " + WarningNumber(fold / kDegree, "%.1f") +
                         " degrees off axis, inside the view (which reaches " + WarningNumber(reach / kDegree, "%.1f") +
                         " degrees): beyond the fold the output repeats itself");
        }
    }
    if (eye.Has(kOrientation) && TurnDegrees(&v[kOrientationIndex]) > kLargestTurn) {
        out->Add(eye.Line(kOrientation), "orientation: turns the " + std::string(eye.Name()) + " view by " +
                                             WarningNumber(TurnDegrees(&v[kOrientationIndex]), "%.1f") +
                                             " degrees (above 30); the values are radians, an eye is normally turned "
                                             "by a few degrees at most");
    }
}

void WarnPair(const Eye& left, const Eye& right, const int* size, WarningList* out) {
    const double* l = left.v;
    const double* r = right.v;
    const double mean = (l[kFocalLengthIndex] + r[kFocalLengthIndex]) / 2;
    if (std::fabs(l[kFocalLengthIndex] - r[kFocalLengthIndex]) > kEyeFocalShare * mean) {
        out->Add(right.Line(kFocalLength),
                 "focal_length: " + WarningNumber(r[kFocalLengthIndex]) + " differs from [Left]'s " +
                     WarningNumber(l[kFocalLengthIndex]) + " by " +
                     WarningNumber(100.0 * std::fabs(l[kFocalLengthIndex] - r[kFocalLengthIndex]) / mean, "%.1f") +
                     " % (more than 5 %): the eyes share one lens model");
    }
    if (left.Has(kPrincipalPoint) && right.Has(kPrincipalPoint) &&
        (std::fabs(l[kPrincipalPointIndex] - r[kPrincipalPointIndex]) > kEyeCentreShare * size[0] ||
         std::fabs(l[kPrincipalPointIndex + 1] - r[kPrincipalPointIndex + 1]) > kEyeCentreShare * size[1])) {
        out->Add(right.Line(kPrincipalPoint),
                 "principal_point: " + Point(r[kPrincipalPointIndex], r[kPrincipalPointIndex + 1]) + " lies " +
                     WarningNumber(r[kPrincipalPointIndex] - l[kPrincipalPointIndex]) + ", " +
                     WarningNumber(r[kPrincipalPointIndex + 1] - l[kPrincipalPointIndex + 1]) +
                     " pixels from [Left]'s " + Point(l[kPrincipalPointIndex], l[kPrincipalPointIndex + 1]) +
                     ", more than a twentieth of the image's size");
    }
    if (left.Has(kOrientation) && right.Has(kOrientation)) {
        const double turn = RelativeTurnDegrees(&l[kOrientationIndex], &r[kOrientationIndex]);
        if (turn > kLargestRelativeTurn) {
            out->Add(right.Line(kOrientation),
                     "orientation: the [Right] view is turned " + WarningNumber(turn, "%.1f") +
                         " degrees from the [Left] one (above 10); the eyes of a stereo pair look the same way");
        }
    }
    if (left.Has(kPosition) && right.Has(kPosition)) {
        const double d[3] = {r[kPositionIndex] - l[kPositionIndex], r[kPositionIndex + 1] - l[kPositionIndex + 1],
                             r[kPositionIndex + 2] - l[kPositionIndex + 2]};
        const double baseline = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const SectionLine& line = right.Line(kPosition);
        if (!(baseline >= kShortestBaseline)) {
            out->Add(line, "position: the eyes are " + WarningNumber(baseline * 1000.0, "%.2f") +
                               " mm apart (below 1 mm); a stereo pair needs its baseline, the [Right] position "
                               "minus the [Left] one, in metres");
        } else if (baseline > kLongestBaseline) {
            out->Add(line, "position: the eyes are " + WarningNumber(baseline) +
                               " m apart (above 0.3 m); positions are in metres and a stereo rig's baseline is a "
                               "few centimetres");
        } else if (d[0] <= 0.0) {
            out->Add(line, "position: the [Right] eye sits " + WarningNumber(-d[0] * 1000.0, "%.1f") +
                               " mm to the left of the [Left] one; are the eyes swapped?");
        } else if (d[0] < std::cos(kLargestBaselineTilt * kDegree) * baseline) {
            out->Add(line, "position: the baseline points " +
                               WarningNumber(std::acos(d[0] / baseline) / kDegree, "%.1f") +
                               " degrees away from the x axis (above 30); the eyes of a stereo pair sit side by side");
        }
    }
}

}  // namespace

void WarnAboutValues(const CalibrationReading& reading, const CalibrationValues& values, WarningList* out) {
    const Eye left = EyeOf(reading, CalibrationSection::kLeft, values.left);
    const Eye right = EyeOf(reading, CalibrationSection::kRight, values.right);
    WarnMissingKeys(left, out);
    WarnMissingKeys(right, out);
    WarnEye(left, values.size, out);
    WarnEye(right, values.size, out);
    WarnPair(left, right, values.size, out);
}

double FoldAngle(double k1, double k2, double k3) {
    // The derivative 1 + 3 k1 t^2 + 5 k2 t^4 + 7 k3 t^6, searched in steps of a hundredth of a
    // degree for its first zero, then bisected.
    auto slope = [&](double t) {
        const double t2 = t * t;
        return 1.0 + t2 * (3.0 * k1 + t2 * (5.0 * k2 + t2 * 7.0 * k3));
    };
    const double step = kDegree / 100.0;
    for (double t = step; t <= kPi + step / 2; t += step) {
        if (slope(t) <= 0.0) {
            double low = t - step;
            double high = t;
            for (int i = 0; i < 40; ++i) {
                const double middle = (low + high) / 2;
                (slope(middle) <= 0.0 ? high : low) = middle;
            }
            return high;
        }
    }
    return -1.0;
}

double LargestViewAngle(const double* orientation) {
    // The view is the half-sphere z >= 0 turned by R; its farthest direction from the axis lies 90
    // degrees beyond the direction R^T z, whose angle from z has the cosine R(2,2).
    const Eigen::Matrix3d r = RotationOf(orientation);
    return kPi / 2 + std::acos(std::max(-1.0, std::min(1.0, r(2, 2))));
}

}  // namespace nuvrel
