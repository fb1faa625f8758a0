// The stabilisation of one video as nuvrel dewarp --stabilize and nuvrel check --motion make it:
// where the motion comes from, its checks, and each frame's turn.
//
// The motion is, in this order: the file given with --motion (a GCSV or CSV log, or a media file
// with a CAMM track), a .gcsv beside the video with the video's name (said on standard error), or
// the video's own CAMM track. The calibration's [IMU] section places it in the rig
// (motion/imu_mounting.h). Everything is read and checked before the job writes anything.
#ifndef NUVREL_TOOL_STABILISATION_JOB_H
#define NUVREL_TOOL_STABILISATION_JOB_H

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "arguments.h"
#include "calibration/calibration_reader.h"
#include "motion/imu_mounting.h"
#include "motion/motion_data.h"
#include "motion/stabilisation.h"

namespace nuvrel::tool {

struct MotionOptions {
    std::string motionFile;  // --motion, or "" to look beside the video and in it
    motion::SmoothingOptions smoothing;
    // The part of the video the job reads (--ss, -t, --to): from `cutStart` after the file's own
    // start, for `cutDuration` (microseconds, -1 for no limit). Only its frames are planned,
    // checked against the motion and smoothed; a log's time 0 stays the file's first frame.
    long long cutStart = 0;
    long long cutDuration = -1;
};

struct StabilisationPlan {
    motion::MotionData data;
    motion::ImuMounting mounting;
    std::vector<double> presentationTimes;  // each frame's of the job, on the video's time line (seconds)
    double videoZero = 0.0;                 // the file time of the video time line's 0
    std::unique_ptr<motion::OrientationPath> path;
    motion::FramePath frames;

    // The turn V of the frame presented at `fileTime` (the file's own time line, seconds): the
    // planned frame's at its time, and between planned frames the path at that time.
    Eigen::Matrix3d TurnAt(double fileTime) const;
};

// The options dewarp and check share: --motion FILE, --smooth SECONDS (default 1, 0 locks the
// view), --horizon. The table entries, and reading them into *options; false with a usage error.
inline const OptionSpec kMotionOption{"motion", true};
inline const OptionSpec kSmoothOption{"smooth", true};
inline const OptionSpec kHorizonOption{"horizon", false};
bool ReadMotionOptions(const Arguments& arguments, MotionOptions* options, std::string* error);

// Reads and checks the motion for `video` with the rig's calibration values (an accepted file's)
// and plans every frame's turn. Notes and where the motion came from go to standard error, each
// line starting with `prefix` ("nuvrel dewarp: "). False with the message in *error: the line and
// reason of bad data, or why no motion or gravity is there.
bool PlanStabilisation(const std::string& video, const CalibrationValues& calibration, const MotionOptions& options,
                       const std::string& prefix, StabilisationPlan* plan, std::string* error);

}  // namespace nuvrel::tool

#endif
