// What the tool says about a calibration file: the verdict of the calibration explanation and its
// warnings in the lines the tool prints, and the picture
// of what the lens gives at a frame size (the coverage itself is the stereo layer's, eye_coverage.h).
#ifndef NUVREL_TOOL_CALIBRATION_REPORT_H
#define NUVREL_TOOL_CALIBRATION_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings.h"
#include "nuvrel.h"
#include "stereo/eye_coverage.h"
#include "stereo/vertical_disparity.h"

namespace nuvrel::tool {

// The explanation of a verdict that rejects the file at path (see CalibrationAccepted).
std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict);

// Whether `nuvrel dewarp` sets up from the calibration at path, read once into *rig. False, with
// the reason on standard error, when the file cannot be opened (worded as every face words it), is
// rejected ("calibration rejected" and "FILE:LINE: reason" with the line itself), or draws any
// warning under strict. The warnings `nuvrel check` gives are otherwise shown once on standard
// error, unless quiet.
bool CalibrationTaken(const std::string& path, bool quiet, bool strict, stereo::RigCalibration* rig);

// "warning: FILE:LINE: message" and the line, as PointAtLine (calibration_explanation.h) shows it.
std::string ShowWarning(const std::string& path, const CalibrationWarning& warning);

// The coverage of an eye's view lives in the stereo layer; the tool prints and draws it.
using stereo::CoverageOf;
using stereo::EyeCoverage;

// The vertical disparity between the eyes' views lives in the stereo layer; the tool prints it.
using stereo::DisparitySpot;
using stereo::DisparityTable;

// Both eyes' coverage side by side: inside the image green, outside red, folded amber, with lines
// every 30 degrees of the view. False with *error set when the file cannot be written.
bool WriteCoveragePng(const std::string& path, const EyeCoverage& left, const EyeCoverage& right, std::string* error);

}  // namespace nuvrel::tool

#endif
