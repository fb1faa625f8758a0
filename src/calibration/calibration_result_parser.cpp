// CalibrationResultParser: the exported face of the calibration reader.
//
// All three operations run the one reader of calibration_reader.cpp and keep only its decision,
// as 1 or 0; they log nothing and explain nothing. ParseCameras and ParseImu read the whole file too, with storage of
// their own for the values they do not return.
#include "calibration/calibration_reader.h"
#include "nuvrel.h"

int CalibrationResultParser::Parse(char const* path, int* size, double* left, double* right, double* imuOrientation,
                                   double* imuTimeOffset) {
    const nuvrel::CalibrationTargets targets{size, left, right, imuOrientation, imuTimeOffset};
    return nuvrel::ReadCalibration(path, targets).accepted ? 1 : 0;
}

int CalibrationResultParser::ParseCameras(char const* path, int* size, double* left, double* right) {
    double imuOrientation[nuvrel::kImuOrientationCount];
    double imuTimeOffset;
    return Parse(path, size, left, right, imuOrientation, &imuTimeOffset);
}

int CalibrationResultParser::ParseImu(char const* path, double* imuOrientation, double* imuTimeOffset) {
    int size[2];
    double left[nuvrel::kCameraValueCount];
    double right[nuvrel::kCameraValueCount];
    return Parse(path, size, left, right, imuOrientation, imuTimeOffset);
}
