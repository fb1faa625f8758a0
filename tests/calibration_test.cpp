// The calibration file parser and its explanation, the words behind the tool's `check` command.
//
// Most cases are one edit of tests/data/example.txt, written to a temporary file; the fixtures in
// tests/data are the whole files other tests reuse (example.txt is the valid calibration) and the
// faults that an edit shows less plainly (orders of sections, line ends, empty lines). Every case
// runs through CalibrationResultParser::Parse and through nuvrel::ExplainCalibration, which must
// agree, and a rejected case names its line and part of its reason. This is the one home of the
// verdicts; the tool's tests check only how `check` prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings.h"
#include "nuvrel.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"

namespace {

using nuvrel::CalibrationValues;
using nuvrel::CalibrationVerdict;
using nuvrel::FormatVerdict;
using nuvrel::ExplainCalibration;

// NUVREL_TEST_DATA_DIR is a macro that must be defined as a string when this test is built; the
// name is appended after one slash, and the file's existence is not checked here.
std::string DataPath(const std::string& name) {
    return std::string(NUVREL_TEST_DATA_DIR) + "/" + name;
}

using nuvrel::test::ReadFile;

// The files WriteTemp wrote, removed when the test binary exits.
struct TempFiles {
    // WriteTemp adds a path for each call, so a name written twice is listed twice; the second
    // removal then finds nothing.
    std::vector<std::string> paths;
    // Runs as the static in WriteTemp is destroyed. The result of std::remove is ignored, so a
    // file that is already gone does not stop the rest from being removed.
    ~TempFiles() {
        for (const std::string& path : paths) {
            std::remove(path.c_str());
        }
    }
};

// Writes the text to a file in gtest's temporary directory and hands back its path. The name alone
// decides the path, so a second call with the same name replaces the first file's contents; two
// files needed at the same moment must have different names.
std::string WriteTemp(const std::string& name, const std::string& text) {
    // Built at the first call and destroyed at normal program exit, so the files outlive the tests
    // that wrote them and a returned path stays usable for the whole run.
    static TempFiles written;
    const std::string path = testing::TempDir() + "calibration_test_" + name + ".txt";
    // Binary mode keeps carriage returns, NUL bytes and missing final line feeds exactly as the
    // case wrote them. The unnamed stream is destroyed at the end of this statement, which flushes
    // and closes the file before a parser opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    written.paths.push_back(path);
    return path;
}

// Reads the file at the first call and keeps the text until exit, so the reference stays valid. It
// is const because Edit and EditAll start from it each time; they change a copy.
const std::string& Example() {
    static const std::string text = ReadFile(DataPath("example.txt"));
    return text;
}

// The example with its first occurrence of `from` replaced by `to`.
std::string Edit(const std::string& from, const std::string& to) {
    std::string text = Example();
    const std::size_t at = text.find(from);
    // An edit whose search text is missing would leave the valid example unchanged and its case
    // would test something else, so the miss is reported as a failure with the text that was
    // sought.
    EXPECT_NE(at, std::string::npos) << "the example holds no " << from;
    // EXPECT_NE does not stop the function, and std::string::replace throws std::out_of_range for
    // a position of npos, so the replacement needs its own guard.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The example with every occurrence of `from` replaced by `to`.
std::string EditAll(const std::string& from, const std::string& to) {
    std::string text = Example();
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // search text is not replaced again. Unlike Edit, this does not report a search text that
    // never occurs.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Spreads the struct's members over Parse's separate outputs and returns its 1 for accepted or 0
// for rejected. The struct is neither cleared before nor restored after a rejection, so callers
// can see just what the parser wrote.
int ParseAll(const std::string& path, CalibrationValues& v) {
    return CalibrationResultParser::Parse(path.c_str(), v.size, v.left, v.right, v.imuOrientation, &v.imuTimeOffset);
}

// The example file's line numbers: [Left] 1-10, empty 11, [Right] 12-21, empty 22, [IMU] 23-25.
struct Case {
    // Serves both as the trace label and, for cases without a fixture, as part of the temporary
    // file's name, so it must be made of characters that a file name may hold.
    const char* name;
    std::string fixture;  // a file in tests/data, or empty when `text` is the file
    std::string text;
    bool accepted;
    int line;             // of a rejection; 0 when not tied to a line
    const char* reason;   // a part of the rejection's reason
};

std::vector<Case> Cases() {
    // At 200 characters this is well past the 63 named by the case that uses it; the case expects
    // such a line to be passed over as a note inside [Left].
    const std::string longToken(200, 'k');
    return {
        // Accepted files.
        {"example", "example.txt", "", true, 0, ""},
        {"imu_first", "example_imu_first.txt", "", true, 0, ""},
        {"right_first_same_size", "example_right_first.txt", "", true, 0, ""},
        {"no_final_line_feed", "example_no_final_line_feed.txt", "", true, 0, ""},
        {"lines_after_last_section", "example_notes_after.txt", "", true, 0, ""},
        {"several_blanks_before_integer", "", Edit("size_x: 640", "size_x:     640"), true, 0, ""},
        {"integer_then_letters", "", Edit("size_x: 640", "size_x: 640px"), true, 0, ""},
        {"integer_with_plus", "", Edit("size_x: 640", "size_x: +640"), true, 0, ""},
        {"largest_integer", "", EditAll("size_x: 640", "size_x: 2147483647"), true, 0, ""},
        {"no_blank_after_comma", "", Edit("[320, 240]", "[320,240]"), true, 0, ""},
        {"no_closing_bracket", "", Edit("[320, 240]", "[320, 240"), true, 0, ""},
        {"note_inside_section", "", Edit("[Left]\n", "[Left]\ncalibrated on bench 3\n"), true, 0, ""},
        {"header_inside_section_ignored", "", Example() + "[Right]\nsize_x: 1\n", true, 0, ""},
        {"token_longer_than_63", "", Edit("[Left]\n", "[Left]\n" + longToken + " 1\n"), true, 0, ""},
        {"line_of_a_megabyte", "", Edit("[Left]\n", "[Left]\nnote " + std::string(1 << 20, 'x') + "\n"), true, 0, ""},
        {"nul_byte_after_value", "", Edit("focal_length: 250", std::string("focal_length: 250\0junk", 22)), true, 0,
         ""},
        {"imu_keys_optional", "", Edit("time_offset_in_ms: 2.5\n", ""), true, 0, ""},
        {"left_repeated", "", Example() + "\n[Left]\nsize_x: 640\nsize_y: 480\nfocal_length: 100\n", true, 0, ""},

        // Between sections.
        {"crlf", "bad_crlf.txt", "", false, 1,
         "header \"[Left]\" has a trailing carriage return (lines must end with a bare line feed)"},
        {"header_trailing_blank", "bad_header_trailing_blank.txt", "", false, 12,
         "header \"[Right]\" has a trailing blank"},
        {"header_lower_case", "", Edit("[Left]", "[left]"), false, 1, "headers are case-sensitive"},
        {"header_indented", "", Edit("[Left]", " [Left]"), false, 1, "is indented"},
        {"two_empty_lines", "bad_two_empty_lines.txt", "", false, 12,
         "a second empty line between sections ends the file; sections [Right] and [IMU] are missing"},
        {"first_line_comment", "bad_first_line_comment.txt", "", false, 1,
         "is not a section header (\"[Left]\", \"[Right]\" or \"[IMU]\")"},
        {"first_line_empty", "bad_first_line_empty.txt", "", false, 1, "the first line is empty"},
        {"no_imu", "bad_no_imu.txt", "", false, 0, "the file ends after line 21; section [IMU] is missing"},
        {"empty_file", "", "", false, 0, "the file holds no line"},
        {"header_without_empty_line_before", "", Edit("\n\n[Right]", "\n[Right]"), false, 11,
         "header \"[Right]\" stands inside section [Left]"},

        // The fixed value column.
        {"no_blank_after_colon", "", Edit("size_x: 640", "size_x:640"), false, 2,
         "\"size_x:640\" is not a key line (the key needs a blank after its colon), so size_x stays 0"},
        {"two_blanks_before_bracket", "", Edit("principal_point: [", "principal_point:  ["), false, 5,
         "principal_point: value must begin with '[' right after one blank"},
        {"indented_key", "", Edit("size_y: 480", "  size_y: 480"), false, 3, "size_y: key must start the line"},
        {"key_without_value", "", Edit("size_x: 640", "size_x:"), false, 2, "size_x: has no value"},
        {"key_with_blank_value", "", Edit("size_x: 640", "size_x:    "), false, 2, "size_x: has no value"},

        // Value formats.
        {"blank_before_comma", "", Edit("[320, 240]", "[320 , 240]"), false, 5,
         "the comma must follow the first number directly"},
        {"one_of_two_numbers", "", Edit("[320, 240]", "[320]"), false, 5, "has 1 of its 2 numbers"},
        {"triple_first_slot_empty", "", Edit("[0.1, -0.02, 0.03]", "[, -0.02, 0.03]"), false, 7,
         "radial_distortion: the first number is missing or not a number (at \", -0.02, 0.03]\")"},
        {"triple_second_slot_empty", "", Edit("[0.1, -0.02, 0.03]", "[0.1,, 0.03]"), false, 7,
         "radial_distortion: the second number is missing or not a number (at \", 0.03]\")"},
        {"triple_third_slot_empty", "", Edit("[0.1, -0.02, 0.03]", "[0.1, -0.02,]"), false, 7,
         "radial_distortion: value has 2 of its 3 numbers"},
        {"triple_third_slot_blank", "", Edit("[0.1, -0.02, 0.03]", "[0.1, -0.02, ]"), false, 7,
         "radial_distortion: value has 2 of its 3 numbers"},
        {"pair_second_slot_letters", "", Edit("[320, 240]", "[320, x240]"), false, 5,
         "principal_point: the second number is missing or not a number (at \"x240]\")"},
        {"integer_not_a_number", "", Edit("size_x: 640", "size_x: wide"), false, 2, "is not an integer"},
        {"integer_wraps_to_640", "", Edit("size_x: 640", "size_x: 4294967936"), false, 2,
         "size_x: value \"4294967936\" is outside the signed 32-bit range"},
        {"integer_above_int_max", "", Edit("size_x: 640", "size_x: 2147483648"), false, 2, "outside the signed"},
        {"integer_below_int_min", "", Edit("size_y: 480", "size_y: -2147483649"), false, 3, "outside the signed"},
        {"integer_beyond_long_long", "", Edit("size_x: 640", "size_x: 99999999999999999999999"), false, 2,
         "outside the signed"},
        {"number_not_a_number", "", Edit("focal_length: 250", "focal_length: f250"), false, 4, "is not a number"},
        {"imu_orientation_bracketed", "", Edit("orientation: 0.1 -0.2 0.3", "orientation: [0.1, -0.2, 0.3]"), false,
         25, "orientation: value in [IMU] is three numbers separated by blanks"},
        {"imu_orientation_commas", "", Edit("orientation: 0.1 -0.2 0.3", "orientation: 0.1, -0.2, 0.3"), false, 25,
         "separated by blanks, not commas"},
        {"camera_orientation_bare", "", Edit("orientation: [0.01, -0.02, 0.03]", "orientation: 0.01 -0.02 0.03"),
         false, 10, "orientation: value must begin with '['"},

        // The camera validity test.
        {"focal_length_zero", "", Edit("focal_length: 250", "focal_length: 0"), false, 4,
         "focal_length: 0 must be greater than 0"},
        {"focal_length_negative", "", Edit("focal_length: 252", "focal_length: -252"), false, 15,
         "focal_length: -252 must be greater than 0"},
        {"focal_length_nan", "", Edit("focal_length: 250", "focal_length: nan"), false, 4, "must be greater than 0"},
        {"focal_length_missing", "", Edit("focal_length: 250\n", ""), false, 1,
         "section [Left] has no focal_length: line"},
        {"size_y_zero", "", Edit("size_y: 480", "size_y: 0"), false, 3, "size_y: 0 must be at least 1"},
        {"size_x_zero", "", Edit("size_x: 640", "size_x: 0"), false, 2, "size_x: 0 must be at least 1"},
        {"size_y_negative", "", Edit("size_y: 480", "size_y: -480"), false, 3, "size_y: -480 must be at least 1"},
        {"right_size_y_missing", "", EditAll("size_y: 480\nfocal_length: 252", "focal_length: 252"), false, 12,
         "section [Right] has no size_y: line"},
        {"size_x_negative", "", Edit("size_x: 640", "size_x: -640"), false, 2, "size_x: -640 must be at least 1"},
        {"right_size_differs", "bad_right_size.txt", "", false, 0,
         "[Right] size 1280x960 differs from [Left] size 640x480"},
        {"right_first_size_differs", "bad_right_first_size.txt", "", false, 0,
         "[Right] size 1280x960 differs from [Left] size 640x480"},
        {"right_size_x_only_differs", "", Edit("size_x: 640\nsize_y: 480\nfocal_length: 252", "size_x: 641\nsize_y: 480\nfocal_length: 252"),
         false, 0, "[Right] size 641x480 differs from [Left] size 640x480"},
        {"right_size_y_only_differs", "", Edit("size_y: 480\nfocal_length: 252", "size_y: 481\nfocal_length: 252"),
         false, 0, "[Right] size 640x481 differs from [Left] size 640x480"},
        {"later_left_size_y_only_differs", "", Example() + "\n[Left]\nsize_x: 640\nsize_y: 479\nfocal_length: 1\n",
         false, 0, "[Right] size 640x480 differs from [Left] size 640x479"},

        // Lines that are not key lines inside a section.
        {"single_blank_line", "", Edit("position: [0, 0, 0]\n", "position: [0, 0, 0]\n \n"), false, 10,
         "a line of only whitespace \" \" inside section [Left]"},
        {"tab_line_in_imu", "", Edit("time_offset_in_ms: 2.5\n", "time_offset_in_ms: 2.5\n\t\n"), false, 25,
         "inside section [IMU]"},
        {"carriage_return_line", "", Edit("position: [0, 0, 0]\n", "position: [0, 0, 0]\n\r\n"), false, 10,
         "it holds a carriage return"},
        {"nul_byte_line", "", Edit("position: [0, 0, 0]\n", std::string("position: [0, 0, 0]\n\0\n", 22)), false, 10,
         "a NUL byte before any key"},
    };
}

// An empty fixture name selects the text, even when that is empty too: the case "empty_file" has
// neither and so gets a file of zero bytes. Fixtures are used in place and are not added to the
// files to remove.
std::string PathOf(const Case& c) {
    return c.fixture.empty() ? WriteTemp(c.name, c.text) : DataPath(c.fixture);
}

// Runs each file through both forms and compares their results with the table and with each other.
// The checks are EXPECTs, so one wrong case does not hide the ones after it.
TEST(CalibrationParser, EachCaseIsAcceptedOrRejectedAtItsLine) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c);
        // Starts at zero, as does the struct for the explaining form below, so values that neither
        // reading stores match in the byte comparison at the end.
        CalibrationValues parsed{};
        // Empties the capture so that lines logged by an earlier case or test are not counted
        // against this parse.
        nuvrel::test::ClearLog();
        const int result = ParseAll(path, parsed);
        EXPECT_EQ(result, c.accepted ? 1 : 0);
        // Checked before ExplainCalibration runs, so this covers Parse alone.
        EXPECT_TRUE(nuvrel::test::CapturedLog().empty()) << "the parser logs nothing";

        CalibrationValues explained{};
        const CalibrationVerdict verdict = ExplainCalibration(path.c_str(), explained);
        EXPECT_EQ(verdict.accepted, result == 1) << "the explaining form agrees with Parse";
        EXPECT_EQ(verdict.line, c.line) << FormatVerdict(verdict);
        // An accepted case has an empty expected part, and searching for an empty string succeeds
        // at position 0, so this passes for it whatever the reason holds. The next check is the
        // one that requires an accepted verdict to have no reason.
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << FormatVerdict(verdict);
        EXPECT_EQ(verdict.accepted, verdict.reason.empty());
        if (verdict.line > 0) {
            std::istringstream lines(ReadFile(path));
            std::string line;
            for (int i = 0; i < verdict.line; ++i) {
                std::getline(lines, line);
            }
            EXPECT_EQ(verdict.lineText, line) << "the verdict carries the line it names";
        } else {
            EXPECT_TRUE(verdict.lineText.empty());
        }
        // Covers rejected files too, so both forms must stop at the same point with the same
        // partial values. Comparing bytes also lets a stored NaN match its twin, which == would
        // not.
        EXPECT_EQ(std::memcmp(&parsed, &explained, sizeof parsed), 0) << "both forms store the same values";
    }
}

