// The calibration explanation: what the reader's decision means, in words.
//
// ExplainReading turns a CalibrationReading into a verdict that names the line at fault and the
// reason in plain words; it works only from what the reader recorded (and the text of the lines)
// and never changes the decision. The tool's `check` command, its dewarp refusal, the tests and
// the fuzzers all take their words from here, and every piece of a line they show goes through
// VisibleText, the one rendering of a line's bytes.
//
// Standard library only, no state: linked with the reader as one internal target.
#ifndef NUVREL_CALIBRATION_CALIBRATION_EXPLANATION_H
#define NUVREL_CALIBRATION_CALIBRATION_EXPLANATION_H

#include <cstddef>
#include <string>
#include <string_view>

#include "calibration/calibration_reader.h"

namespace nuvrel {

struct CalibrationVerdict {
    bool accepted;
    int line;              // 1-based; 0 when the verdict is not tied to one line
    std::string lineText;  // that line as read (no line feed); empty when line is 0
    std::string reason;    // plain words; empty when accepted
};

CalibrationVerdict ExplainReading(const CalibrationReading& reading, const char* path);

// Why the file at path cannot be read as a calibration file at all, in the words the tool, the
// element and the Python module all use: "is a directory, not a calibration file", or "cannot
// open: " and the system's reason ("No such file or directory", "Permission denied"); "" when it
// opens. *systemError, when given, gets the errno (EISDIR for a directory; 0 when it opens).
std::string CalibrationOpenProblem(const char* path, int* systemError = nullptr);

// Reads the file at path and explains the reading; the values are stored as ReadCalibration stores them.
CalibrationVerdict ExplainCalibration(const char* path, const CalibrationTargets& targets);
CalibrationVerdict ExplainCalibration(const char* path, CalibrationValues& values);

// The one-line message: "line 5: <reason>", the bare reason when no line is named, or "accepted".
std::string FormatVerdict(const CalibrationVerdict& verdict);

// A piece of a line with what a terminal would hide made visible: blanks stay, a tab, carriage
// return, vertical tab, form feed and NUL byte show as \t \r \v \f \0, a double quote and a
// backslash are escaped, any other control or non-ASCII byte shows as \xHH. At most `limit`
// bytes are shown, then "...".
std::string VisibleText(std::string_view text, std::size_t limit = std::string_view::npos);
// VisibleText in double quotes, cut at 48 bytes: how a reason quotes a line or a part of one.
std::string Quote(std::string_view text);

// "FILE:LINE: text" followed by the line itself as "  LINE | <line>" (through VisibleText: a
// carriage return or a tab is often the very reason a line is at fault), or "FILE: text" alone
// when no line is named; each line ends with a line feed. Every line the tool, the element and
// the Python module show of a calibration file is shown this way.
std::string PointAtLine(const std::string& path, int line, const std::string& lineText, const std::string& text);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CALIBRATION_EXPLANATION_H
