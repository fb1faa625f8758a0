// The calibration file reader: the one code path that decides what a calibration file means,
// behind CalibrationResultParser and the command-line tool's `check` command.
//
// It reads the strict, positional format of the calibration file, stores the values in the caller's
// storage as it goes, and returns its decision together with what it saw: every line of every
// section it entered (key lines and ignored ones), the line at which it stopped, and for a rejection
// the kind of fault and the line at fault. Putting that in words is the business of the
// explaining unit (calibration_explanation.h), which never changes the decision.
//
// The reader depends on the C and C++ standard libraries only (no library state, no log), so the
// tool and the tests link it on their own.
#ifndef NUVREL_CALIBRATION_CALIBRATION_READER_H
#define NUVREL_CALIBRATION_CALIBRATION_READER_H

#include <string>
#include <vector>

namespace nuvrel {

inline constexpr int kCameraValueCount = 15;  // per camera; indices as in kCameraKeys

// Where each key's values sit in a camera's value array (the key's first value; a pair or triple
// continues at the next indices).
enum CameraValueIndex {
    kFocalLengthIndex = 0,
    kPrincipalPointIndex = 1,   // x, then y
    kPixelAspectRatioIndex = 3,
    kRadialIndex = 4,           // k1, k2, k3
    kTangentialIndex = 7,       // p1, p2
    kPositionIndex = 9,         // x, y, z
    kOrientationIndex = 12,     // angle-axis x, y, z
};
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

// How a key's value is scanned.
enum class ValueFormat {
    kInteger,     // "%d"
    kNumber,      // "%lf"
    kPair,        // "[%lf, %lf]"
    kTriple,      // "[%lf, %lf, %lf]"
    kBareTriple,  // "%lf %lf %lf"
};

// One key of a section. The key includes its colon; the value is read from column
// strlen(key) + 1 of the line. `index` is where the first field goes: for a camera key into the
// size pair (kInteger) or the camera value array (the others); for an [IMU] key 0.
struct CalibrationKey {
    const char* key;
    ValueFormat format;
    int index;
};

enum CameraKey {
    kSizeX,
    kSizeY,
    kFocalLength,
    kPrincipalPoint,
    kPixelAspectRatio,
    kRadialDistortion,
    kTangentialDistortion,
    kPosition,
    kOrientation,
    kCameraKeyCount
};
enum ImuKey { kTimeOffset, kImuOrientation, kImuKeyCount };

extern const CalibrationKey kCameraKeys[kCameraKeyCount];
extern const CalibrationKey kImuKeys[kImuKeyCount];

// Field counts of a format, and where the value of a key starts.
int FieldCount(ValueFormat format);
std::size_t ValueColumn(const CalibrationKey& key);
// The text a key's conversion reads: the line as a C string from the key's value column, or empty
// for a shorter line.
const char* ValueText(const std::string& line, const CalibrationKey& key);
// "%d" as the reader converts it (strtoll, refusing values outside the signed 32-bit range);
// *end, when not null, receives the end of the converted text.
bool ScanInteger(const char* text, int* out, bool* outOfRange, const char** end = nullptr);

// The whitespace of sscanf's "%s" and of the numeric conversions in the "C" locale.
bool IsBlank(char c);
// The line's first whitespace-delimited token, as the reader takes it (up to a NUL byte).
std::string FirstToken(const std::string& line);

enum class CalibrationSection { kLeft, kRight, kImu };
const char* SectionHeader(CalibrationSection section);  // "[Left]", "[Right]", "[IMU]"

// One line inside a section, as read. The closing empty line is not kept.
struct SectionLine {
    int number;        // 1-based
    std::string text;  // without its line feed
    int key;           // index into the section's key table, or -1 when the line was ignored
};

// One section as read, from its header to the line that ended it.
struct SectionReading {
    CalibrationSection section;
    int headerLine;
    std::vector<SectionLine> lines;
};

enum class CalibrationFault {
    kNone,
    kCannotOpen,        // the file cannot be opened
    kNotAHeader,        // a line between sections that is no header, before all three were read
    kWhitespaceLine,    // a line of only whitespace inside a section
    kValueDoesNotScan,  // a key line whose value does not convert completely
    kSectionInvalid,    // a camera section whose size or focal length fails the validity test
    kSizesDiffer,       // the [Right] size differs from the [Left] size
    kSectionsMissing,   // the end of the file with a section missing
};

// The decision and what led to it.
struct CalibrationReading {
    bool accepted = false;
    CalibrationFault fault = CalibrationFault::kNone;
    // The line that stopped the reading (kNotAHeader, kWhitespaceLine, kValueDoesNotScan), or for
    // an accepted file the first line after the last section that is not read (0 when none).
    int stopLine = 0;
    std::string stopLineText;
    // kValueDoesNotScan: the key of the line; kSectionInvalid: the key that fails the test.
    int faultKey = -1;
    int lineCount = 0;  // lines read in all
    bool leftGood = false;
    bool rightGood = false;
    bool imuGood = false;
    int leftSize[2] = {0, 0};   // for kSizesDiffer
    int rightSize[2] = {0, 0};
    double invalidValue = 0.0;  // kSectionInvalid: the failing value (an integer for the sizes)
    // Every section entered, in file order; on a fault inside a section it is the last one.
    std::vector<SectionReading> sections;
};

// Reads the calibration file at path. Nothing is written when the file cannot be opened.
CalibrationReading ReadCalibration(const char* path, const CalibrationTargets& targets);
CalibrationReading ReadCalibration(const char* path, CalibrationValues& values);

}  // namespace nuvrel

#endif  // NUVREL_CALIBRATION_CALIBRATION_READER_H
