// The warnings of calibration_warnings.h.
//
// Two kinds. Reading warnings come from the lines themselves: an ignored line that looks like a
// key (misspelt, without its colon, with its value glued on, a key of the other kind of section, a
// header inside a section), a key given twice, a value read only in part (text after the number,
// a fraction where a whole number is taken, no closing bracket), a value that is not finite, a
// camera key that is absent (it reads 0), a section given twice, and sections after the point
// where reading stops. Geometry warnings come from the values, with thresholds derived from the
// lens model (equidistant fisheye, r = f theta_d(theta), in pixels of the calibrated image X x Y):
//
//   value                        warns when                                   why
//   principal point              outside 0..X, 0..Y                           the axis misses the image
//                                more than X/10 (Y/10) from the centre        one side then reaches at most 2/3
//                                                                             as far as the other
//   focal length f               half diagonal / f < 45 degrees               the image corners see less than
//                                                                             45 degrees off axis: no fisheye
//                                half shorter side / f > 150 degrees          no lens sees that far; f is in
//                                                                             other units or another size
//   pixel aspect ratio a         |a - 1| > 0.01                               set-up takes square pixels: the
//                                                                             output is stretched by a - 1
//   radial polynomial            folds before the view's largest angle        the output repeats itself
//                                (90 degrees plus the view's tilt)            beyond the fold
//   orientation                  a turn above 30 degrees                      rigs are built level; degrees
//                                                                             written where radians belong
//   the two eyes: f              differ by more than 5 % of their mean        one lens model, one sensor:
//                 principal pt   differ by more than X/20 (Y/20)              tolerances are a few percent
//                 orientations   differ by more than 10 degrees               the eyes look the same way
//   baseline (right - left       below 1 mm or above 0.3 m                    positions are metres; a stereo
//   position)                    x <= 0, or more than 30 degrees off x        pair sits side by side, right
//                                                                             eye to the right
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

namespace nuvrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// The thresholds of the table above.
constexpr double kCentreShare = 0.10;          // principal point from the image centre, of the size
constexpr double kLongestFocalReach = 45.0;    // degrees the half diagonal must reach at least
constexpr double kShortestFocalReach = 150.0;  // degrees the half shorter side may reach at most
constexpr double kAspectTolerance = 0.01;
constexpr double kLargestTurn = 30.0;          // degrees, one eye
constexpr double kEyeFocalShare = 0.05;        // of the mean focal length
constexpr double kEyeCentreShare = 0.05;       // of the size
constexpr double kLargestRelativeTurn = 10.0;  // degrees between the eyes
constexpr double kShortestBaseline = 0.001;    // metres
constexpr double kLongestBaseline = 0.3;       // metres
constexpr double kLargestBaselineTilt = 30.0;  // degrees off the x axis

std::string Number(double value, const char* format = "%g") {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string_view SkipBlanks(const char* text) {
    while (*text != '\0' && IsBlank(*text)) {
        ++text;
    }
    return std::string_view(text);
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Edit distance with transpositions (optimal string alignment).
int Distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

std::string WithoutColon(std::string_view key) {
    return std::string(!key.empty() && key.back() == ':' ? key.substr(0, key.size() - 1) : key);
}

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
        const int allowed = key.size() >= 12 ? 3 : 2;
        if (distance <= allowed && (best == nullptr || distance < bestDistance)) {
            best = &keys[i];
            bestDistance = distance;
        }
    }
    return best;
}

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

class Warnings {
public:
    void Add(int line, const std::string& text, const std::string& message) {
        list_.push_back(CalibrationWarning{line, line > 0 ? text : std::string(), message});
    }
    void Add(const SectionLine& line, const std::string& message) { Add(line.number, line.text, message); }

    std::vector<CalibrationWarning> Sorted() {
        std::stable_sort(list_.begin(), list_.end(), [](const CalibrationWarning& a, const CalibrationWarning& b) {
            const int x = a.line > 0 ? a.line : 1 << 30;
            const int y = b.line > 0 ? b.line : 1 << 30;
            return x < y;
        });
        return list_;
    }

private:
    std::vector<CalibrationWarning> list_;
};

