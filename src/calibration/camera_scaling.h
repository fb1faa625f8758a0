// One camera's records from the calibration file's values, scaled to the image the library
// receives at run time: the arithmetic of nuvrel_read_param, for callers that read the file once.
//
// Both focal lengths use the vertical ratio H / Y (the file gives one focal length), cx the
// horizontal ratio W / X and cy the vertical one; each is formed as product first, then quotient,
// in double. X and Y are the file's calibrated size (at least 1 in an accepted file).
#ifndef NUVREL_CALIBRATION_CAMERA_SCALING_H
#define NUVREL_CALIBRATION_CAMERA_SCALING_H

#include "nuvrel.h"

namespace nuvrel {

// v: the camera's kCameraValueCount values; sizeX, sizeY: the [Left] section's size.
void ScaleCameraRecords(const double* v, int sizeX, int sizeY, int imageWidth, int imageHeight, CameraModel& model,
                        CameraDistort& distort);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CAMERA_SCALING_H
