// nuvrel_read_param: one CameraModel and CameraDistort per eye from the calibration
// file, with the intrinsics scaled from the calibrated size to the run-time eye image.
//
// Both focal lengths use the vertical ratio H / Y (the file gives one focal length), cx the
// horizontal ratio W / X and cy the vertical one; each is formed as product first, then quotient,
// in double. A successful parse guarantees X, Y >= 1 and equal [Left] and [Right] sizes, so the
// right eye takes the [Left] size and nothing divides by zero. On failure no record is touched.
#include "calibration/calibration_reader.h"
#include "nuvrel.h"

namespace {

void FillRecords(const double* v, int sizeX, int sizeY, double imageWidth, double imageHeight, CameraModel& model,
                 CameraDistort& distort) {
    const double x = static_cast<double>(sizeX);
    const double y = static_cast<double>(sizeY);
    model.fx = (imageHeight * v[0]) / y;
    model.fy = model.fx;
    model.cx = (imageWidth * v[1]) / x;
    model.cy = (imageHeight * v[2]) / y;
    model.size_x = sizeX;
    model.size_y = sizeY;
    distort.k1 = v[4];
    distort.k2 = v[5];
    distort.k3 = v[6];
    distort.p1 = v[7];
    distort.p2 = v[8];
    distort.orientation[0] = v[12];
    distort.orientation[1] = v[13];
    distort.orientation[2] = v[14];
}

}  // namespace

int nuvrel_read_param(char const* path, CameraModel& leftModel, CameraDistort& leftDistort, CameraModel& rightModel,
                      CameraDistort& rightDistort, int imageWidth, int imageHeight) {
    int size[2];
    double left[nuvrel::kCameraValueCount];
    double right[nuvrel::kCameraValueCount];
    if (CalibrationResultParser::ParseCameras(path, size, left, right) != 1) {
        return -1;
    }
    const double w = static_cast<double>(imageWidth);
    const double h = static_cast<double>(imageHeight);
    FillRecords(left, size[0], size[1], w, h, leftModel, leftDistort);
    FillRecords(right, size[0], size[1], w, h, rightModel, rightDistort);
    return 0;
}