// ---- Reading warnings ----

// An ignored line that looks like a key line.
void WarnIgnoredLine(const SectionReading& section, const SectionLine& line, Warnings* out) {
    const std::string token = FirstToken(line.text);
    const char* header = SectionHeader(section.section);
    if (IsHeader(token) && token == line.text) {
        out->Add(line, "header \"" + token + "\" inside section " + header +
                           " is read as a note there (a header must follow the empty line that ends a section)");
        return;
    }
    const std::size_t colon = token.find(':');
    if (colon != std::string::npos && colon + 1 < token.size()) {
        const std::string key = token.substr(0, colon + 1);
        if (IsKeyOf(key, section.section)) {
            out->Add(line, Quote(token) + " is not a key line (the key needs a blank after its colon); the line is "
                           "ignored");
            return;
        }
    }
    const std::string key = colon != std::string::npos ? token.substr(0, colon + 1) : token;
    const CalibrationSection other =
        section.section == CalibrationSection::kImu ? CalibrationSection::kLeft : CalibrationSection::kImu;
    if (IsKeyOf(key, other)) {
        out->Add(line, key + " is a key of " +
                           (other == CalibrationSection::kImu ? std::string("the [IMU] section")
                                                              : std::string("the camera sections")) +
                           "; " + header + " ignores it");
        return;
    }
    const CalibrationKey* likely = Likely(key, section.section);
    if (likely != nullptr) {
        if (WithoutColon(key) == WithoutColon(likely->key) && colon == std::string::npos) {
            out->Add(line, Quote(token) + " is not a key: the key is " + likely->key + " with its colon; the line "
                           "is ignored");
        } else {
            out->Add(line, "unknown key " + Quote(key) + " is ignored; did you mean " + WithoutColon(likely->key) +
                               "?");
        }
        return;
    }
    if (colon != std::string::npos) {
        out->Add(line, "unknown key " + Quote(key) + " in section " + header + " is ignored");
    }
    // Anything else is a note, which the format allows.
}

// What set-up leaves unread of a value it accepted.
void WarnPartialValue(const CalibrationKey& key, const SectionLine& line, Warnings* out) {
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
            if (numberEnd > end) {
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
            std::sscanf(text, "%lf%n", &v[0], &used);
            if (!std::isfinite(v[0])) {
                out->Add(line, name + " value " + Quote(SkipBlanks(text)) + " is not a finite number");
                return;
            }
            const std::string_view rest = SkipBlanks(text + used);
            if (!rest.empty()) {
                out->Add(line, name + " set-up reads " + Number(v[0]) + " and ignores " + Quote(rest));
            }
            return;
        }
        case ValueFormat::kPair:
        case ValueFormat::kTriple:
        case ValueFormat::kBareTriple: {
            const int fields = FieldCount(key.format);
            const char* format = key.format == ValueFormat::kPair     ? "[%lf, %lf%n"
                                 : key.format == ValueFormat::kTriple ? "[%lf, %lf, %lf%n"
                                                                      : "%lf %lf %lf%n";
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
            if (rest.empty()) {
                out->Add(line, name + " has no closing ']'");
            } else if (rest[0] != ']') {
                out->Add(line, name + " set-up reads the last number as " + Number(v[fields - 1]) + " and ignores " +
                                   Quote(rest));
            } else if (!SkipBlanks(rest.data() + 1).empty()) {
                out->Add(line, name + " set-up ignores " + Quote(SkipBlanks(rest.data() + 1)) + " after the ']'");
            }
            return;
        }
    }
}

