// What the tool says about a calibration file: the verdict of the calibration explanation and its
// warnings in the lines the tool prints, and what the lens gives at a frame size (coverage).
#ifndef NUVREL_TOOL_CALIBRATION_REPORT_H
#define NUVREL_TOOL_CALIBRATION_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings.h"
#include "nuvrel.h"

namespace nuvrel::tool {

// The explanation of a verdict that rejects the file at path (see CalibrationAccepted).
std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict);

// True when the file is accepted. Otherwise *explanation says where and why, in lines ready to
// print: "FILE:LINE: reason" followed by the line itself, or the reason alone when no one line
// is at fault (a missing section, a file that cannot be opened).
bool CalibrationAccepted(const std::string& path, std::string* explanation);

// "warning: FILE:LINE: message" and the line, as PointAtLine (calibration_explanation.h) shows it.
std::string ShowWarning(const std::string& path, const CalibrationWarning& warning);

// What one eye's 180 x 180 degree view gets from its lens at the size set-up built its tables for.
struct EyeCoverage {
    enum Kind : std::uint8_t { kInside, kOutside, kFolded };

    int width = 0;   // of the view (the eye image)
    int height = 0;
    double insideShare = 0.0;  // of the view's pixels whose source point lies inside the image (from the tables)
    double foldedShare = 0.0;  // of the view's pixels inside the image but beyond the lens's fold
    // Degrees from the view's centre along its middle row and column to the last pixel inside the
    // image, walking outwards from the centre; 0 when the centre itself is outside.
    double reachLeft = 0.0;
    double reachRight = 0.0;
    double reachUp = 0.0;
    double reachDown = 0.0;
    double foldDegrees = -1.0;  // off-axis angle where the radial polynomial stops increasing; < 0: none
    double viewDegrees = 0.0;   // the largest off-axis angle of the view (90 plus its tilt)
    // Source pixels per degree off axis, radially, on the axis and 90 degrees off it.
    double lensPixelsPerDegreeAtAxis = 0.0;
    double lensPixelsPerDegreeAt90 = 0.0;
    std::vector<std::uint8_t> kinds;  // per view pixel, row-major
};

// From one eye's tables (width x height entries, as set-up builds them) and its camera records.
EyeCoverage CoverageOf(const int* xTable, const int* yTable, int width, int height, const CameraModel& model,
                       const CameraDistort& distort);

// The vertical disparity between the eyes' views at a point `distance` metres from the rig, seen
// `across` degrees right of the view's centre and `down` degrees below it: the left view's row
// minus the right view's row, in rows of a view `height` rows high. The two views take out each
// eye's orientation, so only the eyes' positions (metres) part them.
double VerticalDisparity(const double* leftPosition, const double* rightPosition, double across, double down,
                         double distance, int height);

// Both eyes' coverage side by side: inside the image green, outside red, folded amber, with lines
// every 30 degrees of the view. False with *error set when the file cannot be written.
bool WriteCoveragePng(const std::string& path, const EyeCoverage& left, const EyeCoverage& right, std::string* error);

}  // namespace nuvrel::tool

#endif
