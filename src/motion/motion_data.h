// Camera motion as recorded next to a video: the samples the stabilisation reads, whichever file
// they came from, and what is wrong with a file that cannot be used.
//
// A reader fills a MotionData with the samples as the file has them: times in seconds on the data's
// own time line, vectors in the inertial unit's frame (the calibration's [IMU] section says how that
// frame sits in the rig: imu_mounting.h). Every sample keeps the line of the log (or the packet of
// a CAMM track) it came from, so that a check made later can still point at it.
#ifndef NUVREL_MOTION_MOTION_DATA_H
#define NUVREL_MOTION_MOTION_DATA_H

#include <string>
#include <vector>

#include <Eigen/Core>

namespace nuvrel::motion {

struct MotionSample {
    double time = 0.0;  // seconds
    Eigen::Vector3d value = Eigen::Vector3d::Zero();
    int line = 0;  // 1-based line of the log, or packet of the track
};

// A CAMM exposure packet: when a frame's rows are exposed (seconds).
struct ExposureSample {
    double time = 0.0;
    double exposure = 0.0;  // each row's exposure time
    double skew = 0.0;      // rolling shutter: from the first row's start to the last row's
    int line = 0;
};

struct MotionData {
    std::string name;      // for messages: the log's path, or the video's with "(CAMM track)"
    std::string format;    // "GCSV", "CSV", "CAMM"
    bool packets = false;  // lines are packets of a track (CAMM), not lines of a text
    // Where time 0 is: a log's 0 is the video's first frame; a CAMM track's times are the media
    // file's own time line, as its frames' are.
    bool fileTimeLine = false;
    std::vector<MotionSample> gyro;          // angular velocity, radians per second
    std::vector<MotionSample> acceleration;  // specific force, metres per second squared (up at rest)
    std::vector<MotionSample> orientation;   // CAMM type 0: angle-axis, camera to world, radians
    std::vector<ExposureSample> exposure;    // CAMM type 1
    std::vector<std::string> notes;          // what was read past: said, not refused
};

// Why motion data cannot be used, and where.
struct MotionProblem {
    int line = 0;          // the line or packet at fault, 0 when no single one is
    std::string lineText;  // that line as read (logs)
    std::string reason;
};

// "NAME:LINE: reason" (or "NAME, packet N: reason"), then the line itself, indented; one or two
// lines, each ending in a line feed.
std::string ShowProblem(const MotionData& data, const MotionProblem& problem);

}  // namespace nuvrel::motion

#endif
