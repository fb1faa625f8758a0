// The checks on motion data before a stabilised job; see motion_check.h.
#include "motion/motion_check.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace nuvrel::motion {
namespace {

// Decides whether motion data can serve a video's frames, and says why not or what was bridged.
// CheckMotion picks the path's samples, checks that their times rise, compares their span with the
// first and last frame, and then looks at the gaps between them. The later steps rely on the order
// check having passed. The first refusal ends the check with the problem filled in, while lesser
// findings go to the data's notes, which may already hold entries when a later gap is refused.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

bool Fail(int line, const std::string& reason, MotionProblem* problem) {
    problem->line = line;
    problem->lineText.clear();
    problem->reason = reason;
    return false;
}

// Times that rise, sample after sample.
bool CheckOrder(const std::vector<MotionSample>& samples, const char* what, MotionProblem* problem) {
    // Starts at the second sample, so an empty list or a single sample passes. This is what lets
    // the acceleration be absent.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].time == samples[i - 1].time) {
            return Fail(samples[i].line,
                        std::string("the same time as the ") + what + " sample before it, " + Seconds(samples[i].time) +
                            " (a duplicate sample)",
                        problem);
        }
        if (samples[i].time < samples[i - 1].time) {
            return Fail(samples[i].line,
                        std::string("the time goes back, from ") + Seconds(samples[i - 1].time) + " to " +
                            Seconds(samples[i].time),
                        problem);
        }
    }
    return true;
}

}  // namespace

const std::vector<MotionSample>& PathSamples(const MotionData& data) {
    // With both lists empty this gives the empty gyro list, which CheckMotion refuses. The result
    // refers into data and lasts no longer than it does.
    return data.gyro.empty() && !data.orientation.empty() ? data.orientation : data.gyro;
}

bool CheckMotion(MotionData* data, const ImuMounting& mounting, double firstFrame, double lastFrame,
                 MotionProblem* problem) {
    // Despite its name this may be the orientation list. It is a reference, and only the notes are
    // changed while it is in use.
    const std::vector<MotionSample>& gyro = PathSamples(*data);
    if (gyro.empty()) {
        return Fail(0,
                    data->format == "CAMM" ? "no gyro samples (packets of type 2) and no orientation samples (type 0)"
                                           : "no gyro samples",
                    problem);
    }
    const char* kind = data->gyro.empty() ? "orientation" : "gyro";
    // Rising times make front() the earliest sample and back() the latest, and every step below
    // greater than zero.
    if (!CheckOrder(gyro, kind, problem) || !CheckOrder(data->acceleration, "acceleration", problem)) {
        return false;
    }
    const double start = mounting.VideoTime(gyro.front().time);
    const double end = mounting.VideoTime(gyro.back().time);
    // Motion that just touches the first or last frame time is let through.
    if (end < firstFrame || start > lastFrame) {
        return Fail(0,
                    "no samples over the video's time: the motion covers " + Seconds(start) + " to " + Seconds(end) +
                        " of the video (with the [IMU] time offset), the frames " + Seconds(firstFrame) + " to " +
                        Seconds(lastFrame),
                    problem);
    }
    // With the first frame at 0 s, motion from 0.25 s is refused, while motion from 0.04 s passes
    // and is noted below.
    if (start - firstFrame > kLongestGap) {
        return Fail(gyro.front().line,
                    "the motion starts at " + Seconds(start) + " of the video, " + Seconds(start - firstFrame) +
                        " after the first frame (at most " + Seconds(kLongestGap) + " can be bridged)",
                    problem);
    }
    if (lastFrame - end > kLongestGap) {
        return Fail(gyro.back().line,
                    "the motion ends at " + Seconds(end) + " of the video, " + Seconds(lastFrame - end) +
                        " before the last frame (at most " + Seconds(kLongestGap) + " can be bridged)",
                    problem);
    }
    // Reached only when the missing stretch is no longer than kLongestGap.
    if (start > firstFrame) {
        data->notes.push_back("the motion starts " + Seconds(start - firstFrame) +
                              " after the first frame: the frames before it keep the first sample's orientation");
    }
    if (end < lastFrame) {
        data->notes.push_back("the motion ends " + Seconds(lastFrame - end) +
                              " before the last frame: the frames after it keep the last sample's orientation");
    }
    // The data's own interval: the median step. A step beyond three of them is a gap.
    std::vector<double> steps;
    steps.reserve(gyro.size());
    for (std::size_t i = 1; i < gyro.size(); ++i) {
        steps.push_back(gyro[i].time - gyro[i - 1].time);
    }
    double median = 0.0;
    // A single sample has no steps: the median stays 0 and the gap loop does not run.
    if (!steps.empty()) {
        std::vector<double> sorted = steps;
        // nth_element reorders what it works on, so it gets a copy: steps must stay in sample
        // order for the loop below. With an even count this is the upper of the two middle values:
        // of 0.01, 0.01, 0.02 and 0.05 it takes 0.02.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        median = sorted[sorted.size() / 2];
    }
    int bridged = 0;
    for (std::size_t i = 1; i < gyro.size(); ++i) {
        // steps[i - 1] is the time from sample i - 1 to sample i. The mounting's offset cancels
        // out in it.
        const double gap = steps[i - 1];
        // Only gaps that touch the video's time matter.
        if (mounting.VideoTime(gyro[i].time) < firstFrame || mounting.VideoTime(gyro[i - 1].time) > lastFrame) {
            continue;
        }
        // Tested before the bridging rule, so a gap over the limit is refused however coarse the
        // data's own interval is. The times in the message are the data's own, without the [IMU]
        // offset, so they can be found in the log.
        if (gap > kLongestGap) {
            return Fail(gyro[i].line,
                        "a gap of " + Seconds(gap) + " in the motion, from " + Seconds(gyro[i - 1].time) + " to " +
                            Seconds(gyro[i].time) + " (at most " + Seconds(kLongestGap) + " can be bridged)",
                        problem);
        }
        // At a median of 0.005 s a gap of 0.02 s is noted, and one of 0.012 s is taken as ordinary
        // jitter.
        if (gap > 3.0 * median) {
            // Only the first three gaps get a note of their own, but counting goes on: five gaps
            // give three notes and "2 more gaps bridged".
            if (bridged < 3) {
                data->notes.push_back(std::string("a gap of ") + Seconds(gap) + " at " +
                                      (data->packets ? "packet " : "line ") + std::to_string(gyro[i].line) + " (" +
                                      Seconds(gyro[i - 1].time) + "), bridged");
            }
            ++bridged;
        }
    }
    if (bridged > 3) {
        data->notes.push_back(std::to_string(bridged - 3) + " more gaps bridged");
    }
    return true;
}

}  // namespace nuvrel::motion
