// Where the motion comes from and each frame's turn; see stabilisation_job.h.
#include "stabilisation_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "motion/motion_check.h"
#include "motion/motion_log.h"
#include "video.h"
#include "video_motion.h"

namespace nuvrel::tool {
namespace {

// True for a regular file, also when reached through a symbolic link, since stat follows links. A
// directory, a pipe or a path that cannot be looked up gives false.
bool IsFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The video's name with .gcsv for its extension: "clip.mp4" -> "clip.gcsv".
std::string SidecarName(const std::string& video) {
    const std::size_t slash = video.find_last_of('/');
    const std::size_t dot = video.find_last_of('.');
    // A dot before the last slash belongs to a directory: "day.1/clip" has no extension and
    // becomes "day.1/clip.gcsv", not "day.gcsv".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? video.substr(0, dot) : video) + ".gcsv";
}

// A log by its name, or by not being a media file with a CAMM track.
bool IsLogName(const std::string& path) {
    std::string lower = path;
    // tolower is undefined for negative values, so each byte goes in as unsigned char; names with
    // bytes above 127 need this.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* extension : {".gcsv", ".csv", ".txt", ".log"}) {
        const std::size_t length = std::char_traits<char>::length(extension);
        // The name must be longer than the extension, so a file called just ".csv" does not match
        // here and is left to IsVideoInput below.
        if (lower.size() > length && lower.compare(lower.size() - length, length, extension) == 0) {
            return true;
        }
    }
    return !IsVideoInput(path);
}

// Puts the refusal into *error and returns false, so that callers can return its result directly.
// The final line break is cut off to keep the message in one piece with whatever prints it.
bool BadData(const motion::MotionData& data, const motion::MotionProblem& problem, std::string* error) {
    *error = "motion data refused: " + motion::ShowProblem(data, problem);
    if (!error->empty() && error->back() == '\n') {
        error->pop_back();
    }
    return false;
}

}  // namespace

// An option that was not given leaves the motion file and the smoothing time as the caller set
// them, while the horizon flag is overwritten either way.
bool ReadMotionOptions(const Arguments& arguments, MotionOptions* options, std::string* error) {
    if (arguments.Has(kMotionOption.name)) {
        options->motionFile = arguments.Value(kMotionOption.name);
        if (options->motionFile.empty()) {
            *error = "--motion needs a file name";
            return false;
        }
    }
    if (arguments.Has(kSmoothOption.name)) {
        const std::string& text = arguments.Value(kSmoothOption.name);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // strtod alone is too lenient. It skips leading blanks, stops quietly at trailing text
        // ("2s" reads as 2) and accepts "nan", which passes both range comparisons; hence the
        // checks on the end pointer, on isfinite and on blanks. ERANGE refuses numbers a double
        // cannot hold.
        if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
            value < 0.0 || value > 3600.0 || text.find_first_of(" \t") != std::string::npos) {
            *error = "--smooth '" + text + "' is not a number of seconds from 0 to 3600";
            return false;
        }
        options->smoothing.seconds = value;
    }
    options->smoothing.horizon = arguments.Has(kHorizonOption.name);
    return true;
}

