// The wording of the reader's decisions; see calibration_explanation.h.
//
// A reason is worked out from the fault the reader recorded, the line at fault and the lines the
// reader kept of each section: a value that does not scan is walked again to name the first place
// where it stops matching, a section that fails its test names the line that set the value, or an
// ignored line that was meant to set it, or its header.
#include "calibration/calibration_explanation.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace nuvrel {
namespace {

// "%g" keeps six significant digits and drops trailing zeros, so -0.5 prints as "-0.5" and a NaN
// as "nan"; the longest result fits well inside the 32 bytes.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The index is zero-based and not range-checked: it must be 0 to 2. The walk in ExplainNumberList
// keeps to this because no format holds more than three numbers; a longer format needs more words
// here.
const char* Ordinal(int index) {
    static const char* const kOrdinals[] = {"first", "second", "third"};
    return kOrdinals[index];
}

// Returns a view into the caller's bytes, not a copy, so it lives only as long as they do. Given a
// C string, it sees nothing past the first NUL byte, just like the conversions.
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
    // The bracketed form starts after '[', which the caller must already have found at text[0].
    const char* p = commas ? text + 1 : text;
    for (int i = 0; i < count; ++i) {
        double number = 0.0;
        int used = 0;
        // "%n" stores how many characters were consumed and does not count as a conversion, so
        // success is still 1. "%lf" skips leading blanks by itself, which is why blanks before a
        // number are never a fault here.
        if (std::sscanf(p, "%lf%n", &number, &used) != 1) {
            const std::string_view rest = SkipBlanks(p);
            // For "1, 2, 3" without brackets the first number converts, then the second conversion
            // stops at the comma; naming the separator helps more than calling the second number
            // missing.
            if (!commas && !rest.empty() && rest[0] == ',') {
                return key + " numbers are separated by blanks, not commas";
            }
            // The list ended where a number was due: "1 2" for a bare triple gives 2 of 3, and
            // "[1, ]" gives 1 of 3 because its comma was already passed.
            if (rest.empty() || rest[0] == ']') {
                return key + " value has " + std::to_string(i) + " of its " + std::to_string(count) + " numbers";
            }
            return key + " the " + Ordinal(i) + " number is missing or not a number (at " + Quote(rest) + ")";
        }
        p += used;
        // Nothing is checked after the last number: the reader judges by the conversion count,
        // which is complete before the closing ']' is matched, so a missing bracket is not why a
        // value failed.
        if (commas && i + 1 < count) {
            if (*p != ',') {
                const std::string_view rest = SkipBlanks(p);
                // The number at i has converted but no comma follows, so i + 1 were found: "[1,
                // 2]" for a triple stops here with 2 of 3.
                if (rest.empty() || rest[0] == ']') {
                    return key + " value has " + std::to_string(i + 1) + " of its " + std::to_string(count) +
                           " numbers";
                }
                // In the reader's sscanf format the comma comes straight after "%lf", and a
                // literal character does not skip blanks. So "[1 , 2]" fails although "[1,  2]"
                // scans. rest is known not to be empty here.
                if (IsBlank(*p) && rest[0] == ',') {
                    return key + " the comma must follow the " + Ordinal(i) +
                           " number directly, with no blank before it";
                }
                return key + " expected a comma right after the " + Ordinal(i) + " number";
            }
            ++p;
        }
    }
    // Reached only when the walk finds every number, so it has no particular place to name.
    return key + " value does not scan";
}

