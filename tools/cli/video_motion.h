// What a video file says for its stabilisation, in terms free of FFmpeg's headers: when its frames
// are shown, and the camera motion of its CAMM track (a data stream tagged camm).
//
// Times are on the file's own time line (seconds, the container's timestamps as they are), the
// one a CAMM track's packets are on. The frames' times are their packets' presentation times in
// order, without decoding; packets the container marks to be discarded (before an edit list's
// start) are no frames.
#ifndef NUVREL_TOOL_VIDEO_MOTION_H
#define NUVREL_TOOL_VIDEO_MOTION_H

#include <string>
#include <vector>

#include "motion/motion_data.h"

namespace nuvrel::tool {

struct VideoMotionScan {
    std::vector<double> frameTimes;  // seconds, in presentation order
    double fileStart = 0.0;          // the file's own start (its first timestamp of any stream), seconds
    bool hasCamm = false;
    motion::MotionData camm;  // with readCamm and a CAMM track
};

// False with *error when the file cannot be read as a video, or with *problem (and *error empty)
// when its CAMM track holds a packet that cannot be read.
bool ScanVideoMotion(const std::string& path, bool readCamm, VideoMotionScan* scan, motion::MotionProblem* problem,
                     std::string* error);

}  // namespace nuvrel::tool

#endif
