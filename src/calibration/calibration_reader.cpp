// The calibration reader: a state machine over the lines of one file that decides accept or
// reject and records what it read on the way.
//
// Lines come from a binary std::ifstream split at '\n' by std::getline, so nothing but the line feed
// is removed (a carriage return stays part of its line), NUL bytes and lines of any length are
// held safely. Headers are compared with the whole line, byte for byte. The key is the line's
// first whitespace-delimited token; the conversions then see the line as a C string, from the
// key's fixed column N onwards, so a NUL byte ends the text they read. Values are converted with
// sscanf and the conversion-count rule; "%d" is converted with strtoll, which the C standard
// names as the definition of what "%d" matches, so that a value outside the signed 32-bit range
// can be refused instead of being wrapped.
#include "calibration/calibration_reader.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace nuvrel {

const CalibrationKey kCameraKeys[kCameraKeyCount] = {
    {"size_x:", ValueFormat::kInteger, 0},
    {"size_y:", ValueFormat::kInteger, 1},
    {"focal_length:", ValueFormat::kNumber, 0},
    {"principal_point:", ValueFormat::kPair, 1},
    {"pixel_aspect_ratio:", ValueFormat::kNumber, 3},
    {"radial_distortion:", ValueFormat::kTriple, 4},
    {"tangential_distortion:", ValueFormat::kPair, 7},
    {"position:", ValueFormat::kTriple, 9},
    {"orientation:", ValueFormat::kTriple, 12},
};

const CalibrationKey kImuKeys[kImuKeyCount] = {
    {"time_offset_in_ms:", ValueFormat::kNumber, 0},
    {"orientation:", ValueFormat::kBareTriple, 0},
};

int FieldCount(ValueFormat format) {
    switch (format) {
        case ValueFormat::kInteger:
        case ValueFormat::kNumber:
            return 1;
        case ValueFormat::kPair:
            return 2;
        case ValueFormat::kTriple:
        case ValueFormat::kBareTriple:
            return 3;
    }
    return 0;
}

std::size_t ValueColumn(const CalibrationKey& key) {
    return std::strlen(key.key) + 1;
}

const char* ValueText(const std::string& line, const CalibrationKey& key) {
    const std::size_t skip = ValueColumn(key);
    return line.size() > skip ? line.c_str() + skip : "";
}