std::string ExplainScanFailure(const CalibrationKey& slot, const std::string& line) {
    const std::string key = slot.key;
    const std::size_t column = ValueColumn(slot);
    // The reader finds the key as the first token, indented or not, but takes the value from a
    // fixed column. With "size_x:" indented by two blanks, the value is read from column 9, where
    // the colon stands, and the scan fails.
    if (line.compare(0, key.size(), key) != 0) {
        return key + " key must start the line: its value is read from column " + std::to_string(column + 1) +
               " (after the key and one blank), which lies inside the indented key";
    }
    const char* text = ValueText(line, slot);
    // Two views of the same value: the trimmed one is for the empty test and for quoting, while
    // text keeps its leading blanks because the bracketed formats are sensitive to them.
    const std::string_view value = SkipBlanks(text);
    if (value.empty()) {
        return key + " has no value";
    }
    switch (slot.format) {
        case ValueFormat::kInteger: {
            int ignored = 0;
            bool outOfRange = false;
            // Runs the reader's own conversion again, only to learn which way it failed:
            // 3000000000 is out of range, "abc" is no integer. A value such as "12.5" does not get
            // here, since it scans as 12.
            ScanInteger(text, &ignored, &outOfRange);
            if (outOfRange) {
                return key + " value " + Quote(value) + " is outside the signed 32-bit range";
            }
            return key + " value " + Quote(value) + " is not an integer";
        }
        case ValueFormat::kNumber:
            return key + " value " + Quote(value) + " is not a number";
        case ValueFormat::kPair:
        case ValueFormat::kTriple: {
            // A literal '[' in a sscanf format does not skip blanks, so a second blank before the
            // bracket is enough to fail. This must be tested before ExplainNumberList, which steps
            // over the first character unseen.
            if (text[0] != '[') {
                std::string reason = key + " value must begin with '[' right after one blank";
                // Both section kinds have an "orientation:" key, bracketed for a camera and bare
                // for [IMU]. Only the camera one has a bracketed format, so the hint cannot appear
                // for the other.
                if (std::strcmp(slot.key, "orientation:") == 0) {
                    reason += " (in a camera section it is bracketed: [x, y, z])";
                }
                return reason;
            }
            return ExplainNumberList(key, text, FieldCount(slot.format), true);
        }
        case ValueFormat::kBareTriple:
            // Tests the trimmed value, unlike the bracketed case, because "%lf" skips blanks and
            // the bracket may stand after several of them.
            if (value[0] == '[') {
                return key + " value in [IMU] is three numbers separated by blanks, without brackets or commas";
            }
            return ExplainNumberList(key, text, 3, false);
    }
    return key + " value does not scan";
}

std::string ExplainWhitespaceLine(const std::string& line, const char* section) {
    const std::string where = std::string(" inside section ") + section + "; a section ends at an empty line";
    // Built from the C string, so the view ends at the first NUL byte; being shorter than the line
    // is what shows that there is one.
    const std::string_view text(line.c_str());
    if (text.size() < line.size() && SkipBlanks(text).empty()) {
        return std::string("a NUL byte before any key") + where;
    }
    // In a file with carriage returns before its line feeds, a seemingly empty line arrives as
    // "\r". It is not empty to the reader, so it does not end the section but stops the reading.
    if (line.find('\r') != std::string::npos) {
        return "a line of only whitespace " + Quote(line) + where +
               " (it holds a carriage return: lines must end with a bare line feed)";
    }
    return "a line of only whitespace " + Quote(line) + where;
}

// At least one section must be missing, or the list starts with an empty name. Both callers run
// only for faults the reader records when a section is not yet good.
std::string MissingSections(const CalibrationReading& reading) {
    std::string names[3];
    int count = 0;
    if (!reading.leftGood) names[count++] = SectionHeader(CalibrationSection::kLeft);
    if (!reading.rightGood) names[count++] = SectionHeader(CalibrationSection::kRight);
    if (!reading.imuGood) names[count++] = SectionHeader(CalibrationSection::kImu);
    if (count == 1) {
        return "section " + names[0] + " is missing";
    }
    std::string list = names[0];
    // The last name is joined with " and ", those before it with a comma: with all three missing
    // the list reads "[Left], [Right] and [IMU]".
    for (int i = 1; i < count; ++i) {
        list += (i + 1 == count ? " and " : ", ") + names[i];
    }
    return "sections " + list + " are missing";
}

