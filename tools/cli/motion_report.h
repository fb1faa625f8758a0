// The shake and its correction in figures and in a picture, for nuvrel check --motion and
// nuvrel dewarp --stabilize --dry-run.
//
// Angles are yaw, pitch and roll in degrees as --rotate names them, of each frame's orientation
// relative to the first frame: "before" is the camera's, "after" the output view's (the smoothed
// path). Per axis: the RMS and the largest angle, and the RMS angular acceleration from frame to
// frame, which is what the eye feels as shake.
#ifndef NUVREL_TOOL_MOTION_REPORT_H
#define NUVREL_TOOL_MOTION_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "stabilisation_job.h"

namespace nuvrel::tool {

// Per frame, the angles (yaw, pitch, roll in degrees) before and after.
struct MotionAngles {
    std::vector<double> times;
    std::vector<Eigen::Vector3d> before;
    std::vector<Eigen::Vector3d> after;
    std::vector<Eigen::Vector3d> turn;  // each frame's turn, as --rotate would take it
};
MotionAngles AnglesOf(const StabilisationPlan& plan);

// The figures as lines of text.
void PrintMotionFigures(std::FILE* out, const StabilisationPlan& plan, const MotionOptions& options);

// A PNG plot of the angles over time: yaw, pitch and roll from the top, the camera's (before) in
// red, the view's (after) in blue, grid lines every second across and at a round step of degrees
// down. False with *error when it cannot be written.
bool WriteMotionPlot(const std::string& path, const MotionAngles& angles, double* degreesPerLine, std::string* error);

}  // namespace nuvrel::tool

#endif
