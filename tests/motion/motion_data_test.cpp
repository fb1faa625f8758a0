// The motion readers and the checks on their data: what GCSV, CSV and CAMM packets are read as,
// and the table of data that is refused (line and reason) or bridged with a note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "motion/camm.h"
#include "motion/motion_check.h"
#include "motion/motion_log.h"

namespace nuvrel::motion {
namespace {

// The name goes in before the read because ShowProblem starts its message with it, as in "log:3:
// ...". On a refusal the caller gets false, with the line and reason in `problem`.
bool Parse(const std::string& text, MotionData* data, MotionProblem* problem) {
    std::istringstream in(text);
    data->name = "log";
    return ParseMotionLog(in, data, problem);
}

// 0.0 .. `seconds` at `rate` Hz: "t,gx,gy,gz" lines.
std::string Samples(double seconds, double rate, double startTime = 0.0) {
    std::string text;
    // Both ends are included, so 1 s at 200 Hz gives 201 lines and a sample exactly at `seconds`.
    // Rounding keeps that last sample when the product lands just below a whole number, where a
    // plain cast would drop it.
    for (int i = 0; i <= static_cast<int>(std::lround(seconds * rate)); ++i) {
        // `rate` is a double, so i / rate keeps its fraction. std::to_string writes six decimals,
        // enough to hold the 0.005 s steps of 200 Hz exactly.
        text += std::to_string(startTime + i / rate) + ",0.1,0.2,0.3\n";
    }
    return text;
}

TEST(MotionLog, ReadsGcsvWithItsScales) {
    // Besides the scales, the text mixes in what a real log may hold: magnetometer columns, one
    // row that ends in \r\n and a blank last line. None of these may add a sample or fail the
    // read.
    const std::string text =
        "GYROFLOW IMU LOG\nversion,1.3\nid,custom_logger\norientation,XYZ\ntscale,0.001\ngscale,0.5\nascale,0.25\n"
        "t,gx,gy,gz,ax,ay,az,mx,my,mz\n"
        "0,2,4,6,4,0,0,1,1,1\n"
        "5,-2,0,2,0,4,0,1,1,1\r\n"
        "\n";
    MotionData data;
    MotionProblem problem;
    ASSERT_TRUE(Parse(text, &data, &problem)) << problem.reason;
    EXPECT_EQ(data.format, "GCSV");
    ASSERT_EQ(data.gyro.size(), 2u);
    ASSERT_EQ(data.acceleration.size(), 2u);
    // The raw time 5 times tscale 0.001 is 0.005 s.
    EXPECT_DOUBLE_EQ(data.gyro[1].time, 0.005);
    EXPECT_EQ(data.gyro[1].line, 10);
    // gscale 0.5 makes the raw 6 a rate of 3, and the raw -2 below a rate of -1.
    EXPECT_DOUBLE_EQ(data.gyro[0].value.z(), 3.0);
    EXPECT_DOUBLE_EQ(data.gyro[1].value.x(), -1.0);
    // ascale in g: 4 * 0.25 g.
    EXPECT_DOUBLE_EQ(data.acceleration[0].value.x(), kStandardGravity);
    EXPECT_DOUBLE_EQ(data.acceleration[1].value.y(), kStandardGravity);
    EXPECT_FALSE(data.fileTimeLine);
}

TEST(MotionLog, ReadsPlainCsvWithAndWithoutAcceleration) {
    MotionData data;
    MotionProblem problem;
    ASSERT_TRUE(Parse("t,gx,gy,gz\n0,1,2,3\n0.01,1,2,3\n", &data, &problem)) << problem.reason;
    EXPECT_EQ(data.format, "CSV");
    EXPECT_EQ(data.gyro.size(), 2u);
    EXPECT_TRUE(data.acceleration.empty());
    // A fresh MotionData, so the first log's samples cannot be counted with this one's.
    MotionData withAcceleration;
    ASSERT_TRUE(Parse("t,gx,gy,gz,ax,ay,az\n0,1,2,3,0,-9.8,0\n", &withAcceleration, &problem)) << problem.reason;
    ASSERT_EQ(withAcceleration.acceleration.size(), 1u);
    EXPECT_DOUBLE_EQ(withAcceleration.acceleration[0].value.y(), -9.8);  // metres per second squared as written
}

// A bad log: where it is refused and why.
struct BadLog {
    const char* name;
    std::string text;
    int line;
    const char* reason;  // a part of the reason
};

TEST(MotionLog, RefusesWhatCannotBeRead) {
    const std::vector<BadLog> cases = {
        {"empty", "", 0, "no header"},
        {"unknown first line", "time,x,y,z\n0,1,2,3\n", 1, "not a motion log"},
        {"gcsv without columns", "GYROFLOW IMU LOG\ntscale,0.001\n", 3, "without a column header"},
        {"gcsv scale not a number", "GYROFLOW IMU LOG\ntscale,fast\nt,gx,gy,gz\n", 2, "tscale of 'fast'"},
        {"gcsv header line without value", "GYROFLOW IMU LOG\nversion\nt,gx,gy,gz\n", 2, "not 'key,value'"},
        {"gcsv remapped axes", "GYROFLOW IMU LOG\norientation,YxZ\nt,gx,gy,gz\n", 2, "[IMU] orientation"},
        {"columns without gz", "t,gx,gy\n0,1,2\n", 1, "not a motion log"},
        {"some acceleration columns", "t,gx,gy,gz,ax\n0,1,2,3,4\n", 1, "not a motion log"},
        {"NaN", "t,gx,gy,gz\n0,1,2,3\n0.005,nan,2,3\n", 3, "not a finite number"},
        {"infinity", "t,gx,gy,gz\n0,1,2,3\n0.005,1,inf,3\n", 3, "not a finite number"},
        {"text", "t,gx,gy,gz\n0,1,2,3\n0.005,1,2,x\n", 3, "'x' is not a number"},
        {"missing value", "t,gx,gy,gz\n0,1,2,3\n0.005,1,2\n", 3, "3 values where the column header has 4"},
        {"no samples", "t,gx,gy,gz\n\n", 0, "no samples"},
    };
    for (const BadLog& bad : cases) {
        MotionData data;
        MotionProblem problem;
        // EXPECT, not ASSERT, so one failing case does not hide the ones after it; the name tells
        // them apart.
        EXPECT_FALSE(Parse(bad.text, &data, &problem)) << bad.name;
        EXPECT_EQ(problem.line, bad.line) << bad.name;
        EXPECT_NE(problem.reason.find(bad.reason), std::string::npos) << bad.name << ": " << problem.reason;
    }
}

TEST(MotionLog, ShowsTheLineAndTheReason) {
    MotionData data;
    MotionProblem problem;
    ASSERT_FALSE(Parse("t,gx,gy,gz\n0,1,2,3\n0.005,nan,2,3\n", &data, &problem));
    // The text of the refused line follows the reason, indented by four spaces, so the problem has
    // to carry that text as well as the number.
    EXPECT_EQ(ShowProblem(data, problem), "log:3: 'nan' is not a finite number\n    0.005,nan,2,3\n");
}

// Data that reads but cannot stabilise the video from 0 to 1 s (or can, with a note).
struct BadTimes {
    const char* name;
    std::string text;
    // Added to the data's times: 2000 moves samples from 0..1 s to 2..3 s, past the video's end.
    double offsetMs;
    int line;            // -1: accepted
    const char* reason;  // a part of the reason, or of a note when accepted
};

TEST(MotionCheck, RefusesTimesThatCannotBeUsedAndBridgesShortGaps) {
    const std::string header = "t,gx,gy,gz\n";
    const std::vector<BadTimes> cases = {
        {"good", header + Samples(1.0, 200), 0, -1, ""},
        {"duplicate time", header + "0,1,1,1\n0.5,1,1,1\n0.5,1,1,1\n1,1,1,1\n", 0, 4, "a duplicate sample"},
        {"time goes back", header + "0,1,1,1\n0.5,1,1,1\n0.4,1,1,1\n1,1,1,1\n", 0, 4, "goes back, from 0.500 s"},
        {"gap too long", header + Samples(0.4, 200) + Samples(0.5, 200, 0.55), 0, 83, "a gap of 0.150 s"},
        {"short gap bridged", header + Samples(0.4, 200) + Samples(0.55, 200, 0.45), 0, -1,
         "a gap of 0.050 s at line 83"},
        {"before the video", header + Samples(1.0, 200, -5.0), 0, 0, "no samples over the video's time"},
        {"moved off the video by the offset", header + Samples(1.0, 200), 2000.0, 0,
         "no samples over the video's time"},
        {"ends too early", header + Samples(0.8, 200), 0, 162, "0.200 s before the last frame"},
        {"ends a little early", header + Samples(0.95, 200), 0, -1, "0.050 s before the last frame"},
        {"starts too late", header + Samples(0.5, 200, 0.5), 0, 2, "0.500 s after the first frame"},
    };
    for (const BadTimes& bad : cases) {
        MotionData data;
        MotionProblem problem;
        // Each case must read without a problem, so that a refusal below can come only from
        // CheckMotion.
        ASSERT_TRUE(Parse(bad.text, &data, &problem)) << bad.name << ": " << problem.reason;
        const double none[3] = {0, 0, 0};
        const ImuMounting mounting = MountImu(none, bad.offsetMs, none);
        // 0.0 and 1.0 are the video's first and last frame times. An accepted case leaves its
        // remarks in data.notes, which is why the data is passed by pointer.
        const bool accepted = CheckMotion(&data, mounting, 0.0, 1.0, &problem);
        if (bad.line < 0) {
            EXPECT_TRUE(accepted) << bad.name << ": " << problem.reason;
            std::string notes;
            for (const std::string& note : data.notes) {
                notes += note + "\n";
            }
            EXPECT_NE(notes.find(bad.reason), std::string::npos) << bad.name << ": " << notes;
            continue;
        }
        EXPECT_FALSE(accepted) << bad.name;
        EXPECT_EQ(problem.line, bad.line) << bad.name << ": " << problem.reason;
        EXPECT_NE(problem.reason.find(bad.reason), std::string::npos) << bad.name << ": " << problem.reason;
    }
}

// Builds a packet as CAMM lays it out: two reserved bytes, the type as 16 bits with the low byte
// first, then the values. Three floats make 4 + 12 = 16 bytes.
std::vector<std::uint8_t> CammPacket(int type, const std::vector<float>& floats) {
    std::vector<std::uint8_t> bytes = {0, 0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
    for (float value : floats) {
        std::uint32_t bits;
        // Copying the bits and shifting them out gives low byte first on any host: 0.5f is
        // 0x3F000000 and becomes 00 00 00 3F.
        std::memcpy(&bits, &value, 4);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
    }
    return bytes;
}

TEST(Camm, ReadsTheMotionPacketsAndPassesOverTheOthers) {
    MotionData data;
    MotionProblem problem;
    int unknown = 0;
    // Type 1 holds two 32-bit integers in nanoseconds, so CammPacket, which writes floats, cannot
    // build it.
    std::vector<std::uint8_t> exposure = {0, 0, 1, 0};
    for (std::int32_t value : {2000000, 8000000}) {  // 2 ms exposure, 8 ms skew
        for (int i = 0; i < 4; ++i) {
            exposure.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    // Type 5 is a position of three doubles, here 24 zero bytes written as six floats. It is known
    // but not used, so only type 9 may count as unknown.
    const std::vector<std::vector<std::uint8_t>> packets = {
        CammPacket(2, {0.5f, -1.0f, 2.0f}), CammPacket(3, {0.0f, -9.81f, 0.0f}),
        CammPacket(0, {0.1f, 0.0f, 0.0f}),  exposure,
        CammPacket(5, {0, 0, 0, 0, 0, 0}),  CammPacket(9, {})};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // `unknown` adds up over the calls, so FinishCammTrack must come after the last packet to
        // put the total in its note. Packet numbers start at 1.
        ASSERT_TRUE(AddCammPacket(packets[i].data(), packets[i].size(), 0.01 * i, static_cast<int>(i + 1), &data,
                                  &problem, &unknown))
            << problem.reason;
    }
    FinishCammTrack(unknown, &data);
    ASSERT_EQ(data.gyro.size(), 1u);
    // These three values are exact in a float, so they can be compared exactly as doubles; -9.81
    // is not, hence the float comparison below.
    EXPECT_EQ(data.gyro[0].value, Eigen::Vector3d(0.5, -1.0, 2.0));
    ASSERT_EQ(data.acceleration.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(data.acceleration[0].value.y()), -9.81f);
    EXPECT_DOUBLE_EQ(data.acceleration[0].time, 0.01);
    ASSERT_EQ(data.orientation.size(), 1u);
    ASSERT_EQ(data.exposure.size(), 1u);
    EXPECT_DOUBLE_EQ(data.exposure[0].exposure, 0.002);
    EXPECT_DOUBLE_EQ(data.exposure[0].skew, 0.008);
    EXPECT_TRUE(data.fileTimeLine);
    ASSERT_EQ(data.notes.size(), 1u);
    EXPECT_NE(data.notes[0].find("1 packets of a type CAMM does not define"), std::string::npos);
}

TEST(Camm, RefusesShortPacketsAndValuesThatAreNotNumbers) {
    // The cut gyro packet has its 4-byte header and one float's worth of bytes, 8 in all, where
    // three floats need 16.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"header cut", {0, 0}, "too short for a CAMM packet's header"},
        {"gyro cut", {0, 0, 2, 0, 1, 2, 3, 4}, "type 2 with 8 bytes, where it needs 16"},
        {"NaN", CammPacket(2, {0.0f, std::nanf(""), 0.0f}), "not a finite number"},
    };
    for (const auto& bad : cases) {
        MotionData data;
        data.name = "in.mp4 (CAMM track)";
        MotionProblem problem;
        int unknown = 0;
        EXPECT_FALSE(AddCammPacket(bad.bytes.data(), bad.bytes.size(), 0.0, 7, &data, &problem, &unknown)) << bad.name;
        FinishCammTrack(unknown, &data);
        // For a track, `line` holds the packet number that was passed in.
        EXPECT_EQ(problem.line, 7);
        EXPECT_NE(problem.reason.find(bad.reason), std::string::npos) << bad.name << ": " << problem.reason;
        // rfind from position 0 can match only at the start, so this checks the message's prefix:
        // a track's problem is shown by packet, not in the "name:line:" form of a log.
        EXPECT_EQ(ShowProblem(data, problem).rfind("in.mp4 (CAMM track), packet 7: ", 0), 0u);
    }
}

}  // namespace
}  // namespace nuvrel::motion
