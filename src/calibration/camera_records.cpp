// nuvrel_read_param: one CameraModel and CameraDistort per eye from the calibration file, with the
// intrinsics scaled from the calibrated size to the run-time eye image (calibration/
// camera_scaling.h). A successful parse guarantees X, Y >= 1 and equal [Left] and [Right] sizes,
// so the right eye takes the [Left] size and nothing divides by zero. On failure no record is
// touched.
#include "calibration/calibration_reader.h"
#include "calibration/camera_scaling.h"
#include "nuvrel.h"

int nuvrel_read_param(char const* path, CameraModel& leftModel, CameraDistort& leftDistort, CameraModel& rightModel,
                      CameraDistort& rightDistort, int imageWidth, int imageHeight) {
    int size[2];
    double left[nuvrel::kCameraValueCount];
    double right[nuvrel::kCameraValueCount];
    if (CalibrationResultParser::ParseCameras(path, size, left, right) != 1) {
        return -1;
    }
    nuvrel::ScaleCameraRecords(left, size[0], size[1], imageWidth, imageHeight, leftModel, leftDistort);
    nuvrel::ScaleCameraRecords(right, size[0], size[1], imageWidth, imageHeight, rightModel, rightDistort);
    return 0;
}
