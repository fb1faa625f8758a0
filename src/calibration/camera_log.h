// The two log lines of a set-up: each camera's calibrated size and its intrinsics at the run-time
// eye size (fy is not shown), left first. The library's set-up writes them, and so does every
// dewarper's set-up, so that a host's log reads the same whichever runs.
#ifndef NUVREL_CALIBRATION_CAMERA_LOG_H
#define NUVREL_CALIBRATION_CAMERA_LOG_H

#include "nuvrel.h"
#include "platform/log.h"

namespace nuvrel {

inline void LogCameraLines(const CameraModel& left, const CameraModel& right) {
    LogInfo("left camera: size_x: %d, size_y: %d, fx: %lf, cx: %lf, cy: %lf\n", left.size_x, left.size_y, left.fx,
            left.cx, left.cy);
    LogInfo("right camera: size_x: %d, size_y: %d, fx: %lf, cx: %lf, cy: %lf\n", right.size_x, right.size_y, right.fx,
            right.cx, right.cy);
}

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CAMERA_LOG_H