// The one rendering of a line's bytes, in reasons and in the tool's report.
TEST(CalibrationParser, LinesAreShownWithHiddenBytesVisible) {
    struct Shown {
        std::string text;
        // The number of bytes of the text that may be shown; npos sets no limit.
        std::size_t limit;
        std::string visible;
    };
    // The text with a NUL has an explicit length of 9 for its five letters and four control bytes.
    // The last two rows fix the edge of the limit: with a limit of 4, six characters become
    // "abcd..." while exactly four stay as they are, without dots.
    const Shown cases[] = {
        {"size_x: 640", std::string::npos, "size_x: 640"},
        {"[Left]\r", std::string::npos, "[Left]\\r"},
        {std::string("a\tb\vc\fd\0e", 9), std::string::npos, "a\\tb\\vc\\fd\\0e"},
        {"say \"hi\" \\ bye", std::string::npos, "say \\\"hi\\\" \\\\ bye"},
        {"\x01\x1f\x7f\xc3\xa9", std::string::npos, "\\x01\\x1F\\x7F\\xC3\\xA9"},
        {"abcdef", 4, "abcd..."},
        {"abcd", 4, "abcd"},
    };
    for (const Shown& c : cases) {
        EXPECT_EQ(nuvrel::VisibleText(c.text, c.limit), c.visible) << c.visible;
    }
    EXPECT_EQ(nuvrel::Quote("x\ty"), "\"x\\ty\"");
    // Quote applies a limit of its own: of 60 characters 48 are kept, and the dots stand inside
    // the closing quote mark.
    EXPECT_EQ(nuvrel::Quote(std::string(60, 'a')), "\"" + std::string(48, 'a') + "...\"");
}

