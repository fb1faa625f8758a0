// The calibration reader: a state machine over the lines of one file that decides
// accept or reject, and on rejection names the line and the reason.
//
// Lines come from a binary std::ifstream split at '\n' by std::getline, so nothing but the line feed
// is removed (a carriage return stays part of its line), NUL bytes and lines of any length are
// held safely. Headers are compared with the whole line, byte for byte. The key is the line's
// first whitespace-delimited token; the conversions then see the line as a C string, from the
// key's fixed column N onwards, so a NUL byte ends the text they read. Values are converted with
// sscanf and the conversion-count rule; "%d" is converted with strtoll, which the C standard
// names as the definition of what "%d" matches, so that a value outside the signed 32-bit range
// can be refused instead of being wrapped.
//
// Accept or reject is decided by the state machine alone; the explanations are worked out only
// after a rejection and never change it.
#include "calibration/calibration_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace nuvrel {
namespace {

constexpr char kLeftHeader[] = "[Left]";
constexpr char kRightHeader[] = "[Right]";
constexpr char kImuHeader[] = "[IMU]";

// The format holds the first token in a 64-byte buffer. A longer token is never a key, and its
// line is ignored like any other unrecognised line; no buffer is filled here at all.
constexpr std::size_t kTokenBufferSize = 64;

// The whitespace of sscanf's "%s" and of the numeric conversions in the "C" locale; '\n' never
// occurs inside a line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// The line as the C conversions see it: up to its first NUL byte.
std::string_view CText(const std::string& line) {
    return std::string_view(line.c_str());
}

std::string_view FirstToken(const std::string& line) {
    const std::string_view text = CText(line);
    std::size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin])) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < text.size() && !IsBlank(text[end])) {
        ++end;
    }
    return text.substr(begin, end - begin);
}

enum class Format {
    kInteger,     // "%d"
    kNumber,      // "%lf"
    kPair,        // "[%lf, %lf]"
    kTriple,      // "[%lf, %lf, %lf]"
    kBareTriple,  // "%lf %lf %lf"
};

// One key of a section with the storage its value goes to.
struct KeySlot {
    const char* key;  // colon included; the value starts at column strlen(key) + 1
    Format format;
    int* integer;     // kInteger
    double* numbers;  // the other formats

    // For the explanation only.
    int lastLine = 0;           // the line that last set the value
    std::string lastLineText{};
    int gluedLine = 0;          // first ignored line whose token is the key with text glued on
    std::string gluedLineText{};
};

std::size_t ValueColumn(const KeySlot& slot) {
    return std::strlen(slot.key) + 1;
}

// The text the key's conversion reads: the line from column N, or empty for a shorter line.
const char* ValueText(const std::string& line, const KeySlot& slot) {
    const std::size_t skip = ValueColumn(slot);
    return line.size() > skip ? line.c_str() + skip : "";
}

