// The calibration verdict in words, from the calibration explanation; see calibration_report.h.
#include "calibration_report.h"

#include "calibration/calibration_explanation.h"

namespace nuvrel::tool {

std::string PointAtLine(const std::string& path, int line, const std::string& lineText, const std::string& text) {
    if (line <= 0) {
        return path + ": " + text + "\n";
    }
    // The line in full, with what a terminal would hide made visible: a carriage return or a tab
    // is often the very reason a line is at fault.
    return path + ":" + std::to_string(line) + ": " + text + "\n" + "  " + std::to_string(line) + " | " +
           VisibleText(lineText) + "\n";
}

std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict) {
    return PointAtLine(path, verdict.line, verdict.lineText, verdict.reason);
}

bool CalibrationAccepted(const std::string& path, std::string* explanation) {
    CalibrationValues values;
    const CalibrationVerdict verdict = ExplainCalibration(path.c_str(), values);
    if (verdict.accepted) {
        return true;
    }
    *explanation = ExplainVerdict(path, verdict);
    return false;
}

}  // namespace nuvrel::tool