void WarnSectionLines(const SectionReading& section, Warnings* out) {
    int count = 0;
    const CalibrationKey* keys = KeysOf(section.section, &count);
    std::vector<const SectionLine*> first(static_cast<std::size_t>(count), nullptr);
    for (const SectionLine& line : section.lines) {
        if (line.key < 0) {
            WarnIgnoredLine(section, line, out);
            continue;
        }
        const CalibrationKey& key = keys[line.key];
        WarnPartialValue(key, line, out);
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
void WarnUnreadTail(const CalibrationReading& reading, const char* path, Warnings* out) {
    if (reading.stopLine <= 0) return;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (number < reading.stopLine) continue;
        std::string_view trimmed = line;
        while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
        while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);
        const std::string token = FirstToken(line);
        if (IsHeader(trimmed) || IsKeyOf(token, CalibrationSection::kLeft) || IsKeyOf(token, CalibrationSection::kImu)) {
            out->Add(number, line,
                     "this line and the rest of the file are not read: reading stops at line " +
                         std::to_string(reading.stopLine) +
                         ", the first line after a section's closing empty line that is not a header");
            return;
        }
    }
}

// ---- Geometry ----

struct Rotation {
    double m[3][3];
};

Rotation FromAngleAxis(const double* v) {
    const double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    Rotation r{};
    if (angle == 0.0) {
        for (int i = 0; i < 3; ++i) r.m[i][i] = 1.0;
        return r;
    }
    const double k[3] = {v[0] / angle, v[1] / angle, v[2] / angle};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double cross[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = (i == j ? c : 0.0) + s * cross[i][j] + (1.0 - c) * k[i] * k[j];
        }
    }
    return r;
}

double TurnDegrees(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / kDegree;
}

// The angle of the rotation that takes one eye's orientation to the other's.
double RelativeTurnDegrees(const double* a, const double* b) {
    const Rotation ra = FromAngleAxis(a);
    const Rotation rb = FromAngleAxis(b);
    double trace = 0.0;  // trace of rb ra^T
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) trace += rb.m[i][j] * ra.m[i][j];
    }
    const double c = std::max(-1.0, std::min(1.0, (trace - 1.0) / 2.0));
    return std::acos(c) / kDegree;
}

// One camera section in effect (the last of its kind) with the line that set each key.
struct Eye {
    const SectionReading* section = nullptr;
    const double* v = nullptr;
    const SectionLine* lines[kCameraKeyCount] = {};

    bool Has(int key) const { return lines[key] != nullptr; }
    const SectionLine& Line(int key) const { return *lines[key]; }
    const char* Name() const { return SectionHeader(section->section); }
};

Eye EyeOf(const CalibrationReading& reading, CalibrationSection which, const double* values) {
    Eye eye;
    for (const SectionReading& section : reading.sections) {
        if (section.section == which) eye.section = &section;
    }
    eye.v = values;
    if (eye.section != nullptr) {
        for (const SectionLine& line : eye.section->lines) {
            if (line.key >= 0) eye.lines[line.key] = &line;
        }
    }
    return eye;
}

std::string Point(double x, double y) {
    return "(" + Number(x) + ", " + Number(y) + ")";
}

void WarnMissingKeys(const Eye& eye, Warnings* out) {
    for (int key = 0; key < kCameraKeyCount; ++key) {
        if (!eye.Has(key)) {
            const int fields = FieldCount(kCameraKeys[key].format);
            out->Add(eye.section->headerLine, eye.Name(),
                     "section " + std::string(eye.Name()) + " has no " + kCameraKeys[key].key + " line; set-up reads " +
                         (fields == 1 ? "0" : fields == 2 ? "0, 0" : "0, 0, 0"));
        }
    }
}

