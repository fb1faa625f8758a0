// GCSV and CSV motion logs; see motion_log.h.
#include "motion/motion_log.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace nuvrel::motion {
namespace {

// A line without its line end (LF or CR LF) and the blanks around it.
std::string Trimmed(std::string line) {
    // getline takes off only the LF, so the CR of a CR LF file is still there and counts as a
    // blank.
    const std::size_t first = line.find_first_not_of(" \t\r");
    // A line of blanks alone must return here, since substr throws on a start of npos.
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// Splits at every comma and keeps empty fields, so n commas give n + 1 fields and the positions
// stay in step with the column header: "1,,3" gives "1", "" and "3". An empty text gives one empty
// field. Quotes have no special meaning.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(Trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// A whole field as a finite number; "" when it is one, else why not.
std::string ReadNumber(const std::string& field, double* value) {
    if (field.empty()) {
        return "an empty value";
    }
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(field.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end must be the end of the field:
    // "1.5x" stops at the x and is refused.
    if (end == field.c_str() || *end != '\0') {
        return "'" + field + "' is not a number";
    }
    // strtod also reads "nan" and "inf", and turns a number too large for a double, such as 1e999,
    // into infinity.
    if (!std::isfinite(*value)) {
        return "'" + field + "' is not a finite number";
    }
    return std::string();
}

// Field positions, counted from 0, with -1 for a column the header does not name. The count takes
// in columns of other names too, because each row must have as many fields as the header.
struct Columns {
    int t = -1;
    int g[3] = {-1, -1, -1};
    int a[3] = {-1, -1, -1};
    std::size_t count = 0;
};

// The column header's names; false with *reason when t, gx, gy, gz are not all there.
bool ReadColumns(const std::string& line, Columns* columns, std::string* reason) {
    const std::vector<std::string> names = Fields(line);
    columns->count = names.size();
    static const char* const kGyro[3] = {"gx", "gy", "gz"};
    static const char* const kAcceleration[3] = {"ax", "ay", "az"};
    // Names must match exactly, lower case included. Others are passed over, and a name that comes
    // twice keeps its last position.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int index = static_cast<int>(i);
        if (names[i] == "t") {
            columns->t = index;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (names[i] == kGyro[axis]) {
                columns->g[axis] = index;
            }
            if (names[i] == kAcceleration[axis]) {
                columns->a[axis] = index;
            }
        }
    }
    if (columns->t < 0 || columns->g[0] < 0 || columns->g[1] < 0 || columns->g[2] < 0) {
        *reason = "the column header names no t, gx, gy, gz columns";
        return false;
    }
    // Each comparison adds 0 or 1, so anything but 0 or 3 means an incomplete set of axes.
    const int accelerationColumns = (columns->a[0] >= 0) + (columns->a[1] >= 0) + (columns->a[2] >= 0);
    if (accelerationColumns != 0 && accelerationColumns != 3) {
        *reason = "the column header has some of ax, ay, az but not all three";
        return false;
    }
    return true;
}

// Factors that bring the log's numbers to seconds, radians per second and metres per second
// squared. The defaults hold for a GCSV whose header gives no scales.
struct Scales {
    double time = 1.0;
    double gyro = 1.0;
    double acceleration = kStandardGravity;  // a GCSV's acceleration is in g
};

// One GCSV header line "key,value"; false with *reason.
bool ReadHeaderLine(const std::string& line, Scales* scales, std::string* reason) {
    // Splits at the first comma only, so a value may itself contain commas.
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) {
        *reason = "a header line that is not 'key,value' (and no column header t,gx,gy,gz before the samples)";
        return false;
    }
    const std::string key = Trimmed(line.substr(0, comma));
    const std::string value = Trimmed(line.substr(comma + 1));
    double* scale = key == "tscale"   ? &scales->time
                    : key == "gscale" ? &scales->gyro
                    : key == "ascale" ? &scales->acceleration
                                      : nullptr;
    if (scale != nullptr) {
        double number = 0.0;
        const std::string problem = ReadNumber(value, &number);
        // A time scale of 0 would put every sample at the same time, and a negative one would make
        // time run backwards.
        if (!problem.empty() || number <= 0.0) {
            *reason = "the " + key + " of '" + value + "' is not a positive number";
            return false;
        }
        *scale = number * (key == "ascale" ? kStandardGravity : 1.0);
        return true;
    }
    // Other axis orders are refused rather than ignored, since ignoring one would turn the motion
    // about the wrong axes.
    if (key == "orientation" && value != "XYZ") {
        *reason = "the logger's orientation '" + value +
                  "' remaps its axes; only XYZ is read: give the unit's turn as the calibration's [IMU] orientation "
                  "instead";
        return false;
    }
    return true;  // the other keys (version, id, frame_readout_time ...) say nothing the dewarp uses
}

}  // namespace