// Why a line between sections that is no header is not one. Empty when it is nothing like one.
std::string ExplainHeaderLike(const std::string& line) {
    static const CalibrationSection kSections[] = {CalibrationSection::kLeft, CalibrationSection::kRight,
                                                   CalibrationSection::kImu};
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) {
        ++begin;
    }
    std::size_t end = line.size();
    while (end > begin && IsBlank(line[end - 1])) {
        --end;
    }
    // Both views point into line and are built from its data and lengths, so NUL bytes stay in
    // them, and a line with a NUL inside does not pass for a header.
    const std::string_view core(line.data() + begin, end - begin);
    const std::string_view trailing(line.data() + end, line.size() - end);
    for (const CalibrationSection section : kSections) {
        const char* header = SectionHeader(section);
        const std::string quoted = std::string("header \"") + header + "\"";
        // The reader has already compared the whole line with each header and found no match, so
        // when the core matches, blanks stand before or after it. Past the indentation test below,
        // trailing is therefore not empty.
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
                // The casts matter: std::tolower is undefined for a negative char, which a
                // non-ASCII byte can be.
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

// Drops the text when no line is named, which keeps the verdict's rule that lineText is empty
// whenever line is 0.
CalibrationVerdict Rejected(int line, const std::string& lineText, const std::string& reason) {
    return CalibrationVerdict{false, line, line > 0 ? lineText : std::string(), reason};
}

std::string ExplainNotAHeader(const CalibrationReading& reading) {
    const std::string& line = reading.stopLineText;
    std::string reason = ExplainHeaderLike(line);
    if (!reason.empty()) {
        return reason;
    }
    const bool first = reading.stopLine == 1;
    // The empty line that ends a section is consumed with that section, so an empty line seen
    // between sections is already the second one.
    if (line.empty()) {
        reason = first ? "the first line is empty; the file must begin with a section header"
                       : "a second empty line between sections ends the file";
    } else {
        reason = Quote(line) + " is not a section header (\"[Left]\", \"[Right]\" or \"[IMU]\"), which" +
                 (first ? " the first line must be" : " must follow the empty line that ends a section");
    }
    // The missing sections belong to the reason: once all three sections are good, the same line
    // would merely end the reading and the file would be accepted.
    return reason + "; " + MissingSections(reading);
}

// A camera section that fails its validity test: the line that set the failing value, else an
// ignored line that was meant to (the key with its value glued on), else the section's header.
CalibrationVerdict ExplainInvalidSection(const CalibrationReading& reading) {
    // The failing section is the last one recorded, because the reader stops as soon as the
    // validity test fails. Only camera sections have that test, so faultKey is an index into
    // kCameraKeys.
    const SectionReading& section = reading.sections.back();
    const char* header = SectionHeader(section.section);
    const CalibrationKey& bad = kCameraKeys[reading.faultKey];
    const std::string key = bad.key;
    const bool focal = reading.faultKey == kFocalLength;
    const std::string requirement = focal ? "must be greater than 0" : "must be at least 1";
    const SectionLine* last = nullptr;
    const SectionLine* glued = nullptr;
    for (const SectionLine& line : section.lines) {
        // A repeated key overwrites the value stored before it, so the last such line is the one
        // that counts: "size_x: 640" followed by "size_x: 0" blames the second.
        if (line.key == reading.faultKey) {
            last = &line;
        }
        if (line.key < 0 && glued == nullptr) {
            const std::string token = FirstToken(line.text);
            // "size_x:640" is a single token, longer than the key but starting with it, so the
            // reader matched no key and kept the line with key -1. The first such line is named.
            if (token.size() > key.size() && token.compare(0, key.size(), key) == 0) {
                glued = &line;
            }
        }
    }
    if (last != nullptr) {
        // Sizes are printed as integers because "%g" would round a long one: -1234567 would show
        // as -1.23457e+06.
        const std::string value =
            focal ? NumberText(reading.invalidValue) : std::to_string(static_cast<int>(reading.invalidValue));
        return Rejected(last->number, last->text, key + " " + value + " " + requirement);
    }
    if (glued != nullptr) {
        return Rejected(glued->number, glued->text,
                        "section " + std::string(header) + " has no " + key + " value: " + Quote(glued->text) +
                            " is not a key line (the key needs a blank after its colon), so " +
                            key.substr(0, key.size() - 1) + " stays 0");
    }
    return Rejected(section.headerLine, header,
                    "section " + std::string(header) + " has no " + key + " line (" + key.substr(0, key.size() - 1) +
                        " " + requirement + ")");
}

// The end of the file with a section missing: name a header that stood inside another section,
// if that is why.
CalibrationVerdict ExplainMissingSections(const CalibrationReading& reading) {
    // Only the first missing section, in the order left, right, IMU, is searched for;
    // MissingSections still lists them all.
    const CalibrationSection missing = !reading.leftGood    ? CalibrationSection::kLeft
                                       : !reading.rightGood ? CalibrationSection::kRight
                                                            : CalibrationSection::kImu;
    const char* name = SectionHeader(missing);
    for (const SectionReading& section : reading.sections) {
        for (const SectionLine& line : section.lines) {
            // Happens when the empty line before a header is left out: the section above reads on
            // and keeps the header as a line with no key. The match is exact, as it is for real
            // headers.
            if (line.key < 0 && line.text == name) {
                return Rejected(line.number, name,
                                std::string("header \"") + name + "\" stands inside section " +
                                    SectionHeader(section.section) +
                                    " (a header must follow the empty line that ends a section), so it is read as a "
                                    "note; " +
                                    MissingSections(reading));
            }
        }
    }
    if (reading.lineCount == 0) {
        return Rejected(0, std::string(), "the file holds no line; " + MissingSections(reading));
    }
    return Rejected(0, std::string(),
                    "the file ends after line " + std::to_string(reading.lineCount) + "; " + MissingSections(reading));
}

}  // namespace