void WarnEye(const Eye& eye, const int* size, Warnings* out) {
    const double x = size[0];
    const double y = size[1];
    const double* v = eye.v;
    if (eye.Has(kPrincipalPoint)) {
        const double cx = v[1];
        const double cy = v[2];
        if (cx < 0.0 || cx > x || cy < 0.0 || cy > y) {
            out->Add(eye.Line(kPrincipalPoint), "principal_point: " + Point(cx, cy) + " lies outside the " +
                                                    Number(x) + " x " + Number(y) + " image");
        } else if (std::fabs(cx - x / 2) > kCentreShare * x || std::fabs(cy - y / 2) > kCentreShare * y) {
            out->Add(eye.Line(kPrincipalPoint),
                     "principal_point: " + Point(cx, cy) + " lies " + Number(cx - x / 2) + ", " + Number(cy - y / 2) +
                         " pixels from the image centre " + Point(x / 2, y / 2) +
                         ", more than a tenth of the image's size: the view reaches much less far on one side");
        }
    }
    const double f = v[0];
    const double diagonalReach = std::hypot(x, y) / 2 / f / kDegree;
    const double shortReach = std::min(x, y) / 2 / f / kDegree;
    if (diagonalReach < kLongestFocalReach) {
        out->Add(eye.Line(kFocalLength), "focal_length: " + Number(f) + " is long for a fisheye image of " +
                                             Number(x) + " x " + Number(y) + ": its corners lie only " +
                                             Number(diagonalReach, "%.1f") +
                                             " degrees off axis (below 45), a lens that sees little of the 180-degree "
                                             "view");
    } else if (shortReach > kShortestFocalReach) {
        out->Add(eye.Line(kFocalLength),
                 "focal_length: " + Number(f) + " is short for an image of " + Number(x) + " x " + Number(y) +
                     ": the edges of its shorter side would lie " + Number(shortReach, "%.0f") +
                     " degrees off axis (above 150), farther than any lens sees; is it in other units or for another "
                     "image size?");
    }
    if (eye.Has(kPixelAspectRatio) && !(std::fabs(v[3] - 1.0) <= kAspectTolerance)) {
        out->Add(eye.Line(kPixelAspectRatio),
                 "pixel_aspect_ratio: " + Number(v[3]) +
                     " is far from 1; set-up does not use it (it takes square pixels), so the output is stretched by "
                     "that ratio");
    }
    if (eye.Has(kRadialDistortion)) {
        const double fold = FoldAngle(v[4], v[5], v[6]);
        const double reach = LargestViewAngle(&v[12]);
        if (fold >= 0.0 && fold < reach) {
            out->Add(eye.Line(kRadialDistortion),
                     "radial_distortion: the lens model folds back at " + Number(fold / kDegree, "%.1f") +
                         " degrees off axis, inside the view (which reaches " + Number(reach / kDegree, "%.1f") +
                         " degrees): beyond the fold the output repeats itself");
        }
    }
    if (eye.Has(kOrientation) && TurnDegrees(&v[12]) > kLargestTurn) {
        out->Add(eye.Line(kOrientation), "orientation: turns the " + std::string(eye.Name()) + " view by " +
                                             Number(TurnDegrees(&v[12]), "%.1f") +
                                             " degrees (above 30); the values are radians, an eye is normally turned "
                                             "by a few degrees at most");
    }
}

