// What the two halves of the calibration warnings share: the list they add to, the number format
// of their messages, and each half's entry. WarnAbout (calibration_warnings.h) runs the reading
// warnings (calibration_warnings_reading.cpp: from the lines) and then the geometry warnings
// (calibration_warnings_geometry.cpp: from the values).
#ifndef NUVREL_CALIBRATION_CALIBRATION_WARNINGS_PARTS_H
#define NUVREL_CALIBRATION_CALIBRATION_WARNINGS_PARTS_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "calibration/calibration_reader.h"
#include "calibration/calibration_warnings.h"

namespace nuvrel {

// The warnings found so far, in the order they were found.
class WarningList {
public:
    void Add(int line, const std::string& text, const std::string& message) {
        list_.push_back(CalibrationWarning{line, line > 0 ? text : std::string(), message});
    }
    void Add(const SectionLine& line, const std::string& message) { Add(line.number, line.text, message); }

    // In the order of the lines they name, file-wide ones last; warnings about one line keep the
    // order they were found in.
    std::vector<CalibrationWarning> Sorted() {
        std::stable_sort(list_.begin(), list_.end(), [](const CalibrationWarning& a, const CalibrationWarning& b) {
            const int x = a.line > 0 ? a.line : 1 << 30;
            const int y = b.line > 0 ? b.line : 1 << 30;
            return x < y;
        });
        return std::move(list_);
    }

private:
    std::vector<CalibrationWarning> list_;
};

// A number as the messages show it.
inline std::string WarningNumber(double value, const char* format = "%g") {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The reading warnings of an accepted file: ignored lines that look like key lines, keys given
// twice, values read only in part, sections given twice, and sections after the point where
// reading stopped (looked for in the file at `path`).
void WarnAboutLines(const CalibrationReading& reading, const char* path, WarningList* out);

// The geometry warnings of an accepted file: camera keys that are absent, and values implausible
// for one fisheye eye or for the two eyes of a stereo pair.
void WarnAboutValues(const CalibrationReading& reading, const CalibrationValues& values, WarningList* out);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CALIBRATION_WARNINGS_PARTS_H