// Compares whole messages where the case table looks for a part, which fixes the form: "line N: "
// before a reason tied to a line, the bare reason when the line is 0, and the single word
// "accepted" otherwise.
TEST(CalibrationParser, MessagesReadAsOneLine) {
    // Shared by the calls below, since this test looks at the verdicts and not at the values
    // stored.
    CalibrationValues v{};
    EXPECT_EQ(FormatVerdict(ExplainCalibration(DataPath("bad_crlf.txt").c_str(), v)),
              "line 1: header \"[Left]\" has a trailing carriage return (lines must end with a bare line feed)");
    // The path returned by WriteTemp is a temporary string that lives until the end of the full
    // statement, so the pointer from c_str() stays valid during the call.
    EXPECT_EQ(FormatVerdict(ExplainCalibration(
                  WriteTemp("message_bracket", Edit("principal_point: [", "principal_point:  [")).c_str(), v)),
              "line 5: principal_point: value must begin with '[' right after one blank");
    EXPECT_EQ(FormatVerdict(ExplainCalibration(WriteTemp("message_empty", Edit("\n\n[IMU]", "\n\n\n[IMU]")).c_str(), v)),
              "line 23: a second empty line between sections ends the file; section [IMU] is missing");
    EXPECT_EQ(FormatVerdict(ExplainCalibration(DataPath("bad_right_size.txt").c_str(), v)),
              "[Right] size 1280x960 differs from [Left] size 640x480");
    EXPECT_EQ(FormatVerdict(ExplainCalibration(DataPath("example.txt").c_str(), v)), "accepted");
}