void WarnPair(const Eye& left, const Eye& right, const int* size, Warnings* out) {
    const double* l = left.v;
    const double* r = right.v;
    const double mean = (l[0] + r[0]) / 2;
    if (std::fabs(l[0] - r[0]) > kEyeFocalShare * mean) {
        out->Add(right.Line(kFocalLength), "focal_length: " + Number(r[0]) + " differs from [Left]'s " + Number(l[0]) +
                                               " by " + Number(100.0 * std::fabs(l[0] - r[0]) / mean, "%.1f") +
                                               " % (more than 5 %): the eyes share one lens model");
    }
    if (left.Has(kPrincipalPoint) && right.Has(kPrincipalPoint) &&
        (std::fabs(l[1] - r[1]) > kEyeCentreShare * size[0] || std::fabs(l[2] - r[2]) > kEyeCentreShare * size[1])) {
        out->Add(right.Line(kPrincipalPoint), "principal_point: " + Point(r[1], r[2]) + " lies " +
                                                  Number(r[1] - l[1]) + ", " + Number(r[2] - l[2]) +
                                                  " pixels from [Left]'s " + Point(l[1], l[2]) +
                                                  ", more than a twentieth of the image's size");
    }
    if (left.Has(kOrientation) && right.Has(kOrientation)) {
        const double turn = RelativeTurnDegrees(&l[12], &r[12]);
        if (turn > kLargestRelativeTurn) {
            out->Add(right.Line(kOrientation), "orientation: the [Right] view is turned " + Number(turn, "%.1f") +
                                                   " degrees from the [Left] one (above 10); the eyes of a stereo "
                                                   "pair look the same way");
        }
    }
    if (left.Has(kPosition) && right.Has(kPosition)) {
        const double d[3] = {r[9] - l[9], r[10] - l[10], r[11] - l[11]};
        const double baseline = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const SectionLine& line = right.Line(kPosition);
        if (!(baseline >= kShortestBaseline)) {
            out->Add(line, "position: the eyes are " + Number(baseline * 1000.0, "%.2f") +
                               " mm apart (below 1 mm); a stereo pair needs its baseline, the [Right] position "
                               "minus the [Left] one, in metres");
        } else if (baseline > kLongestBaseline) {
            out->Add(line, "position: the eyes are " + Number(baseline) +
                               " m apart (above 0.3 m); positions are in metres and a stereo rig's baseline is a "
                               "few centimetres");
        } else if (d[0] <= 0.0) {
            out->Add(line, "position: the [Right] eye sits " + Number(-d[0] * 1000.0, "%.1f") +
                               " mm to the left of the [Left] one; are the eyes swapped?");
        } else if (d[0] < std::cos(kLargestBaselineTilt * kDegree) * baseline) {
            out->Add(line, "position: the baseline points " + Number(std::acos(d[0] / baseline) / kDegree, "%.1f") +
                               " degrees away from the x axis (above 30); the eyes of a stereo pair sit side by side");
        }
    }
}

}  // namespace

double FoldAngle(double k1, double k2, double k3) {
    // The derivative 1 + 3 k1 t^2 + 5 k2 t^4 + 7 k3 t^6, searched in steps of a hundredth of a
    // degree for its first zero, then bisected.
    auto slope = [&](double t) {
        const double t2 = t * t;
        return 1.0 + t2 * (3.0 * k1 + t2 * (5.0 * k2 + t2 * 7.0 * k3));
    };
    const double step = kDegree / 100.0;
    for (double t = step; t <= kPi + step / 2; t += step) {
        if (slope(t) <= 0.0) {
            double low = t - step;
            double high = t;
            for (int i = 0; i < 40; ++i) {
                const double middle = (low + high) / 2;
                (slope(middle) <= 0.0 ? high : low) = middle;
            }
            return high;
        }
    }
    return -1.0;
}

double LargestViewAngle(const double* orientation) {
    // The view is the half-sphere z >= 0 turned by R; its farthest direction from the axis lies 90
    // degrees beyond the direction R^T z, whose angle from z has the cosine R(2,2).
    const Rotation r = FromAngleAxis(orientation);
    return kPi / 2 + std::acos(std::max(-1.0, std::min(1.0, r.m[2][2])));
}

std::vector<CalibrationWarning> WarnAbout(const CalibrationReading& reading, const CalibrationValues& values,
                                          const char* path) {
    Warnings out;
    if (!reading.accepted) {
        return {};
    }
    for (std::size_t i = 0; i < reading.sections.size(); ++i) {
        const SectionReading& section = reading.sections[i];
        WarnSectionLines(section, &out);
        for (std::size_t j = 0; j < i; ++j) {
            if (reading.sections[j].section == section.section) {
                out.Add(section.headerLine, SectionHeader(section.section),
                        std::string("section ") + SectionHeader(section.section) + " is given again (first at line " +
                            std::to_string(reading.sections[j].headerLine) +
                            "): this one replaces all of its values, keys absent here reading 0");
                break;
            }
        }
    }
    WarnUnreadTail(reading, path, &out);

    const Eye left = EyeOf(reading, CalibrationSection::kLeft, values.left);
    const Eye right = EyeOf(reading, CalibrationSection::kRight, values.right);
    WarnMissingKeys(left, &out);
    WarnMissingKeys(right, &out);
    WarnEye(left, values.size, &out);
    WarnEye(right, values.size, &out);
    WarnPair(left, right, values.size, &out);
    return out.Sorted();
}

}  // namespace nuvrel
