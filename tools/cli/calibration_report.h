// What the tool says about a calibration file: the verdict of the explaining reader, in words.
#ifndef NUVREL_TOOL_CALIBRATION_REPORT_H
#define NUVREL_TOOL_CALIBRATION_REPORT_H

#include <string>

#include "calibration/calibration_reader.h"

namespace nuvrel::tool {

// The explanation of a verdict that rejects the file at path (see CalibrationAccepted).
std::string ExplainVerdict(const std::string& path, const CalibrationVerdict& verdict);

// True when the file is accepted. Otherwise *explanation says where and why, in lines ready to
// print: "FILE:LINE: reason" followed by the line itself, or the reason alone when no one line
// is at fault (a missing section, a file that cannot be opened).
bool CalibrationAccepted(const std::string& path, std::string* explanation);

}  // namespace nuvrel::tool

#endif
