// What motion data must be before a stabilised job starts, checked on the samples as read:
//   - times that rise: a time equal to the one before it, or below it, is refused;
//   - a gap longer than kLongestGap between samples inside the video's time is refused; a shorter
//     gap well beyond the data's own interval is bridged (the angular velocity taken as changing
//     evenly across it) and noted;
//   - the video's frames within the data: samples must reach the first and last frame (on the
//     video's time line, with the [IMU] time offset) to within kLongestGap, which is bridged by
//     holding the nearest sample and noted; data with no samples over the video's time is refused.
// Values that are not finite are refused by the readers, line by line.
#ifndef NUVREL_MOTION_MOTION_CHECK_H
#define NUVREL_MOTION_MOTION_CHECK_H

#include <vector>

#include "motion/imu_mounting.h"
#include "motion/motion_data.h"

namespace nuvrel::motion {

inline constexpr double kLongestGap = 0.1;  // seconds

// The samples the camera's path comes from: the gyro's, or a CAMM track's orientations where it
// has no gyro packets.
const std::vector<MotionSample>& PathSamples(const MotionData& data);

// Checks the path's samples (and the acceleration samples' order) against the video's first and
// last frame times (video time line, seconds). Notes go to data->notes. False with *problem.
bool CheckMotion(MotionData* data, const ImuMounting& mounting, double firstFrame, double lastFrame,
                 MotionProblem* problem);

}  // namespace nuvrel::motion

#endif
