// Warnings about a calibration file that set-up accepts but that is probably not what its author
// meant: keys set-up does not know or skips, values it reads only in part, and values that are
// implausible for a fisheye stereo rig. Set-up's acceptance is not changed by any of them; the
// tool's `check` prints them (and refuses the file under --strict).
//
// Part of the calibration explanation: works from a CalibrationReading and the values read, with
// the standard library and Eigen only, no state. The reading warnings (from the lines) are in
// calibration_warnings_reading.cpp, the geometry warnings (from the values) in
// calibration_warnings_geometry.cpp; calibration_warnings_parts.h joins the two.
#ifndef NUVREL_CALIBRATION_CALIBRATION_WARNINGS_H
#define NUVREL_CALIBRATION_CALIBRATION_WARNINGS_H

#include <string>
#include <vector>

#include "calibration/calibration_reader.h"

namespace nuvrel {

struct CalibrationWarning {
    int line;              // 1-based; 0 when not tied to one line
    std::string lineText;  // that line as read; empty when line is 0
    std::string message;
};

// The warnings about an accepted file, in the order of the lines they name (file-wide ones
// last). `path` is the file that was read: lines after the point where reading stopped are looked
// at for sections that set-up never reads. Empty for a rejected reading.
std::vector<CalibrationWarning> WarnAbout(const CalibrationReading& reading, const CalibrationValues& values,
                                          const char* path);

// The lens model's fold: the smallest off-axis angle (radians, within 0 .. pi) at which the radial
// polynomial theta + k1 theta^3 + k2 theta^5 + k3 theta^7 stops increasing; beyond it two angles
// land on one image radius. A negative value when it increases all the way to pi.
double FoldAngle(double k1, double k2, double k3);

// The largest angle (radians) between the optical axis and a direction of the 180 x 180 degree
// view, for a camera whose view is turned by the angle-axis vector `orientation`: 90 degrees plus
// the tilt of the view's centre away from the axis.
double LargestViewAngle(const double* orientation);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CALIBRATION_WARNINGS_H
