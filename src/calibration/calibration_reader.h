// The calibration file reader: the one code path behind CalibrationResultParser and the
// command-line tool's `check` command.
//
// It reads the strict, positional format of the calibration file and, besides the accept/reject decision,
// says where and why a file is rejected: the line number, the line, and a reason in plain words.
// CalibrationResultParser::Parse returns `accepted` and nothing else, so the parser and the
// explanation can never disagree.
//
// The reader depends on the C and C++ standard libraries only (no library state, no log), so the
// tool can link these objects on their own.
#ifndef NUVREL_CALIBRATION_CALIBRATION_READER_H
#define NUVREL_CALIBRATION_CALIBRATION_READER_H

#include <string>

namespace nuvrel {

inline constexpr int kCameraValueCount = 15;  // per camera; indices as in the key table of calibration_reader.cpp
inline constexpr int kImuOrientationCount = 3;

// Where the reader stores values while it reads, exactly as Parse's outputs: a section's storage
// is zeroed when its header is read and filled line by line, so after a rejection it holds the
// partial values read so far; storage of sections not reached is not touched.
struct CalibrationTargets {
    int* size;              // 2: the [Left] section's size_x, size_y
    double* left;           // kCameraValueCount
    double* right;          // kCameraValueCount
    double* imuOrientation; // kImuOrientationCount
    double* imuTimeOffset;  // 1
};

// All values of one file, for callers that want them in one record.
struct CalibrationValues {
    int size[2];
    double left[kCameraValueCount];
    double right[kCameraValueCount];
    double imuOrientation[kImuOrientationCount];
    double imuTimeOffset;
};

struct CalibrationVerdict {
    bool accepted;
    int line;              // 1-based; 0 when the verdict is not tied to one line
    std::string lineText;  // that line as read (no line feed); empty when line is 0
    std::string reason;    // plain words; empty when accepted
};

// Reads the calibration file at path. Nothing is written when the file cannot be opened.
CalibrationVerdict ReadCalibration(const char* path, const CalibrationTargets& targets);
CalibrationVerdict ReadCalibration(const char* path, CalibrationValues& values);

// The one-line message: "line 5: <reason>", the bare reason when no line is named, or "accepted".
std::string FormatVerdict(const CalibrationVerdict& verdict);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CALIBRATION_READER_H
