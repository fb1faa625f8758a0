// Camera records from the file's values; see camera_scaling.h.
#include "calibration/camera_scaling.h"

#include "calibration/calibration_reader.h"

namespace nuvrel {

void ScaleCameraRecords(const double* v, int sizeX, int sizeY, int imageWidth, int imageHeight, CameraModel& model,
                        CameraDistort& distort) {
    const double x = static_cast<double>(sizeX);
    const double y = static_cast<double>(sizeY);
    const double w = static_cast<double>(imageWidth);
    const double h = static_cast<double>(imageHeight);
    model.fx = (h * v[0]) / y;
    model.fy = model.fx;
    model.cx = (w * v[1]) / x;
    model.cy = (h * v[2]) / y;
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

}  // namespace nuvrel