// "%d" through strtoll: the same subject sequence (whitespace, optional sign, decimal digits),
// plus the range check that "%d" itself leaves undefined.
bool ScanInteger(const char* text, int* out, bool* outOfRange) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    *outOfRange = false;
    if (end == text) {
        return false;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        *outOfRange = true;
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Converts a value into its slot; true when every field of the format converted. As with sscanf,
// the fields converted before a failure are stored.
bool ScanValue(const KeySlot& slot, const char* text) {
    double* v = slot.numbers;
    switch (slot.format) {
        case Format::kInteger: {
            bool outOfRange = false;
            return ScanInteger(text, slot.integer, &outOfRange);
        }
        case Format::kNumber:
            return std::sscanf(text, "%lf", &v[0]) == 1;
        case Format::kPair:
            return std::sscanf(text, "[%lf, %lf]", &v[0], &v[1]) == 2;
        case Format::kTriple:
            return std::sscanf(text, "[%lf, %lf, %lf]", &v[0], &v[1], &v[2]) == 3;
        case Format::kBareTriple:
            return std::sscanf(text, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3;
    }
    return false;
}

// ---- Wording of the explanations ----

// A short, printable rendering of a piece of a line, in double quotes.
std::string Quote(std::string_view text) {
    constexpr std::size_t kShown = 48;
    std::string out = "\"";
    const std::size_t shown = text.size() > kShown ? kShown : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (shown < text.size()) {
        out += "...";
    }
    out += "\"";
    return out;
}

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* Ordinal(int index) {
    static const char* const kOrdinals[] = {"first", "second", "third"};
    return kOrdinals[index];
}

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return text.substr(i);
}

// Walks a value of numbers separated by commas (bracketed forms) or blanks, and names the first
// place where it stops matching.
std::string ExplainNumberList(const std::string& key, const char* text, int count, bool commas) {
    const char* p = commas ? text + 1 : text;
    for (int i = 0; i < count; ++i) {
        double number = 0.0;
        int used = 0;
        if (std::sscanf(p, "%lf%n", &number, &used) != 1) {
            const std::string_view rest = SkipBlanks(p);
            if (!commas && !rest.empty() && rest[0] == ',') {
                return key + " numbers are separated by blanks, not commas";
            }
            if (rest.empty() || rest[0] == ']') {
                return key + " value has " + std::to_string(i) + " of its " + std::to_string(count) + " numbers";
            }
            return key + " the " + Ordinal(i) + " number is missing or not a number (at " + Quote(rest) + ")";
        }
        p += used;
        if (commas && i + 1 < count) {
            if (*p != ',') {
                const std::string_view rest = SkipBlanks(p);
                if (rest.empty() || rest[0] == ']') {
                    return key + " value has " + std::to_string(i + 1) + " of its " + std::to_string(count) +
                           " numbers";
                }
                if (IsBlank(*p) && rest[0] == ',') {
                    return key + " the comma must follow the " + Ordinal(i) + " number directly, with no blank before it";
                }
                return key + " expected a comma right after the " + Ordinal(i) + " number";
            }
            ++p;
        }
    }
    return key + " value does not scan";
}

std::string ExplainScanFailure(const KeySlot& slot, const std::string& line) {
    const std::string key = slot.key;
    const std::size_t column = ValueColumn(slot);
    if (line.compare(0, key.size(), key) != 0) {
        return key + " key must start the line: its value is read from column " + std::to_string(column + 1) +
               " (after the key and one blank), which lies inside the indented key";
    }
    const char* text = ValueText(line, slot);
    const std::string_view value = SkipBlanks(text);
    if (value.empty()) {
        return key + " has no value";
    }
    switch (slot.format) {
        case Format::kInteger: {
            int ignored = 0;
            bool outOfRange = false;
            ScanInteger(text, &ignored, &outOfRange);
            if (outOfRange) {
                return key + " value " + Quote(value) + " is outside the signed 32-bit range";
            }
            return key + " value " + Quote(value) + " is not an integer";
        }
        case Format::kNumber:
            return key + " value " + Quote(value) + " is not a number";
        case Format::kPair:
        case Format::kTriple: {
            if (text[0] != '[') {
                std::string reason = key + " value must begin with '[' right after one blank";
                if (std::strcmp(slot.key, "orientation:") == 0) {
                    reason += " (in a camera section it is bracketed: [x, y, z])";
                }
                return reason;
            }
            return ExplainNumberList(key, text, slot.format == Format::kPair ? 2 : 3, true);
        }
        case Format::kBareTriple:
            if (value[0] == '[') {
                return key + " value in [IMU] is three numbers separated by blanks, without brackets or commas";
            }
            return ExplainNumberList(key, text, 3, false);
    }
    return key + " value does not scan";
}

std::string ExplainWhitespaceLine(const std::string& line, const char* section) {
    const std::string where = std::string(" inside section ") + section + "; a section ends at an empty line";
    const std::string_view text = CText(line);
    if (text.size() < line.size() && SkipBlanks(text).empty()) {
        return std::string("a NUL byte before any key") + where;
    }
    if (line.find('\r') != std::string::npos) {
        return "a line of only whitespace " + Quote(line) + where +
               " (it holds a carriage return: lines must end with a bare line feed)";
    }
    return "a line of only whitespace " + Quote(line) + where;
}

std::string MissingSections(bool leftGood, bool rightGood, bool imuGood) {
    std::string names[3];
    int count = 0;
    if (!leftGood) names[count++] = kLeftHeader;
    if (!rightGood) names[count++] = kRightHeader;
    if (!imuGood) names[count++] = kImuHeader;
    if (count == 1) {
        return "section " + names[0] + " is missing";
    }
    std::string list = names[0];
    for (int i = 1; i < count; ++i) {
        list += (i + 1 == count ? " and " : ", ") + names[i];
    }
    return "sections " + list + " are missing";
}

// Why a line between sections that is no header is not one. Empty when it is nothing like one.
std::string ExplainHeaderLike(const std::string& line) {
    static const char* const kHeaders[] = {kLeftHeader, kRightHeader, kImuHeader};
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) {
        ++begin;
    }
    std::size_t end = line.size();
    while (end > begin && IsBlank(line[end - 1])) {
        --end;
    }
    const std::string_view core(line.data() + begin, end - begin);
    const std::string_view trailing(line.data() + end, line.size() - end);
    for (const char* header : kHeaders) {
        const std::string quoted = std::string("header \"") + header + "\"";
        if (core == header) {
            if (begin > 0) {
                return quoted + " is indented (a header is the whole line)";
            }
            if (trailing == "\r") {
                return quoted + " has a trailing carriage return (lines must end with a bare line feed)";
            }
            if (trailing.find('\r') != std::string_view::npos) {
                return quoted + " has trailing whitespace and a carriage return (a header is the whole line)";
            }
            if (trailing.find_first_not_of(' ') == std::string_view::npos) {
                return quoted + (trailing.size() == 1 ? " has a trailing blank" : " has trailing blanks") +
                       " (a header is the whole line)";
            }
            return quoted + " has trailing whitespace " + Quote(trailing) + " (a header is the whole line)";
        }
        if (core.size() == std::strlen(header)) {
            bool sameLetters = true;
            for (std::size_t i = 0; i < core.size() && sameLetters; ++i) {
                sameLetters = std::tolower(static_cast<unsigned char>(core[i])) ==
                              std::tolower(static_cast<unsigned char>(header[i]));
            }
            if (sameLetters) {
                return Quote(line) + " is not a header: headers are case-sensitive (\"" + header + "\")";
            }
        }
    }
    return std::string();
}

