// What the tool says about a calibration file: the verdict of the calibration explanation, in the
// lines the tool prints.
#ifndef NUVREL_TOOL_CALIBRATION_REPORT_H
#define NUVREL_TOOL_CALIBRATION_REPORT_H

#include <string>

#include "calibration/calibration_explanation.h"

namespace nuvrel::tool {

// "FILE:LINE: text" followed by the line itself as "  LINE | <line>", or "FILE: text" alone when
// no line is named. Every line the tool shows of a calibration file is printed this way.
std::string PointAtLine(const std::string& path, int line, const std::string& lineText, const std::string& text);

// The explanation of a verdict that rejects the file at path (see CalibrationAccepted).
std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict);

// True when the file is accepted. Otherwise *explanation says where and why, in lines ready to
// print: "FILE:LINE: reason" followed by the line itself, or the reason alone when no one line
// is at fault (a missing section, a file that cannot be opened).
bool CalibrationAccepted(const std::string& path, std::string* explanation);

}  // namespace nuvrel::tool

#endif
