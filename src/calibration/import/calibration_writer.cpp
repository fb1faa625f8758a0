// Writes the calibration file in the strict layout set-up reads: three sections, each key at the
// start of its line with one blank after the colon, bracketed values with ", " between numbers,
// one empty line between sections, line feeds only. The [IMU] section is required by the reader;
// an imported camera rig knows no IMU, so it holds zeros.
//
// Numbers are printed in the shortest of %.15g, %.16g and %.17g that reads back (strtod, as the
// reader's sscanf does) to the same double, so a file is the same bytes every time it is imported
// from the same source and no digit of the fit is lost.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

std::string Bracketed(double a, double b) {
    return "[" + FormatNumber(a) + ", " + FormatNumber(b) + "]";
}

std::string Bracketed(double a, double b, double c) {
    return "[" + FormatNumber(a) + ", " + FormatNumber(b) + ", " + FormatNumber(c) + "]";
}

std::string CameraSection(const char* header, int width, int height, const LensFit& fit,
                          const Eigen::Vector3d& position, const Eigen::Vector3d& orientation) {
    std::string text = std::string(header) + "\n";
    text += "size_x: " + std::to_string(width) + "\n";
    text += "size_y: " + std::to_string(height) + "\n";
    text += "focal_length: " + FormatNumber(fit.focal) + "\n";
    text += "principal_point: " + Bracketed(fit.cx, fit.cy) + "\n";
    text += "pixel_aspect_ratio: 1\n";
    text += "radial_distortion: " + Bracketed(fit.k1, fit.k2, fit.k3) + "\n";
    text += "tangential_distortion: [0, 0]\n";
    text += "position: " + Bracketed(position.x(), position.y(), position.z()) + "\n";
    text += "orientation: " + Bracketed(orientation.x(), orientation.y(), orientation.z()) + "\n";
    return text;
}

}  // namespace

std::string FormatNumber(double value) {
    if (value == 0.0) return "0";  // also -0
    char text[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string FormatCalibration(int width, int height, const LensFit& left, const LensFit& right,
                              const RigAlignment& alignment) {
    return CameraSection("[Left]", width, height, left, Eigen::Vector3d::Zero(), RotationVector(alignment.left)) +
           "\n" +
           CameraSection("[Right]", width, height, right, Eigen::Vector3d(alignment.baseline, 0.0, 0.0),
                         RotationVector(alignment.right)) +
           "\n"
           "[IMU]\n"
           "time_offset_in_ms: 0\n"
           "orientation: 0 0 0\n";
}

}  // namespace nuvrel::import