// Parse and the explaining form agree on every file in tests/data, whatever it holds.
TEST(CalibrationParser, BothFormsAgreeOnEveryDataFile) {
    // Counts the files compared, since a loop over an empty or wrong directory would otherwise
    // pass without checking anything.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NUVREL_TEST_DATA_DIR)) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        const std::string path = entry.path().string();
        CalibrationValues parsed{};
        CalibrationValues explained{};
        // Parse's int is turned into a bool before the comparison with the verdict. No outcome is
        // expected for a particular file here, so a new fixture is covered without being listed.
        EXPECT_EQ(ParseAll(path, parsed) == 1, ExplainCalibration(path.c_str(), explained).accepted);
        ++files;
    }
    // A lower bound, so adding data files needs no change here, while a drop below 43 text files
    // fails.
    EXPECT_GE(files, 43);
}

// The values of example.txt, shared by the fixtures that hold the same calibration in another
// arrangement. The comparisons are exact, so the parser must produce the very doubles the compiler
// makes of these decimals.
void ExpectExampleValues(const CalibrationValues& v) {
    EXPECT_EQ(v.size[0], 640);
    EXPECT_EQ(v.size[1], 480);
    // The order is that of the parser's output array: focal length at 0, principal point at 1 and
    // 2, pixel aspect ratio at 3, radial distortion at 4 to 6, two further values at 7 and 8,
    // position at 9 to 11 and orientation at 12 to 14. Tests below rely on these indexes, for
    // example 9 for the eye's x position.
    const double left[] = {250, 320, 240, 1, 0.1, -0.02, 0.03, 0.01, -0.02, 0, 0, 0, 0.01, -0.02, 0.03};
    const double right[] = {252, 322, 238, 1, 0.1, -0.02, 0.03, 0.01, -0.02, 0.06, 0, 0, 0.02, 0.01, -0.03};
    // Both literal arrays hold 15 values, so kCameraValueCount must not exceed that, or the loop
    // reads past their ends.
    for (int i = 0; i < nuvrel::kCameraValueCount; ++i) {
        EXPECT_EQ(v.left[i], left[i]) << "left[" << i << "]";
        EXPECT_EQ(v.right[i], right[i]) << "right[" << i << "]";
    }
    EXPECT_EQ(v.imuOrientation[0], 0.1);
    EXPECT_EQ(v.imuOrientation[1], -0.2);
    EXPECT_EQ(v.imuOrientation[2], 0.3);
    EXPECT_EQ(v.imuTimeOffset, 2.5);
}

