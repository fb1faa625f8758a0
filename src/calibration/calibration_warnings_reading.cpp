// The reading warnings of calibration_warnings.h, from the lines themselves: an ignored line that
// looks like a key (misspelt, without its colon, with its value glued on, a key of the other kind
// of section, a header inside a section), a key given twice, a value read only in part (text
// after the number, a fraction where a whole number is taken, no closing bracket), a value that
// is not finite, a section given twice, and sections after the point where reading stops. Also
// WarnAbout, which runs these and then the geometry warnings (calibration_warnings_geometry.cpp).
#include "calibration/calibration_warnings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings_parts.h"

namespace nuvrel {
namespace {

// The returned view runs up to the string's terminator, so its data() is itself a C string.
// WarnPartialValue relies on that when it passes rest.data() + 1 back in to look behind a bracket.
// Text that is all blanks gives an empty view.
std::string_view SkipBlanks(const char* text) {
    while (*text != '\0' && IsBlank(*text)) {
        ++text;
    }
    return std::string_view(text);
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for a negative char, and bytes above 127 in a note can be negative
        // where char is signed, hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Edit distance with transpositions (optimal string alignment).
int Distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // d[i][j] holds the fewest edits that turn the first i letters of a into the first j letters
    // of b. Row 0 and column 0 are pure insertions and deletions, and the answer is the last cell.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two: for "szie_x" against "size_x",
            // d[3][3] becomes d[1][1] + 1 = 1. The tests on i and j come first because the indices
            // are unsigned and would wrap below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// Takes off a single trailing colon, so a word typed without its colon and a table key can be
// compared on their letters alone. The empty test has to come first, as back() on an empty view is
// undefined.
std::string WithoutColon(std::string_view key) {
    return std::string(!key.empty() && key.back() == ':' ? key.substr(0, key.size() - 1) : key);
}

// The left and right eyes share the camera table, so either camera section can stand for both in a
// lookup. The returned pointer and *count belong together: the table is walked by that count.
const CalibrationKey* KeysOf(CalibrationSection section, int* count) {
    const bool imu = section == CalibrationSection::kImu;
    *count = imu ? static_cast<int>(kImuKeyCount) : static_cast<int>(kCameraKeyCount);
    return imu ? kImuKeys : kCameraKeys;
}

// The key of the section a word is probably meant to be, or null: the same letters in another
// case, or a few letters apart (two, three for the longer keys).
const CalibrationKey* Likely(const std::string& word, CalibrationSection section) {
    int count = 0;
    const CalibrationKey* keys = KeysOf(section, &count);
    // A word much longer than every key is no misspelling of one (and is not worth the table).
    constexpr std::size_t kLongestLikely = 32;
    if (word.size() > kLongestLikely) {
        return nullptr;
    }
    const std::string lower = Lower(WithoutColon(word));
    const CalibrationKey* best = nullptr;
    int bestDistance = 0;
    for (int i = 0; i < count; ++i) {
        const std::string key = WithoutColon(keys[i].key);
        const int distance = Distance(lower, key);
        // The length is taken without the colon: "focal_length" has 12 letters and allows 3 edits,
        // "size_x" has 6 and allows 2. A larger allowance on short keys would match unrelated
        // words.
        const int allowed = key.size() >= 12 ? 3 : 2;
        // The strict comparison keeps the earlier table entry on a tie: "size_z" is one edit from
        // both "size_x" and "size_y", and whichever the table lists first is suggested.
        if (distance <= allowed && (best == nullptr || distance < bestDistance)) {
            best = &keys[i];
            bestDistance = distance;
        }
    }
    return best;
}

// An exact match against the table's spelling, letter case and colon included; near misses are
// left to Likely.
bool IsKeyOf(const std::string& word, CalibrationSection section) {
    int count = 0;
    const CalibrationKey* keys = KeysOf(section, &count);
    for (int i = 0; i < count; ++i) {
        if (word == keys[i].key) return true;
    }
    return false;
}

bool IsHeader(std::string_view text) {
    return text == "[Left]" || text == "[Right]" || text == "[IMU]";
}

// ---- Reading warnings ----

// An ignored line that looks like a key line.
void WarnIgnoredLine(const SectionReading& section, const SectionLine& line, WarningList* out) {
    // The tests run from the most specific to the vaguest and each one that warns returns, so an
    // ignored line gets at most one warning from here.
    const std::string token = FirstToken(line.text);
    const char* header = SectionHeader(section.section);
    // The header has to be the whole line. With other text behind it, the line goes on to the key
    // tests below.
    if (IsHeader(token) && token == line.text) {
        out->Add(line, "header \"" + token + "\" inside section " + header +
                           " is read as a note there (a header must follow the empty line that ends a section)");
        return;
    }
    const std::size_t colon = token.find(':');
    // Catches a value glued to its key: in "size_x:640" the colon is at 6 and the token has 10
    // characters, so the part up to the colon, "size_x:", is looked up on its own.
    if (colon != std::string::npos && colon + 1 < token.size()) {
        const std::string key = token.substr(0, colon + 1);
        if (IsKeyOf(key, section.section)) {
            out->Add(line, Quote(token) + " is not a key line (the key needs a blank after its colon); the line is "
                           "ignored");
            return;
        }
    }
    // Whatever follows the colon is dropped before the remaining tests, so in "sise_x:640" the
    // digits do not count as edits and the misspelling is still recognised.
    const std::string key = colon != std::string::npos ? token.substr(0, colon + 1) : token;
    const CalibrationSection other =
        section.section == CalibrationSection::kImu ? CalibrationSection::kLeft : CalibrationSection::kImu;
    // This exact match comes before the guess below; otherwise a correctly spelt key in the wrong
    // kind of section could be reported as a misspelling of a similar key of this one.
    if (IsKeyOf(key, other)) {
        out->Add(line, key + " is a key of " +
                           (other == CalibrationSection::kImu ? std::string("the [IMU] section")
                                                              : std::string("the camera sections")) +
                           "; " + header + " ignores it");
        return;
    }
    const CalibrationKey* likely = Likely(key, section.section);
    if (likely != nullptr) {
        // This comparison keeps letter case although Likely ignores it. "size_x" without its colon
        // is told about the colon, while "Size_X" takes the other branch and is offered the right
        // spelling.
        if (WithoutColon(key) == WithoutColon(likely->key) && colon == std::string::npos) {
            out->Add(line, Quote(token) + " is not a key: the key is " + likely->key + " with its colon; the line "
                           "is ignored");
        } else {
            out->Add(line, "unknown key " + Quote(key) + " is ignored; did you mean " + WithoutColon(likely->key) +
                               "?");
        }
        return;
    }
    // With no similar key found, a colon is the remaining sign that a key was intended.
    if (colon != std::string::npos) {
        out->Add(line, "unknown key " + Quote(key) + " in section " + header + " is ignored");
    }
    // Anything else is a note, which the format allows.
}

// What set-up leaves unread of a value it accepted.
void WarnPartialValue(const CalibrationKey& key, const SectionLine& line, WarningList* out) {
    const char* text = ValueText(line.text, key);
    double v[3] = {0.0, 0.0, 0.0};
    int used = 0;
    const std::string name = key.key;
    switch (key.format) {
        case ValueFormat::kInteger: {
            int value = 0;
            bool outOfRange = false;
            const char* end = nullptr;
            ScanInteger(text, &value, &outOfRange, &end);
            const std::string_view rest = SkipBlanks(end);
            if (rest.empty()) return;
            char* numberEnd = nullptr;
            std::strtod(text, &numberEnd);
            // strtod reads the same text again to see whether the number goes on past the integer.
            // For "640.5" it ends further along, so the whole number is quoted as not whole; for
            // "640 px" both end after 640 and "px" is reported as ignored.
            if (numberEnd > end) {
                // strtod skips leading white space itself, so the quoted number has to start after
                // the blanks too.
                const char* start = SkipBlanks(text).data();
                const std::string_view number(start, static_cast<std::size_t>(numberEnd - start));
                out->Add(line, name + " " + Quote(number) + " is not a whole number; set-up reads " +
                                   std::to_string(value));
            } else {
                out->Add(line, name + " set-up reads " + std::to_string(value) + " and ignores " + Quote(rest));
            }
            return;
        }
        case ValueFormat::kNumber: {
            // %n stores how many characters were consumed, which makes text + used the start of
            // the unread rest. It is reached only when the conversion succeeds, which an accepted
            // value implies; otherwise used would stay 0.
            std::sscanf(text, "%lf%n", &v[0], &used);
            // %lf also accepts words such as "nan" and "inf", so a value can be read successfully
            // and still be unusable.
            if (!std::isfinite(v[0])) {
                out->Add(line, name + " value " + Quote(SkipBlanks(text)) + " is not a finite number");
                return;
            }
            const std::string_view rest = SkipBlanks(text + used);
            if (!rest.empty()) {
                out->Add(line, name + " set-up reads " + WarningNumber(v[0]) + " and ignores " + Quote(rest));
            }
            return;
        }
        case ValueFormat::kPair:
        case ValueFormat::kTriple:
        case ValueFormat::kBareTriple: {
            const int fields = FieldCount(key.format);
            // The bracketed formats stop before the ']' on purpose: %n then marks the end of the
            // last number, and the bracket can be checked separately.
            const char* format = key.format == ValueFormat::kPair     ? "[%lf, %lf%n"
                                 : key.format == ValueFormat::kTriple ? "[%lf, %lf, %lf%n"
                                                                      : "%lf %lf %lf%n";
            // The arguments must match the format's conversions. With three number pointers passed
            // for a pair, %n would write its int into v[2] and used would stay 0.
            if (fields == 2) {
                std::sscanf(text, format, &v[0], &v[1], &used);
            } else {
                std::sscanf(text, format, &v[0], &v[1], &v[2], &used);
            }
            for (int i = 0; i < fields; ++i) {
                if (!std::isfinite(v[i])) {
                    out->Add(line, name + " holds a number that is not finite");
                    return;
                }
            }
            const std::string_view rest = SkipBlanks(text + used);
            if (key.format == ValueFormat::kBareTriple) {
                if (!rest.empty()) {
                    out->Add(line, name + " set-up reads three numbers and ignores " + Quote(rest));
                }
                return;
            }
            // Three outcomes for a bracketed value: "[320, 240" has no bracket; a triple given as
            // "[1, 2, 3, 4]" leaves ", 4]", so 3 is reported as the last number read; "[320, 240]
            // px" closes properly and only "px" is reported.
            if (rest.empty()) {
                out->Add(line, name + " has no closing ']'");
            } else if (rest[0] != ']') {
                out->Add(line, name + " set-up reads the last number as " + WarningNumber(v[fields - 1]) +
                                   " and ignores " + Quote(rest));
            } else if (!SkipBlanks(rest.data() + 1).empty()) {
                out->Add(line, name + " set-up ignores " + Quote(SkipBlanks(rest.data() + 1)) + " after the ']'");
            }
            return;
        }
    }
}

void WarnSectionLines(const SectionReading& section, WarningList* out) {
    int count = 0;
    const CalibrationKey* keys = KeysOf(section.section, &count);
    // One slot per key of the table, null until that key is met. The pointers refer into
    // section.lines, which does not change during the loop.
    std::vector<const SectionLine*> first(static_cast<std::size_t>(count), nullptr);
    for (const SectionLine& line : section.lines) {
        if (line.key < 0) {
            WarnIgnoredLine(section, line, out);
            continue;
        }
        const CalibrationKey& key = keys[line.key];
        // Runs before the duplicate test, so a value that a later line replaces is checked as
        // well.
        WarnPartialValue(key, line, out);
        // A reference to the slot, so that the assignment in the else branch is stored in first.
        const SectionLine*& earlier = first[static_cast<std::size_t>(line.key)];
        if (earlier != nullptr) {
            out->Add(line, std::string(key.key) + " is given twice in " + SectionHeader(section.section) +
                               " (lines " + std::to_string(earlier->number) + " and " + std::to_string(line.number) +
                               "): the later one, line " + std::to_string(line.number) + ", is used");
        } else {
            earlier = &line;
        }
    }
}

// Lines after the point where reading stopped that set-up would have been meant to read: a header
// or a key line.
void WarnUnreadTail(const CalibrationReading& reading, const char* path, WarningList* out) {
    // A stopLine of zero or less means there is no tail to look at.
    if (reading.stopLine <= 0) return;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::string line;
    // Lines are counted from 1 to agree with stopLine, and the stop line itself is examined. If
    // the file cannot be opened, the first getline fails and no warning is added.
    for (int number = 1; std::getline(file, line); ++number) {
        if (number < reading.stopLine) continue;
        std::string_view trimmed = line;
        while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
        while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);
        const std::string token = FirstToken(line);
        // A header must fill the trimmed line, while a key needs just the first token. kLeft
        // covers both cameras. A tail made up of notes alone gives no warning.
        if (IsHeader(trimmed) || IsKeyOf(token, CalibrationSection::kLeft) || IsKeyOf(token, CalibrationSection::kImu)) {
            out->Add(number, line,
                     "this line and the rest of the file are not read: reading stops at line " +
                         std::to_string(reading.stopLine) +
                         ", the first line after a section's closing empty line that is not a header");
            // One warning is enough, since its message already covers the rest of the file.
            return;
        }
    }
}

}  // namespace

void WarnAboutLines(const CalibrationReading& reading, const char* path, WarningList* out) {
    for (std::size_t i = 0; i < reading.sections.size(); ++i) {
        const SectionReading& section = reading.sections[i];
        WarnSectionLines(section, out);
        // Searching from the front finds the earliest section of the same kind, and the break
        // keeps it to one warning per repeated section.
        for (std::size_t j = 0; j < i; ++j) {
            if (reading.sections[j].section == section.section) {
                out->Add(section.headerLine, SectionHeader(section.section),
                         std::string("section ") + SectionHeader(section.section) + " is given again (first at line " +
                             std::to_string(reading.sections[j].headerLine) +
                             "): this one replaces all of its values, keys absent here reading 0");
                break;
            }
        }
    }
    WarnUnreadTail(reading, path, out);
}

std::vector<CalibrationWarning> WarnAbout(const CalibrationReading& reading, const CalibrationValues& values,
                                          const char* path) {
    // The value checks assume text that set-up managed to read, so a rejected file gets an empty
    // list.
    if (!reading.accepted) {
        return {};
    }
    WarningList out;
    // For warnings about the same line this order survives the stable sort, so the reading
    // warnings come before the geometry ones.
    WarnAboutLines(reading, path, &out);
    WarnAboutValues(reading, values, &out);
    // Sorted moves the list out, so out must not be used after this call.
    return out.Sorted();
}

}  // namespace nuvrel