// ---- The reader ----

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

// A header line met inside a section: read as a note there, noted for the explanation.
struct StrayHeader {
    int line = 0;
    std::string inSection;
};

class CalibrationReader {
public:
    CalibrationReader(const char* path, const CalibrationTargets& targets) : path_(path), lines_(path), out_(targets) {}

    CalibrationVerdict Run();

private:
    bool ParseCameraSection(const char* section, int* size, double* values);
    bool ParseImuSection();
    bool ReadKeyLines(const char* section, KeySlot* slots, std::size_t count);
    bool SizesMatch(const int* rightSize);

    // Records the rejection; returns false so that callers can `return Reject(...)`.
    bool Reject(int line, const std::string& lineText, const std::string& reason) {
        verdict_ = CalibrationVerdict{false, line, line > 0 ? lineText : std::string(), reason};
        return false;
    }

    const char* path_;
    LineSource lines_;
    CalibrationTargets out_;
    CalibrationVerdict verdict_{false, 0, std::string(), std::string()};
    StrayHeader strayLeft_;
    StrayHeader strayRight_;
    StrayHeader strayImu_;
};

CalibrationVerdict CalibrationReader::Run() {
    if (!lines_.IsOpen()) {
        Reject(0, std::string(), std::string("cannot open \"") + path_ + "\"");
        return verdict_;
    }
    bool leftGood = false;
    bool rightGood = false;
    bool imuGood = false;
    // [Right]'s own size pair. The two sizes are compared as soon as both camera sections have been
    // read, and again whenever either comes again, so the accepted file's last [Left] and [Right]
    // always agree (the right camera is scaled with the [Left] size).
    int rightSize[2] = {0, 0};

    while (lines_.Next()) {
        const std::string& line = lines_.Line();
        if (line == kLeftHeader) {
            if (!ParseCameraSection(kLeftHeader, out_.size, out_.left)) {
                return verdict_;
            }
            leftGood = true;
            if (rightGood && !SizesMatch(rightSize)) {
                return verdict_;
            }
        } else if (line == kRightHeader) {
            if (!ParseCameraSection(kRightHeader, rightSize, out_.right)) {
                return verdict_;
            }
            if (leftGood && !SizesMatch(rightSize)) {
                return verdict_;
            }
            rightGood = true;
        } else if (line == kImuHeader) {
            if (!ParseImuSection()) {
                return verdict_;
            }
            imuGood = true;
        } else {
            // Any other line between sections ends the reading; the rest of the file is not read.
            if (leftGood && rightGood && imuGood) {
                break;
            }
            std::string reason = ExplainHeaderLike(line);
            if (reason.empty()) {
                if (line.empty()) {
                    reason = lines_.Number() == 1
                                 ? "the first line is empty; the file must begin with a section header"
                                 : "a second empty line between sections ends the file";
                } else {
                    reason = Quote(line) + " is not a section header (\"[Left]\", \"[Right]\" or \"[IMU]\"), which" +
                             (lines_.Number() == 1 ? " the first line must be"
                                                   : " must follow the empty line that ends a section");
                }
                reason += "; " + MissingSections(leftGood, rightGood, imuGood);
            }
            Reject(lines_.Number(), line, reason);
            return verdict_;
        }
    }
    if (leftGood && rightGood && imuGood) {
        return CalibrationVerdict{true, 0, std::string(), std::string()};
    }
    // The end of the file with a section missing: name a header that stood inside another section,
    // if that is why.
    const StrayHeader* stray = !leftGood ? &strayLeft_ : !rightGood ? &strayRight_ : &strayImu_;
    const char* name = !leftGood ? kLeftHeader : !rightGood ? kRightHeader : kImuHeader;
    if (stray->line > 0) {
        Reject(stray->line, name,
               std::string("header \"") + name + "\" stands inside section " + stray->inSection +
                   " (a header must follow the empty line that ends a section), so it is read as a note; " +
                   MissingSections(leftGood, rightGood, imuGood));
    } else if (lines_.Number() == 0) {
        Reject(0, std::string(), "the file holds no line; " + MissingSections(leftGood, rightGood, imuGood));
    } else {
        Reject(0, std::string(),
               "the file ends after line " + std::to_string(lines_.Number()) + "; " +
                   MissingSections(leftGood, rightGood, imuGood));
    }
    return verdict_;
}