TEST(CalibrationParser, ExampleValues) {
    // These files differ in section order, final line feed or trailing notes, and none of that may
    // change a stored value.
    for (const char* name : {"example.txt", "example_imu_first.txt", "example_right_first.txt",
                             "example_no_final_line_feed.txt", "example_notes_after.txt"}) {
        SCOPED_TRACE(name);
        CalibrationValues v{};
        // ASSERT leaves the test at the first file that is rejected, since comparing its values
        // would add only follow-on failures.
        ASSERT_EQ(ParseAll(DataPath(name), v), 1);
        ExpectExampleValues(v);
    }
}

// The partial forms return just the cameras or just the IMU values, yet they succeed only for a
// file that is complete, as the two cut files below show.
TEST(CalibrationParser, CamerasAndImuNeedTheWholeFile) {
    int size[2] = {0, 0};
    double left[15] = {};
    double right[15] = {};
    double orientation[3] = {};
    double offset = 0.0;
    const std::string good = DataPath("example.txt");
    EXPECT_EQ(CalibrationResultParser::ParseCameras(good.c_str(), size, left, right), 1);
    EXPECT_EQ(size[0], 640);
    EXPECT_EQ(left[0], 250.0);
    EXPECT_EQ(right[0], 252.0);
    EXPECT_EQ(CalibrationResultParser::ParseImu(good.c_str(), orientation, &offset), 1);
    EXPECT_EQ(orientation[1], -0.2);
    EXPECT_EQ(offset, 2.5);

    const std::string noImu = DataPath("bad_no_imu.txt");
    // The file lacks [IMU], which ParseCameras does not hand back, and it is still rejected.
    EXPECT_EQ(CalibrationResultParser::ParseCameras(noImu.c_str(), size, left, right), 0);
    EXPECT_EQ(CalibrationResultParser::ParseImu(noImu.c_str(), orientation, &offset), 0);
    // Cutting the example at [Right] drops [Left] and keeps [IMU] whole, so ParseImu's 0 comes
    // from a missing camera section and not from the IMU lines.
    const std::string noLeft = WriteTemp("no_left", Example().substr(Example().find("[Right]")));
    EXPECT_EQ(CalibrationResultParser::ParseImu(noLeft.c_str(), orientation, &offset), 0);
}

TEST(CalibrationParser, UnopenableFileLeavesOutputsUntouched) {
    CalibrationValues before;
    // A byte pattern that is neither zero nor a likely value makes a write show up, including one
    // that merely clears the outputs. Filling and comparing by bytes needs CalibrationValues to
    // stay a plain struct without owning members such as strings.
    std::memset(&before, 0x5A, sizeof before);
    CalibrationValues v = before;
    const std::string missing = testing::TempDir() + "calibration_test_no_such_file.txt";
    // Removes a file that may have been left under this name; std::filesystem::remove simply
    // returns false when there is none.
    std::filesystem::remove(missing);
    EXPECT_EQ(ParseAll(missing, v), 0);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    EXPECT_EQ(CalibrationResultParser::ParseCameras(missing.c_str(), v.size, v.left, v.right), 0);
    EXPECT_EQ(CalibrationResultParser::ParseImu(missing.c_str(), v.imuOrientation, &v.imuTimeOffset), 0);
    // Repeated after the two partial forms, because the comparison above covers Parse alone.
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);

    const CalibrationVerdict verdict = ExplainCalibration(missing.c_str(), v);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.line, 0);
    // The text after the colon is the usual system message for a missing file on Linux, so this
    // check depends on the platform's wording.
    EXPECT_EQ(verdict.reason, "cannot open: No such file or directory");
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
}