// "%d" through strtoll: the same subject sequence (whitespace, optional sign, decimal digits),
// plus the range check that "%d" itself leaves undefined.
bool ScanInteger(const char* text, int* out, bool* outOfRange, const char** end) {
    errno = 0;
    char* stop = nullptr;
    const long long value = std::strtoll(text, &stop, 10);
    *outOfRange = false;
    if (end != nullptr) {
        *end = stop;
    }
    if (stop == text) {
        return false;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        *outOfRange = true;
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

std::string FirstToken(const std::string& line) {
    const char* text = line.c_str();  // as the C conversions see it: up to the first NUL byte
    const char* begin = text;
    while (*begin != '\0' && IsBlank(*begin)) {
        ++begin;
    }
    const char* end = begin;
    while (*end != '\0' && !IsBlank(*end)) {
        ++end;
    }
    return std::string(begin, end);
}

const char* SectionHeader(CalibrationSection section) {
    switch (section) {
        case CalibrationSection::kLeft:
            return "[Left]";
        case CalibrationSection::kRight:
            return "[Right]";
        case CalibrationSection::kImu:
            return "[IMU]";
    }
    return "";
}

namespace {

// The format holds the first token in a 64-byte buffer. A longer token is never a key, and its
// line is ignored like any other unrecognised line; no buffer is filled here at all.
constexpr std::size_t kTokenBufferSize = 64;

class LineSource {
public:
    explicit LineSource(const char* path) : stream_(path, std::ios::in | std::ios::binary) {}

    bool IsOpen() const { return stream_.is_open(); }

    // False at the end of the file or on a read error: no further line can be read.
    bool Next() {
        if (!std::getline(stream_, line_)) {
            return false;
        }
        ++number_;
        return true;
    }

    const std::string& Line() const { return line_; }
    int Number() const { return number_; }

private:
    std::ifstream stream_;
    std::string line_;
    int number_ = 0;
};

// A key of the section being read with the storage its value goes to.
struct KeySlot {
    const CalibrationKey& key;
    int* integer;     // kInteger
    double* numbers;  // the other formats
};

// Converts a value into its slot; true when every field of the format converted. As with sscanf,
// the fields converted before a failure are stored.
bool ScanValue(const KeySlot& slot, const char* text) {
    double* v = slot.numbers;
    switch (slot.key.format) {
        case ValueFormat::kInteger: {
            bool outOfRange = false;
            return ScanInteger(text, slot.integer, &outOfRange);
        }
        case ValueFormat::kNumber:
            return std::sscanf(text, "%lf", &v[0]) == 1;
        case ValueFormat::kPair:
            return std::sscanf(text, "[%lf, %lf]", &v[0], &v[1]) == 2;
        case ValueFormat::kTriple:
            return std::sscanf(text, "[%lf, %lf, %lf]", &v[0], &v[1], &v[2]) == 3;
        case ValueFormat::kBareTriple:
            return std::sscanf(text, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3;
    }
    return false;
}

class CalibrationReader {
public:
    CalibrationReader(const char* path, const CalibrationTargets& targets) : lines_(path), out_(targets) {}

    CalibrationReading Run();

private:
    bool ParseCameraSection(CalibrationSection section, int* size, double* values);
    bool ParseImuSection();
    bool ReadKeyLines(CalibrationSection section, const KeySlot* slots, int count);
    bool SizesMatch(const int* rightSize);

    // Records the fault; returns false so that callers can `return Fail(...)`.
    bool Fail(CalibrationFault fault) {
        reading_.fault = fault;
        return false;
    }
    bool FailAtLine(CalibrationFault fault) {
        reading_.stopLine = lines_.Number();
        reading_.stopLineText = lines_.Line();
        return Fail(fault);
    }

    LineSource lines_;
    CalibrationTargets out_;
    CalibrationReading reading_;
};

CalibrationReading CalibrationReader::Run() {
    if (!lines_.IsOpen()) {
        Fail(CalibrationFault::kCannotOpen);
        return reading_;
    }
    bool& leftGood = reading_.leftGood;
    bool& rightGood = reading_.rightGood;
    bool& imuGood = reading_.imuGood;
    // [Right]'s own size pair. The two sizes are compared as soon as both camera sections have been
    // read, and again whenever either comes again, so the accepted file's last [Left] and [Right]
    // always agree (the right camera is scaled with the [Left] size).
    int rightSize[2] = {0, 0};

    while (lines_.Next()) {
        const std::string& line = lines_.Line();
        if (line == SectionHeader(CalibrationSection::kLeft)) {
            if (!ParseCameraSection(CalibrationSection::kLeft, out_.size, out_.left)) {
                break;
            }
            leftGood = true;
            if (rightGood && !SizesMatch(rightSize)) {
                break;
            }
        } else if (line == SectionHeader(CalibrationSection::kRight)) {
            if (!ParseCameraSection(CalibrationSection::kRight, rightSize, out_.right)) {
                break;
            }
            if (leftGood && !SizesMatch(rightSize)) {
                break;
            }
            rightGood = true;
        } else if (line == SectionHeader(CalibrationSection::kImu)) {
            if (!ParseImuSection()) {
                break;
            }
            imuGood = true;
        } else {
            // Any other line between sections ends the reading; the rest of the file is not read.
            reading_.stopLine = lines_.Number();
            reading_.stopLineText = line;
            if (!(leftGood && rightGood && imuGood)) {
                Fail(CalibrationFault::kNotAHeader);
            }
            break;
        }
    }
    reading_.lineCount = lines_.Number();
    if (reading_.fault == CalibrationFault::kNone) {
        reading_.accepted = leftGood && rightGood && imuGood;
        if (!reading_.accepted) {
            Fail(CalibrationFault::kSectionsMissing);
        }
    }
    return reading_;
}

// The [Right] size against the [Left] one; a fault when they differ.
bool CalibrationReader::SizesMatch(const int* rightSize) {
    if (rightSize[0] == out_.size[0] && rightSize[1] == out_.size[1]) {
        return true;
    }
    reading_.leftSize[0] = out_.size[0];
    reading_.leftSize[1] = out_.size[1];
    reading_.rightSize[0] = rightSize[0];
    reading_.rightSize[1] = rightSize[1];
    return Fail(CalibrationFault::kSizesDiffer);
}

// The key-line loop of a camera section, shared with the [IMU] section: key lines up to an empty
// line (consumed) or the end of the file.
bool CalibrationReader::ReadKeyLines(CalibrationSection section, const KeySlot* slots, int count) {
    reading_.sections.push_back(SectionReading{section, lines_.Number(), {}});
    std::vector<SectionLine>& read = reading_.sections.back().lines;
    while (lines_.Next()) {
        const std::string& line = lines_.Line();
        if (line.empty()) {
            return true;
        }
        const std::string token = FirstToken(line);
        if (token.empty()) {
            return FailAtLine(CalibrationFault::kWhitespaceLine);
        }
        int key = -1;
        if (token.size() < kTokenBufferSize) {
            for (int i = 0; i < count && key < 0; ++i) {
                if (token == slots[i].key.key) {
                    key = i;
                }
            }
        }
        if (key >= 0 && !ScanValue(slots[key], ValueText(line, slots[key].key))) {
            reading_.faultKey = key;
            return FailAtLine(CalibrationFault::kValueDoesNotScan);
        }
        read.push_back(SectionLine{lines_.Number(), line, key});
    }
    return true;
}

bool CalibrationReader::ParseCameraSection(CalibrationSection section, int* size, double* values) {
    size[0] = 0;
    size[1] = 0;
    for (int i = 0; i < kCameraValueCount; ++i) {
        values[i] = 0.0;
    }
    KeySlot slots[kCameraKeyCount] = {
        {kCameraKeys[kSizeX], &size[0], nullptr},
        {kCameraKeys[kSizeY], &size[1], nullptr},
        {kCameraKeys[kFocalLength], nullptr, &values[kCameraKeys[kFocalLength].index]},
        {kCameraKeys[kPrincipalPoint], nullptr, &values[kCameraKeys[kPrincipalPoint].index]},
        {kCameraKeys[kPixelAspectRatio], nullptr, &values[kCameraKeys[kPixelAspectRatio].index]},
        {kCameraKeys[kRadialDistortion], nullptr, &values[kCameraKeys[kRadialDistortion].index]},
        {kCameraKeys[kTangentialDistortion], nullptr, &values[kCameraKeys[kTangentialDistortion].index]},
        {kCameraKeys[kPosition], nullptr, &values[kCameraKeys[kPosition].index]},
        {kCameraKeys[kOrientation], nullptr, &values[kCameraKeys[kOrientation].index]},
    };
    if (!ReadKeyLines(section, slots, kCameraKeyCount)) {
        return false;
    }
    // The section's validity test. A NaN focal length fails "> 0.0" like any other.
    if (size[0] >= 1 && size[1] >= 1 && values[0] > 0.0) {
        return true;
    }
    reading_.faultKey = size[0] < 1 ? kSizeX : size[1] < 1 ? kSizeY : kFocalLength;
    reading_.invalidValue = size[0] < 1 ? size[0] : size[1] < 1 ? size[1] : values[0];
    return Fail(CalibrationFault::kSectionInvalid);
}

bool CalibrationReader::ParseImuSection() {
    for (int i = 0; i < kImuOrientationCount; ++i) {
        out_.imuOrientation[i] = 0.0;
    }
    *out_.imuTimeOffset = 0.0;
    const KeySlot slots[kImuKeyCount] = {
        {kImuKeys[kTimeOffset], nullptr, out_.imuTimeOffset},
        {kImuKeys[kImuOrientation], nullptr, out_.imuOrientation},
    };
    // Both keys are optional and there is no final value test.
    return ReadKeyLines(CalibrationSection::kImu, slots, kImuKeyCount);
}

}  // namespace

CalibrationReading ReadCalibration(const char* path, const CalibrationTargets& targets) {
    CalibrationReader reader(path, targets);
    return reader.Run();
}

CalibrationReading ReadCalibration(const char* path, CalibrationValues& values) {
    const CalibrationTargets targets{values.size, values.left, values.right, values.imuOrientation,
                                     &values.imuTimeOffset};
    return ReadCalibration(path, targets);
}

}  // namespace nuvrel