// The first line settles the format and with it the scales and columns; one loop then reads the
// rows of both formats. Samples are appended as they are read, so after a refusal data still holds
// those from the rows before it.
bool ParseMotionLog(std::istream& in, MotionData* data, MotionProblem* problem) {
    std::string line;
    int number = 0;
    // Captures by reference, so it reports the line being read when it is called. That is why
    // number goes up before a line is examined.
    const auto fail = [&](const std::string& reason) {
        problem->line = number;
        problem->lineText = Trimmed(line);
        problem->reason = reason;
        return false;
    };
    if (!std::getline(in, line)) {
        problem->line = 0;
        problem->reason = "the file is empty: no header";
        return false;
    }
    number = 1;
    std::string first = Trimmed(line);
    // Without this the mark would stay in front of the first line's text and neither format would
    // be recognised.
    if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // a byte order mark from an editor
        first.erase(0, 3);
    }
    Scales scales;
    Columns columns;
    std::string reason;
    if (first == "GYROFLOW IMU LOG" || first == "CAMERA IMU LOG") {
        data->format = "GCSV";
        for (;;) {
            if (!std::getline(in, line)) {
                // Points one past the last line, and the cleared line keeps the message from
                // quoting text that is not at fault.
                ++number;
                line.clear();
                return fail("the header ends without a column header t,gx,gy,gz");
            }
            ++number;
            const std::string header = Trimmed(line);
            if (header.empty()) {
                continue;
            }
            // The comma is part of the test, so a key such as "tscale" is not taken for the column
            // header.
            if (header.compare(0, 2, "t,") == 0) {
                if (!ReadColumns(header, &columns, &reason)) {
                    return fail(reason);
                }
                break;
            }
            if (!ReadHeaderLine(header, &scales, &reason)) {
                return fail(reason);
            }
        }
    } else {
        data->format = "CSV";
        // This format has no scale keys, so times are taken as seconds and rates as radians per
        // second, unscaled.
        scales.acceleration = 1.0;  // metres per second squared
        if (first.compare(0, 2, "t,") != 0 || !ReadColumns(first, &columns, &reason)) {
            return fail(
                "not a motion log: the first line is neither 'GYROFLOW IMU LOG' (GCSV) nor a column header "
                "t,gx,gy,gz[,ax,ay,az] (CSV)");
        }
    }
    // ReadColumns lets through all three acceleration columns or none, so looking at ax is enough.
    const bool withAcceleration = columns.a[0] >= 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = Trimmed(line);
        if (text.empty()) {
            continue;
        }
        const std::vector<std::string> fields = Fields(text);
        // Equal counts also keep the column positions used below inside values.
        if (fields.size() != columns.count) {
            return fail(std::to_string(fields.size()) + " values where the column header has " +
                        std::to_string(columns.count));
        }
        std::vector<double> values(fields.size(), 0.0);
        // Reads every field, including columns that are not used, so text in an extra column
        // refuses the log.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string problemText = ReadNumber(fields[i], &values[i]);
            if (!problemText.empty()) {
                return fail(problemText);
            }
        }
        MotionSample sample;
        // With a tscale of 0.001 a t of 1500 becomes 1.5 s.
        sample.time = values[columns.t] * scales.time;
        sample.line = number;
        for (int axis = 0; axis < 3; ++axis) {
            sample.value(axis) = values[columns.g[axis]] * scales.gyro;
        }
        data->gyro.push_back(sample);
        // The gyro list already has its own copy, so the same sample is used again: its time and
        // line stay and only the value is replaced.
        if (withAcceleration) {
            for (int axis = 0; axis < 3; ++axis) {
                sample.value(axis) = values[columns.a[axis]] * scales.acceleration;
            }
            data->acceleration.push_back(sample);
        }
    }
    if (data->gyro.empty()) {
        problem->line = 0;
        problem->reason = "no samples after the header";
        return false;
    }
    data->fileTimeLine = false;
    data->packets = false;
    return true;
}

bool ReadMotionLog(const std::string& path, MotionData* data, MotionProblem* problem) {
    // Set before the file is opened, so that a message about a failed opening can name it.
    data->name = path;
    // Binary mode hands over the line ends as they are in the file; Trimmed takes off the CR.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem->line = 0;
        problem->reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    return ParseMotionLog(in, data, problem);
}

}  // namespace nuvrel::motion