// Values are stored while the file is read: a rejection leaves the failing section's zeros and
// partial values, and sections not reached keep what the caller had.
TEST(CalibrationParser, RejectionLeavesWhatWasReadSoFar) {
    // Left without initial values on purpose of the next line, which fills each byte with a
    // pattern; stored values, cleared values and untouched ones can then be told apart.
    CalibrationValues v;
    std::memset(&v, 0x5A, sizeof v);
    const CalibrationValues before = v;
    EXPECT_EQ(ParseAll(WriteTemp("partial", Edit("[320, 240]", "[320 , 240]")), v), 0);
    EXPECT_EQ(v.size[0], 640);
    EXPECT_EQ(v.left[0], 250.0);
    EXPECT_EQ(v.left[1], 320.0);
    EXPECT_EQ(v.left[2], 0.0);
    EXPECT_EQ(v.left[3], 0.0);
    // [Right] and [IMU] come after the failing line, so their storage must still hold the fill
    // pattern byte for byte.
    EXPECT_EQ(std::memcmp(v.right, before.right, sizeof v.right), 0);
    EXPECT_EQ(std::memcmp(v.imuOrientation, before.imuOrientation, sizeof v.imuOrientation), 0);
}

// A later section replaces all of an earlier one's values, absent keys reading as 0; a key given
// twice takes its last value.
TEST(CalibrationParser, RepeatedSectionsAndKeys) {
    CalibrationValues v{};
    // The leading line feed gives the empty line that ends [IMU]; without it the header would be a
    // note there. The repeated section gives 640 x 480 again, as it has to match [Right] for the
    // file to be accepted.
    ASSERT_EQ(ParseAll(WriteTemp("repeat", Example() + "\n[Left]\nsize_x: 640\nsize_y: 480\nfocal_length: 100\n"
                                                       "focal_length: 120\n"),
                       v),
              1);
    EXPECT_EQ(v.left[0], 120.0);
    // Starts behind the focal length. The first [Left] had set a principal point of 320, 240 and
    // an aspect ratio of 1, so zeros here show that nothing of it was kept.
    for (int i = 1; i < nuvrel::kCameraValueCount; ++i) {
        EXPECT_EQ(v.left[i], 0.0) << "left[" << i << "]";
    }
    EXPECT_EQ(v.right[0], 252.0);
}

// A header inside a section is a note there: without the empty line before [Right], the right
// camera's key lines are read into [Left] and [Right] is missing.
TEST(CalibrationParser, HeaderWithoutEmptyLineIsANote) {
    CalibrationValues v{};
    EXPECT_EQ(ParseAll(WriteTemp("merged", Edit("\n\n[Right]", "\n[Right]")), v), 0);
    // The focal length of [Right] has overwritten the 250 read first, and the 0.06 below is the
    // right eye's x position. Both are stored although the file is then rejected.
    EXPECT_EQ(v.left[0], 252.0);
    EXPECT_EQ(v.left[9], 0.06);
}

// [Right] before [Left]: the size comparison waits for [Left], whatever the caller's size held.
TEST(CalibrationParser, RightFirstIsComparedOnceLeftIsRead) {
    const std::string same = DataPath("example_right_first.txt");
    const std::string differs = DataPath("bad_right_first_size.txt");
    CalibrationValues v;
    std::memset(&v, 0, sizeof v);
    v.size[0] = 1280;  // what an uninitialised caller's storage might hold
    v.size[1] = 960;
    // Comparing [Right]'s 640 x 480 with the 1280 x 960 in the caller's storage would wrongly
    // reject this file.
    EXPECT_EQ(ParseAll(same, v), 1);
    EXPECT_EQ(v.size[0], 640);
    EXPECT_EQ(v.size[1], 480);
    // Set again because the parse above left 640 x 480 here. In the second file [Right] is itself
    // 1280 x 960, so a comparison with this leftover would match and accept a file whose [Left] is
    // 640 x 480.
    v.size[0] = 1280;
    v.size[1] = 960;
    EXPECT_EQ(ParseAll(differs, v), 0);
}

// A [Left] that comes again after [Right] is compared again: the right camera would otherwise be
// scaled with a size it was not calibrated at.
TEST(CalibrationParser, LaterLeftIsComparedAgain) {
    CalibrationValues v{};
    // The first [Left] matches [Right] at 640 x 480; the later one gives 320 x 240, so the result
    // must turn to 0 although the file was consistent up to there.
    EXPECT_EQ(ParseAll(WriteTemp("left_again", Example() + "\n[Left]\nsize_x: 320\nsize_y: 240\nfocal_length: 1\n"), v),
              0);
    EXPECT_EQ(ParseAll(WriteTemp("left_again_same", Example() + "\n[Left]\nsize_x: 640\nsize_y: 480\nfocal_length: 1\n"), v),
              1);
    // The later section is the one in force: its focal length of 1 has replaced the example's 250.
    EXPECT_EQ(v.left[0], 1.0);
}

// ---- Warnings: what set-up accepts but is probably wrong ----

std::vector<nuvrel::CalibrationWarning> WarningsOf(const std::string& path) {
    CalibrationValues values{};
    // The reading and the values it filled belong together, and both go to WarnAbout along with
    // the same path.
    const nuvrel::CalibrationReading reading = nuvrel::ReadCalibration(path.c_str(), values);
    // EXPECT is needed here, since gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(reading.accepted) << path;
    return nuvrel::WarnAbout(reading, values, path.c_str());
}

