// Camera records from the file's values; see camera_scaling.h.
#include "calibration/camera_scaling.h"

#include "calibration/calibration_reader.h"

namespace nuvrel {

// Fills both records from v without checks of its own, so both calibrated sizes must be nonzero:
// they are the divisors.
void ScaleCameraRecords(const double* v, int sizeX, int sizeY, int imageWidth, int imageHeight, CameraModel& model,
                        CameraDistort& distort) {
    const double x = static_cast<double>(sizeX);
    const double y = static_cast<double>(sizeY);
    const double w = static_cast<double>(imageWidth);
    const double h = static_cast<double>(imageHeight);
    // A focal length of 800 at calibrated height 1000 becomes 500 * 800 / 1000 = 400 for a 500-row
    // image.
    model.fx = (h * v[kFocalLengthIndex]) / y;
    model.fy = model.fx;
    model.cx = (w * v[kPrincipalPointIndex]) / x;
    model.cy = (h * v[kPrincipalPointIndex + 1]) / y;
    // Keeps the calibrated size, not the image size used for scaling above.
    model.size_x = sizeX;
    model.size_y = sizeY;
    // Copied unscaled: the radial terms multiply powers of the angle, not pixels.
    distort.k1 = v[kRadialIndex];
    distort.k2 = v[kRadialIndex + 1];
    distort.k3 = v[kRadialIndex + 2];
    distort.p1 = v[kTangentialIndex];
    distort.p2 = v[kTangentialIndex + 1];
    distort.orientation[0] = v[kOrientationIndex];
    distort.orientation[1] = v[kOrientationIndex + 1];
    distort.orientation[2] = v[kOrientationIndex + 2];
}

}  // namespace nuvrel