// The [Right] size against the [Left] one; rejects when they differ.
bool CalibrationReader::SizesMatch(const int* rightSize) {
    if (rightSize[0] == out_.size[0] && rightSize[1] == out_.size[1]) {
        return true;
    }
    return Reject(
        0, std::string(),
        std::string("[Right] size ") + std::to_string(rightSize[0]) + "x" + std::to_string(rightSize[1]) +
            " differs from [Left] size " + std::to_string(out_.size[0]) + "x" + std::to_string(out_.size[1]));
}

// The key-line loop of a camera section, shared with the [IMU] section: key lines up to an empty
// line (consumed) or the end of the file.
bool CalibrationReader::ReadKeyLines(const char* section, KeySlot* slots, std::size_t count) {
    while (lines_.Next()) {
        const std::string& line = lines_.Line();
        if (line.empty()) {
            return true;
        }
        const std::string_view token = FirstToken(line);
        if (token.empty()) {
            return Reject(lines_.Number(), line, ExplainWhitespaceLine(line, section));
        }
        KeySlot* slot = nullptr;
        if (token.size() < kTokenBufferSize) {
            for (std::size_t i = 0; i < count && slot == nullptr; ++i) {
                if (token == slots[i].key) {
                    slot = &slots[i];
                }
            }
        }
        if (slot == nullptr) {
            // Ignored. Remember what the explanation may need to point at.
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t keyLength = std::strlen(slots[i].key);
                if (slots[i].gluedLine == 0 && token.size() > keyLength && token.substr(0, keyLength) == slots[i].key) {
                    slots[i].gluedLine = lines_.Number();
                    slots[i].gluedLineText = line;
                }
            }
            StrayHeader* stray = line == kLeftHeader    ? &strayLeft_
                                 : line == kRightHeader ? &strayRight_
                                 : line == kImuHeader   ? &strayImu_
                                                        : nullptr;
            if (stray != nullptr && stray->line == 0) {
                stray->line = lines_.Number();
                stray->inSection = section;
            }
            continue;
        }
        if (!ScanValue(*slot, ValueText(line, *slot))) {
            return Reject(lines_.Number(), line, ExplainScanFailure(*slot, line));
        }
        slot->lastLine = lines_.Number();
        slot->lastLineText = line;
    }
    return true;
}