// Joins the warnings into one text, a line for each, and gives an empty string for none. Comparing
// that with "" makes a failure print the unexpected warnings themselves.
std::string Listed(const std::vector<nuvrel::CalibrationWarning>& warnings) {
    std::string text;
    for (const nuvrel::CalibrationWarning& w : warnings) {
        text += "  line " + std::to_string(w.line) + ": " + w.message + "\n";
    }
    return text;
}

// Each tests/data/warn_*.txt is an edit of example.txt that set-up accepts; each draws its warning
// at the line that holds the fault.
TEST(CalibrationWarnings, EachSuspectFileIsWarnedAtItsLine) {
    struct Suspect {
        const char* fixture;
        int line;
        const char* message;  // a part of the warning
    };
    // A fixture may have several rows, as a misspelt key draws one warning at its own line and one
    // at the header for the key now absent. Some numbers can be worked out: a corner of a 640 x
    // 480 image lies 400 pixels from its centre, and 400 / 1000 = 0.4 radians is 22.9 degrees.
    // Focal lengths of 250 and 280 differ by 30, which is 11.3 % of their mean 265, where 30 / 250
    // would be 12 %.
    const Suspect suspects[] = {
        {"warn_misspelt_key.txt", 5, "unknown key \"principle_point:\" is ignored; did you mean principal_point?"},
        {"warn_misspelt_key.txt", 1, "section [Left] has no principal_point: line; set-up reads 0, 0"},
        {"warn_key_without_colon.txt", 5, "\"position\" is not a key: the key is position: with its colon"},
        {"warn_unknown_key.txt", 4, "unknown key \"colour_space:\" in section [Left] is ignored"},
        {"warn_imu_key_in_camera.txt", 4, "time_offset_in_ms: is a key of the [IMU] section; [Left] ignores it"},
        {"warn_glued_key.txt", 5, "\"focal_length:260\" is not a key line (the key needs a blank after its colon)"},
        {"warn_key_twice.txt", 9, "focal_length: is given twice in [Left] (lines 4 and 9): the later one, line 9, is used"},
        {"warn_number_then_text.txt", 4, "focal_length: set-up reads 25 and ignores \"x0.4\""},
        {"warn_integer_fraction.txt", 2, "size_x: \"640.5\" is not a whole number; set-up reads 640"},
        {"warn_integer_fraction.txt", 13, "size_x: \"640.5\" is not a whole number; set-up reads 640"},
        {"warn_integer_then_text.txt", 3, "size_y: set-up reads 480 and ignores \"px\""},
        {"warn_no_closing_bracket.txt", 5, "principal_point: has no closing ']'"},
        {"warn_text_after_bracket.txt", 9, "position: set-up ignores \"m\" after the ']'"},
        {"warn_imu_trailing_text.txt", 25, "orientation: set-up reads three numbers and ignores \"rad\""},
        {"warn_not_finite.txt", 6, "pixel_aspect_ratio: value \"inf\" is not a finite number"},
        {"warn_missing_key.txt", 1, "section [Left] has no pixel_aspect_ratio: line; set-up reads 0"},
        {"warn_section_again.txt", 27, "section [Right] is given again (first at line 12)"},
        {"warn_section_not_read.txt", 28, "this line and the rest of the file are not read: reading stops at line 27"},
        {"example_notes_after.txt", 30, "this line and the rest of the file are not read"},
        {"warn_principal_outside.txt", 5, "principal_point: (700, 240) lies outside the 640 x 480 image"},
        {"warn_principal_off_centre.txt", 5, "principal_point: (320, 300) lies 0, 60 pixels from the image centre"},
        {"warn_principal_off_centre.txt", 16, "principal_point: (322, 300) lies 2, 60 pixels from the image centre"},
        {"warn_focal_long.txt", 4, "focal_length: 1000 is long for a fisheye image of 640 x 480: its corners lie only 22.9"},
        {"warn_focal_short.txt", 15, "focal_length: 2.5 is short for an image of 640 x 480"},
        {"warn_aspect_ratio.txt", 6, "pixel_aspect_ratio: 1.05 is far from 1"},
        {"warn_lens_folds.txt", 7, "radial_distortion: the lens model folds back at 74.0 degrees off axis"},
        {"warn_lens_folds.txt", 18, "radial_distortion: the lens model folds back at 74.0 degrees off axis"},
        {"warn_eye_turned.txt", 10, "orientation: turns the [Left] view by 34.4 degrees"},
        {"warn_eyes_focal_apart.txt", 15, "focal_length: 280 differs from [Left]'s 250 by 11.3 %"},
        {"warn_eyes_centre_apart.txt", 16, "principal_point: (360, 238) lies 40, -2 pixels from [Left]'s (320, 240)"},
        {"warn_eyes_turned_apart.txt", 21, "orientation: the [Right] view is turned 15.9 degrees from the [Left] one"},
        {"warn_baseline_zero.txt", 20, "position: the eyes are 0.00 mm apart (below 1 mm)"},
        {"warn_baseline_long.txt", 20, "position: the eyes are 60 m apart (above 0.3 m)"},
        {"warn_eyes_swapped.txt", 20, "position: the [Right] eye sits 60.0 mm to the left of the [Left] one"},
        {"warn_baseline_tilted.txt", 20, "position: the baseline points 59.0 degrees away from the x axis"},
    };
    for (const Suspect& suspect : suspects) {
        SCOPED_TRACE(suspect.fixture);
        const std::string path = DataPath(suspect.fixture);
        const std::vector<nuvrel::CalibrationWarning> warnings = WarningsOf(path);
        bool found = false;
        for (const nuvrel::CalibrationWarning& w : warnings) {
            // Line and message must match in the same warning; further warnings from the file are
            // allowed, so a fixture may trip more than one check.
            if (w.line == suspect.line && w.message.find(suspect.message) != std::string::npos) {
                found = true;
                std::istringstream lines(ReadFile(path));
                std::string line;
                for (int i = 0; i < w.line; ++i) std::getline(lines, line);
                EXPECT_EQ(w.lineText, line) << "the warning carries the line it names";
            }
        }
        // Prints the whole list on a failure, so a changed wording or line number can be told from
        // a warning that is absent.
        EXPECT_TRUE(found) << "expected at line " << suspect.line << ": " << suspect.message << "\ngot:\n"
                           << Listed(warnings);
    }
}

