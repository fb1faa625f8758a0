// The calibration verdict and warnings in words and the coverage picture;
// see calibration_report.h.
#include "calibration_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calibration/calibration_explanation.h"
#include "picture.h"
#include "stereo/stereo_dewarper.h"

namespace nuvrel::tool {

// Puts what is known about a calibration file into words and pictures. Verdicts and warnings both
// get their file, line and reason from PointAtLine, and callers print the result without adding a
// line break. CalibrationTaken reads the rig, reports through ShowWarning and decides whether the
// dewarp may go on, while WriteCoveragePng separately draws two coverage maps into one RGB buffer.
std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict) {
    return PointAtLine(path, verdict.line, verdict.lineText, verdict.reason);
}

std::string ShowWarning(const std::string& path, const CalibrationWarning& warning) {
    return "warning: " + PointAtLine(path, warning.line, warning.lineText, warning.message);
}

bool CalibrationTaken(const std::string& path, bool quiet, bool strict, stereo::RigCalibration* rig) {
    stereo::SetUpError error;
    if (!stereo::ReadRigCalibration(path, rig, &error)) {
        if (error.kind == stereo::SetUpFailure::kUnreadable) {
            std::fprintf(stderr, "nuvrel dewarp: %s\n", stereo::UnreadableCalibrationText(error).c_str());
        } else {
            std::fprintf(stderr, "nuvrel dewarp: calibration rejected\n%s\n", error.message.c_str());
        }
        return false;
    }
    const std::vector<CalibrationWarning>& warnings = rig->warnings;
    // This heading comes before the list of warnings, which then serves as the reason for the
    // refusal.
    if (strict && !warnings.empty()) {
        std::fprintf(stderr, "nuvrel dewarp: calibration refused under --strict: %s draws %zu warning%s\n",
                     path.c_str(), warnings.size(), warnings.size() == 1 ? "" : "s");
    }
    // strict outweighs quiet: a refusal always shows the warnings that caused it.
    if (strict || !quiet) {
        for (const CalibrationWarning& warning : warnings) {
            std::fprintf(stderr, "nuvrel dewarp: %s", ShowWarning(path, warning).c_str());
        }
    }
    // By now *rig is filled even when the answer is false, so callers must go by the return value.
    return !strict || warnings.empty();
}

bool WriteCoveragePng(const std::string& path, const EyeCoverage& left, const EyeCoverage& right, std::string* error) {
    constexpr int kGap = 8;
    // Indexed by the values in EyeCoverage::kinds, so the order of the rows must follow that
    // numbering.
    static const std::uint8_t kColours[3][3] = {{64, 160, 72}, {176, 48, 48}, {232, 168, 40}};
    const int height = left.height;
    const int width = left.width + kGap + right.width;
    // Starts all white, which leaves the gap between the eyes white. The buffer takes its height
    // from the left eye, so the right eye must not be taller.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
    const EyeCoverage* eyes[2] = {&left, &right};
    for (int e = 0; e < 2; ++e) {
        const EyeCoverage& eye = *eyes[e];
        const int x0 = e == 0 ? 0 : left.width + kGap;
        // Rows and columns nearest to each multiple of 30 degrees of latitude and longitude.
        std::vector<bool> gridRow(static_cast<std::size_t>(eye.height), false);
        std::vector<bool> gridColumn(static_cast<std::size_t>(eye.width), false);
        for (int step = 0; step <= 6; ++step) {
            // Seven lines span 180 degrees, the first and last on the border: 181 rows give 0, 30,
            // 60 and so on to 180.
            gridRow[static_cast<std::size_t>(std::lround(step * (eye.height - 1) / 6.0))] = true;
            gridColumn[static_cast<std::size_t>(std::lround(step * (eye.width - 1) / 6.0))] = true;
        }
        for (int row = 0; row < eye.height; ++row) {
            for (int column = 0; column < eye.width; ++column) {
                const std::uint8_t* colour = kColours[eye.kinds[static_cast<std::size_t>(row) * eye.width + column]];
                const bool grid = gridRow[static_cast<std::size_t>(row)] || gridColumn[static_cast<std::size_t>(column)];
                // The picture's row stride is the full width, while kinds is indexed by the eye's
                // own width.
                std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(row) * width + x0 + column) * 3];
                for (int c = 0; c < 3; ++c) {
                    // Grid lines are the colour mixed half with white, so the kind beneath stays
                    // visible: 64 becomes 159.
                    pixel[c] = grid ? static_cast<std::uint8_t>((colour[c] + 255) / 2) : colour[c];
                }
            }
        }
    }
    return WritePng(path, rgb.data(), width, height, error);
}

}  // namespace nuvrel::tool