// Works in a fixed order: choose the source, scan the video, load the motion, cut the frame times,
// check, then build the path and the frames' views. *error must be empty on entry, because an
// empty *error after a failed scan is taken to mean that the reason is in `problem`. On failure
// *plan may be partly filled.
bool PlanStabilisation(const std::string& video, const CalibrationValues& values, const MotionOptions& options,
                       const std::string& prefix, StabilisationPlan* plan, std::string* error) {
    plan->mounting =
        motion::MountImu(values.imuOrientation, values.imuTimeOffset, values.left + kCameraKeys[kOrientation].index);

    // Where the motion comes from.
    std::string motionFile = options.motionFile;
    bool fromVideo = false;
    if (motionFile.empty()) {
        const std::string sidecar = SidecarName(video);
        if (IsFile(sidecar)) {
            motionFile = sidecar;
            std::fprintf(stderr, "%smotion from %s, beside the video\n", prefix.c_str(), sidecar.c_str());
        } else {
            fromVideo = true;
        }
    } else if (!IsFile(motionFile)) {
        *error = "the motion file " + motionFile + " does not exist or is not a file";
        return false;
    }
    const bool log = !fromVideo && IsLogName(motionFile);
    VideoMotionScan scan;
    motion::MotionProblem problem;
    // The video is scanned even when the motion comes from another file, since its frame times and
    // start are needed below in any case.
    if (!ScanVideoMotion(video, fromVideo, &scan, &problem, error)) {
        return error->empty() ? BadData(scan.camm, problem, error) : false;
    }
    if (fromVideo) {
        if (!scan.hasCamm) {
            *error = "no motion data for " + video + ": it has no CAMM track and there is no " + SidecarName(video) +
                     " beside it; give a GCSV or CSV log with --motion FILE";
            return false;
        }
        plan->data = std::move(scan.camm);
    } else if (log) {
        if (!motion::ReadMotionLog(motionFile, &plan->data, &problem)) {
            return BadData(plan->data, problem, error);
        }
    } else {
        // Just the CAMM data of this second file is used; the frame times stay those of the video
        // in `scan`.
        VideoMotionScan other;
        if (!ScanVideoMotion(motionFile, true, &other, &problem, error)) {
            return error->empty() ? BadData(other.camm, problem, error) : false;
        }
        if (!other.hasCamm) {
            *error =
                "no motion data in " + motionFile + ": it is neither a GCSV or CSV log nor a file with a CAMM track";
            return false;
        }
        plan->data = std::move(other.camm);
    }
    // The video's time line: a log's 0 is the first frame; a CAMM track shares the file's.
    plan->videoZero = plan->data.fileTimeLine ? 0.0 : scan.frameTimes.front();
    plan->presentationTimes.clear();
    // The cut counts from the file's start, not from its first frame, and is compared in file time
    // before videoZero is taken off. With fileStart 0.5, cutStart 2000000 and cutDuration 1000000,
    // frames from 2.5 up to but not including 3.5 are kept. The microsecond of slack at the start
    // keeps a frame whose time was rounded slightly down.
    const double cutStart = scan.fileStart + options.cutStart * 1e-6;
    const double cutEnd = options.cutDuration < 0 ? 1e300 : cutStart + options.cutDuration * 1e-6;
    for (double time : scan.frameTimes) {
        if (time >= cutStart - 1e-6 && time < cutEnd) {
            plan->presentationTimes.push_back(time - plan->videoZero);
        }
    }
    if (plan->presentationTimes.empty()) {
        *error = video + " has no frame in the part the job reads (--ss, -t, --to)";
        return false;
    }
    // The list is not empty here, so front and back are valid; they bound the stretch of time the
    // motion is checked for.
    if (!motion::CheckMotion(&plan->data, plan->mounting, plan->presentationTimes.front(),
                             plan->presentationTimes.back(), &problem)) {
        return BadData(plan->data, problem, error);
    }
    // Notes come after the check, so refused data ends with its error and without notes from here.
    for (const std::string& note : plan->data.notes) {
        std::fprintf(stderr, "%snote: %s: %s\n", prefix.c_str(), plan->data.name.c_str(), note.c_str());
    }
    // Gyro samples win when the data has both kinds; recorded orientations are used when there are
    // none.
    plan->path = std::make_unique<motion::OrientationPath>(
        plan->data.gyro.empty() ? motion::OrientationPath::FromOrientations(plan->data.orientation, plan->mounting)
                                : motion::OrientationPath(plan->data.gyro, plan->mounting));
    Eigen::Vector3d up = -Eigen::Vector3d::UnitY();
    // WorldUp needs the finished path, so this cannot move above it. Without the horizon option,
    // `up` stays at minus Y.
    if (options.smoothing.horizon) {
        std::string reason;
        if (!motion::WorldUp(plan->data, plan->mounting, *plan->path, &up, &reason)) {
            *error = "--horizon needs gravity from the accelerometer: " + reason;
            return false;
        }
    }
    // TurnAt reads the entries of `frames` with indices found in presentationTimes, so the two
    // must keep the same length and order.
    plan->frames =
        motion::Stabilise(*plan->path, motion::ExposureMiddles(plan->presentationTimes, plan->data, plan->mounting),
                          options.smoothing, up);
    return true;
}

// Needs a plan that PlanStabilisation completed, with at least one frame and its times ascending
// for the binary search.
Eigen::Matrix3d StabilisationPlan::TurnAt(double fileTime) const {
    const double time = fileTime - videoZero;
    const std::vector<double>& at = presentationTimes;
    const std::size_t after = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), time) - at.begin());
    // A planned frame (to within a microsecond: the times went through two time bases).
    for (std::size_t k : {after, after - 1}) {
        if (k < at.size() && std::fabs(at[k] - time) < 1e-6) {
            return frames.turn[k];
        }
    }
    if (after == 0 || after >= at.size()) {
        // Outside the planned frames the view of the nearest end is held, while the camera's
        // orientation is still read at the asked time, shifted by that frame's offset between
        // frames.times and its presentation time.
        const std::size_t k = after == 0 ? 0 : at.size() - 1;
        const Eigen::Quaterniond camera = path->At(time + (frames.times[k] - at[k]));
        return (camera.conjugate() * frames.view[k]).toRotationMatrix();
    }
    // lower_bound gives at[after - 1] < time <= at[after], so the divisor is above zero. Between
    // frames at 1.00 and 1.04, a time of 1.01 has share 0.25.
    const double share = (time - at[after - 1]) / (at[after] - at[after - 1]);
    const Eigen::Quaterniond view = frames.view[after - 1].slerp(share, frames.view[after]);
    const Eigen::Quaterniond camera = path->At(time + (frames.times[after - 1] - at[after - 1]));
    // Undoing the camera's orientation and then applying the view leaves the turn from the one to
    // the other.
    return (camera.conjugate() * view).toRotationMatrix();
}

}  // namespace nuvrel::tool