bool CalibrationReader::ParseCameraSection(const char* section, int* size, double* values) {
    const int headerLine = lines_.Number();
    size[0] = 0;
    size[1] = 0;
    for (int i = 0; i < kCameraValueCount; ++i) {
        values[i] = 0.0;
    }
    KeySlot slots[] = {
        {"size_x:", Format::kInteger, &size[0], nullptr},
        {"size_y:", Format::kInteger, &size[1], nullptr},
        {"focal_length:", Format::kNumber, nullptr, &values[0]},
        {"principal_point:", Format::kPair, nullptr, &values[1]},
        {"pixel_aspect_ratio:", Format::kNumber, nullptr, &values[3]},
        {"radial_distortion:", Format::kTriple, nullptr, &values[4]},
        {"tangential_distortion:", Format::kPair, nullptr, &values[7]},
        {"position:", Format::kTriple, nullptr, &values[9]},
        {"orientation:", Format::kTriple, nullptr, &values[12]},
    };
    if (!ReadKeyLines(section, slots, sizeof slots / sizeof slots[0])) {
        return false;
    }

    // The section's validity test. A NaN focal length fails "> 0.0" like any other.
    const KeySlot& sizeX = slots[0];
    const KeySlot& sizeY = slots[1];
    const KeySlot& focal = slots[2];
    const bool good = size[0] >= 1 && size[1] >= 1 && values[0] > 0.0;
    if (good) {
        return true;
    }
    const KeySlot& bad = size[0] < 1 ? sizeX : size[1] < 1 ? sizeY : focal;
    const std::string key = bad.key;
    const std::string requirement = &bad == &focal ? "must be greater than 0" : "must be at least 1";
    if (bad.lastLine > 0) {
        const std::string value = &bad == &focal ? NumberText(values[0]) : std::to_string(*bad.integer);
        return Reject(bad.lastLine, bad.lastLineText, key + " " + value + " " + requirement);
    }
    if (bad.gluedLine > 0) {
        return Reject(bad.gluedLine, bad.gluedLineText,
                      "section " + std::string(section) + " has no " + key + " value: " + Quote(bad.gluedLineText) +
                          " is not a key line (the key needs a blank after its colon), so " +
                          key.substr(0, key.size() - 1) + " stays 0");
    }
    return Reject(headerLine, section,
                  "section " + std::string(section) + " has no " + key + " line (" + key.substr(0, key.size() - 1) +
                      " " + requirement + ")");
}

bool CalibrationReader::ParseImuSection() {
    for (int i = 0; i < kImuOrientationCount; ++i) {
        out_.imuOrientation[i] = 0.0;
    }
    *out_.imuTimeOffset = 0.0;
    KeySlot slots[] = {
        {"time_offset_in_ms:", Format::kNumber, nullptr, out_.imuTimeOffset},
        {"orientation:", Format::kBareTriple, nullptr, out_.imuOrientation},
    };
    // Both keys are optional and there is no final value test.
    return ReadKeyLines(kImuHeader, slots, sizeof slots / sizeof slots[0]);
}

}  // namespace

CalibrationVerdict ReadCalibration(const char* path, const CalibrationTargets& targets) {
    CalibrationReader reader(path, targets);
    return reader.Run();
}

CalibrationVerdict ReadCalibration(const char* path, CalibrationValues& values) {
    const CalibrationTargets targets{values.size, values.left, values.right, values.imuOrientation,
                                     &values.imuTimeOffset};
    return ReadCalibration(path, targets);
}

std::string FormatVerdict(const CalibrationVerdict& verdict) {
    if (verdict.accepted) {
        return "accepted";
    }
    if (verdict.line > 0) {
        return "line " + std::to_string(verdict.line) + ": " + verdict.reason;
    }
    return verdict.reason;
}

}  // namespace nuvrel
