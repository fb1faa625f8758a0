// What one eye's 180 x 180 degree view gets from its lens at the size set-up built its tables for:
// which view pixels see the inside of the fisheye image, which lie beyond the lens's fold (where
// the radial polynomial stops increasing and the image repeats itself), how far the image reaches
// from the view's centre, and how many source pixels a degree of the view spans.
//
// Read from one eye's tables and the camera record they were built from; nothing is kept. The
// tool's `check --size` prints it and draws it, the Python module returns it. FrameCoverage builds
// the tables itself, as a dewarper's plan builds them.
#ifndef NUVREL_STEREO_EYE_COVERAGE_H
#define NUVREL_STEREO_EYE_COVERAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "stereo/stereo_dewarper.h"

namespace nuvrel::stereo {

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
// The same for tables of another size than their source (an output eye size of its own).
EyeCoverage CoverageOf(const int* xTable, const int* yTable, int width, int height, int sourceWidth,
                       int sourceHeight, const CameraModel& model, const CameraDistort& distort);

// Both eyes' coverage for side-by-side frames of frameWidth x frameHeight with the view options
// (the rotation turns the views; the swap only exchanges which half each eye's view comes from, so
// the left eye's coverage stays the left camera's). The file must have been accepted; false with
// *error when the size cannot be dewarped, a view option cannot be used, or the records or tables
// cannot be had.
bool FrameCoverage(const std::string& calibration, int frameWidth, int frameHeight, const DewarpOptions& options,
                   EyeCoverage* left, EyeCoverage* right, std::string* error);
// The same from a file already read; the coverage is of the output eyes (options.eyeSize).
bool FrameCoverage(const RigCalibration& rig, int frameWidth, int frameHeight, const DewarpOptions& options,
                   EyeCoverage* left, EyeCoverage* right, std::string* error);

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_EYE_COVERAGE_H