// Every suspect fixture draws a warning; the clean files draw none.
TEST(CalibrationWarnings, CleanFilesDrawNone) {
    int suspects = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NUVREL_TEST_DATA_DIR)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix and does not scan the rest of the name.
        if (name.rfind("warn_", 0) == 0) {
            EXPECT_FALSE(WarningsOf(entry.path().string()).empty()) << name;
            ++suspects;
        }
    }
    // An exact count, equal to the number of different warn_ files in the table of the test above.
    // A new fixture fails here until the number is raised, which is the moment to give it a row
    // there as well.
    EXPECT_EQ(suspects, 30);
    // The clean files are listed by name, as being accepted is not enough: example_notes_after.txt
    // is accepted but draws a warning for its unread lines, so it is absent here.
    for (const std::string& path :
         {std::string(NUVREL_SAMPLE_DATA_DIR) + "/sample-rig.txt", DataPath("example.txt"),
          DataPath("example_imu_first.txt"), DataPath("example_right_first.txt"),
          DataPath("example_no_final_line_feed.txt")}) {
        EXPECT_EQ(Listed(WarningsOf(path)), "") << path;
    }
    // A rejected file draws no warnings: its verdict says what is wrong.
    CalibrationValues values{};
    const std::string rejected = DataPath("bad_crlf.txt");
    // Calls ReadCalibration and WarnAbout directly, because WarningsOf would report the rejection
    // itself as a failure.
    EXPECT_TRUE(nuvrel::WarnAbout(nuvrel::ReadCalibration(rejected.c_str(), values), values, rejected.c_str()).empty());
}

// The fold of theta + k1 theta^3: the slope 1 + 3 k1 theta^2 is zero at theta = sqrt(-1 / (3 k1)).
TEST(CalibrationWarnings, FoldAngleOfTheRadialPolynomial) {
    const double degree = 3.14159265358979323846 / 180.0;
    // Each k1 is worked back from the wanted angle: 40 degrees is 0.698 radians, so k1 = -1 / (3 *
    // 0.487) = -0.684, and FoldAngle must return to 40. The angles of 95 and 150 require the
    // search to go on past 90 degrees.
    for (const double fold : {40.0, 70.0, 95.0, 150.0}) {
        const double theta = fold * degree;
        EXPECT_NEAR(nuvrel::FoldAngle(-1.0 / (3.0 * theta * theta), 0.0, 0.0) / degree, fold, 0.01) << fold;
    }
    // theta - theta^5 / 5: slope 1 - theta^4, zero at 1 radian.
    EXPECT_NEAR(nuvrel::FoldAngle(0.0, -0.2, 0.0), 1.0, 1e-6);
    // A negative result stands for no fold. For these coefficients the slope 1 + 0.0363 t^2 -
    // 0.01035 t^4 + 0.000658 t^6 dips to about 0.96 near t = 2.87 radians and then rises, so it
    // does not reach zero.
    EXPECT_LT(nuvrel::FoldAngle(0.0121, -0.00207, 0.000094), 0.0) << "the sample lens does not fold";
    // Without distortion the slope is 1 at each angle, so there is no fold either.
    EXPECT_LT(nuvrel::FoldAngle(0.0, 0.0, 0.0), 0.0);

    // The view reaches 90 degrees from the axis, plus the tilt of its centre; a turn about the axis
    // itself tilts nothing.
    const double none[3] = {0.0, 0.0, 0.0};
    // The three numbers are angles in radians about x, y and z. Ten degrees about x swings the
    // view's centre away from the lens axis and adds in full, 90 + 10 = 100, while the same turn
    // about z leaves the centre where it was.
    const double tilt[3] = {10.0 * degree, 0.0, 0.0};
    const double roll[3] = {0.0, 0.0, 10.0 * degree};
    EXPECT_NEAR(nuvrel::LargestViewAngle(none) / degree, 90.0, 1e-9);
    EXPECT_NEAR(nuvrel::LargestViewAngle(tilt) / degree, 100.0, 1e-9);
    EXPECT_NEAR(nuvrel::LargestViewAngle(roll) / degree, 90.0, 1e-6);
}

}  // namespace