std::string CalibrationOpenProblem(const char* path, int* systemError) {
    int error = 0;
    std::string problem;
    std::error_code ignored;
    // The error_code overload does not throw; for a path that does not exist it returns false, and
    // fopen then supplies the reason.
    if (std::filesystem::is_directory(path, ignored)) {
        // A directory opens as a stream and reads as an empty file: said for what it is.
        error = EISDIR;
        problem = "is a directory, not a calibration file";
    } else if (std::FILE* file = std::fopen(path, "rb")) {
        std::fclose(file);
    } else {
        // errno is saved before any string is built, since later library calls may change it.
        // ENOENT stands in if fopen failed without setting it, so a failure never reports 0.
        error = errno != 0 ? errno : ENOENT;
        problem = std::string("cannot open: ") + std::strerror(error);
    }
    if (systemError != nullptr) {
        *systemError = error;
    }
    return problem;
}

CalibrationVerdict ExplainReading(const CalibrationReading& reading, const char* path) {
    // A reading with no lines is checked too, because a directory can open as a stream and give
    // none. If the path turns out to be fine, the recorded fault is explained below.
    if (reading.fault == CalibrationFault::kCannotOpen || reading.lineCount == 0) {
        const std::string problem = CalibrationOpenProblem(path);
        if (!problem.empty()) {
            return Rejected(0, std::string(), problem);
        }
    }
    switch (reading.fault) {
        case CalibrationFault::kNone:
            break;
        case CalibrationFault::kCannotOpen:
            // Opened now, not when it was read: it changed meanwhile.
            return Rejected(0, std::string(), "cannot open: it could not be read");
        case CalibrationFault::kNotAHeader:
            return Rejected(reading.stopLine, reading.stopLineText, ExplainNotAHeader(reading));
        case CalibrationFault::kWhitespaceLine:
            return Rejected(reading.stopLine, reading.stopLineText,
                            ExplainWhitespaceLine(reading.stopLineText,
                                                  SectionHeader(reading.sections.back().section)));
        case CalibrationFault::kValueDoesNotScan: {
            // faultKey is an index into the table of the section being read, so the table must be
            // chosen first: index 1 is "size_y:" for a camera but "orientation:" for [IMU].
            const bool imu = reading.sections.back().section == CalibrationSection::kImu;
            const CalibrationKey& key = imu ? kImuKeys[reading.faultKey] : kCameraKeys[reading.faultKey];
            return Rejected(reading.stopLine, reading.stopLineText, ExplainScanFailure(key, reading.stopLineText));
        }
        case CalibrationFault::kSectionInvalid:
            return ExplainInvalidSection(reading);
        case CalibrationFault::kSizesDiffer:
            // No line is named, because the disagreement lies between two sections.
            return Rejected(0, std::string(),
                            "[Right] size " + std::to_string(reading.rightSize[0]) + "x" +
                                std::to_string(reading.rightSize[1]) + " differs from [Left] size " +
                                std::to_string(reading.leftSize[0]) + "x" + std::to_string(reading.leftSize[1]));
        case CalibrationFault::kSectionsMissing:
            return ExplainMissingSections(reading);
    }
    return CalibrationVerdict{reading.accepted, 0, std::string(), std::string()};
}

CalibrationVerdict ExplainCalibration(const char* path, const CalibrationTargets& targets) {
    // The reader stores values as it goes, so after a rejection the targets may hold part of the
    // file's values; use them only when the verdict is accepted.
    return ExplainReading(ReadCalibration(path, targets), path);
}

CalibrationVerdict ExplainCalibration(const char* path, CalibrationValues& values) {
    return ExplainReading(ReadCalibration(path, values), path);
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

std::string VisibleText(std::string_view text, std::size_t limit) {
    std::string out;
    // The limit counts bytes of the input, not characters of the output: one tab uses one byte of
    // it but shows as two characters.
    const std::size_t shown = text.size() > limit ? limit : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        // Unsigned, so that a non-ASCII byte is not sign-extended when printed: 0xC3 gives exactly
        // "\xC3", four characters, which fits the buffer below.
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
    return out;
}

std::string Quote(std::string_view text) {
    // The cut is made before escaping, so a quoted text can be longer than 48 characters: at worst
    // four for each byte, plus the dots and the quotes.
    constexpr std::size_t kShown = 48;
    return "\"" + VisibleText(text, kShown) + "\"";
}

std::string PointAtLine(const std::string& path, int line, const std::string& lineText, const std::string& text) {
    if (line <= 0) {
        return path + ": " + text + "\n";
    }
    // The line is shown whole here, with no limit passed, whereas a reason quotes only its start.
    return path + ":" + std::to_string(line) + ": " + text + "\n" + "  " + std::to_string(line) + " | " +
           VisibleText(lineText) + "\n";
}

}  // namespace nuvrel
