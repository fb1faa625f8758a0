// The calibration verdict in words, from the explaining calibration reader; see
// calibration_report.h.
#include "calibration_report.h"

#include <cstdio>

#include "calibration/calibration_reader.h"

namespace nuvrel::tool {

namespace {

// The line as it stands in the file, with what a terminal would hide made visible: a carriage
// return or a tab is often the very reason a line is rejected.
std::string VisibleLine(const std::string& line) {
    std::string shown;
    for (unsigned char c : line) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace

std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict) {
    if (verdict.line == 0) {
        return path + ": " + verdict.reason + "\n";
    }
    return path + ":" + std::to_string(verdict.line) + ": " + verdict.reason + "\n" + "  " +
           std::to_string(verdict.line) + " | " + VisibleLine(verdict.lineText) + "\n";
}

bool CalibrationAccepted(const std::string& path, std::string* explanation) {
    CalibrationValues values;
    const CalibrationVerdict verdict = ReadCalibration(path.c_str(), values);
    if (verdict.accepted) {
        return true;
    }
    *explanation = ExplainVerdict(path, verdict);
    return false;
}

}  // namespace nuvrel::tool
