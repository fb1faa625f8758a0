// The per-eye camera records: nuvrel_read_param on tests/data/example.txt
// (calibrated 640 x 480; left f 250, c (320, 240); right f 252, c (322, 238)) at several eye
// image sizes, and records left as they were when the file is rejected.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "nuvrel.h"

namespace {

std::string DataPath(const std::string& name) {
    return std::string(NUVREL_TEST_DATA_DIR) + "/" + name;
}

// Holding all four records in one object lets a single memset or memcmp cover everything a call
// may write.
struct Records {
    CameraModel leftModel;
    CameraDistort leftDistort;
    CameraModel rightModel;
    CameraDistort rightDistort;
};

// The result is passed through unchanged: the tests expect 0 for an accepted file and -1 for a
// rejected one.
int ReadParam(const std::string& path, Records& r, int imageWidth, int imageHeight) {
    return nuvrel_read_param(path.c_str(), r.leftModel, r.leftDistort, r.rightModel, r.rightDistort, imageWidth,
                             imageHeight);
}

// The fill reaches padding as well as fields, because callers later compare whole records with
// memcmp. It relies on Records staying plain data; a member that owns memory would be corrupted.
Records Filled(unsigned char byte) {
    Records r;
    std::memset(&r, byte, sizeof r);
    return r;
}

// One focal figure per eye is enough because fx and fy are both checked against it.
struct Figures {
    int imageWidth;
    int imageHeight;
    double leftF, leftCx, leftCy;
    double rightF, rightCx, rightCy;
};

// Every figure is exact in double: f = H * v0 / 480, cx = W * v1 / 640, cy = H * v2 / 480.
TEST(CameraRecords, ScaledToTheEyeImage) {
    // For the left eye at 1280 x 960, f = 960 * 250 / 480 = 500, cx = 1280 * 320 / 640 = 640 and
    // cy = 960 * 240 / 480 = 480.
    const Figures cases[] = {
        {640, 480, 250, 320, 240, 252, 322, 238},
        {1280, 960, 500, 640, 480, 504, 644, 476},
        {1280, 480, 250, 640, 240, 252, 644, 238},  // fx follows the vertical ratio, not W / X
    };
    for (const Figures& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageWidth) + "x" + std::to_string(c.imageHeight));
        // The records start as a 0x5A pattern, so a field the call fails to write does not pass as
        // a plausible zero.
        Records r = Filled(0x5A);
        ASSERT_EQ(ReadParam(DataPath("example.txt"), r, c.imageWidth, c.imageHeight), 0);
        EXPECT_EQ(r.leftModel.fx, c.leftF);
        EXPECT_EQ(r.leftModel.fy, c.leftF);
        EXPECT_EQ(r.leftModel.cx, c.leftCx);
        EXPECT_EQ(r.leftModel.cy, c.leftCy);
        EXPECT_EQ(r.rightModel.fx, c.rightF);
        EXPECT_EQ(r.rightModel.fy, c.rightF);
        EXPECT_EQ(r.rightModel.cx, c.rightCx);
        EXPECT_EQ(r.rightModel.cy, c.rightCy);
        for (const CameraModel* m : {&r.leftModel, &r.rightModel}) {
            EXPECT_EQ(m->size_x, 640);  // calibrated size, unscaled
            EXPECT_EQ(m->size_y, 480);
        }
    }
}

TEST(CameraRecords, DistortionAndOrientationCopied) {
    Records r = Filled(0x5A);
    ASSERT_EQ(ReadParam(DataPath("example.txt"), r, 640, 480), 0);
    // These comparisons have no tolerance: each parsed number must be the same double as the
    // literal here.
    EXPECT_EQ(r.leftDistort.k1, 0.1);
    EXPECT_EQ(r.leftDistort.k2, -0.02);
    EXPECT_EQ(r.leftDistort.k3, 0.03);
    EXPECT_EQ(r.leftDistort.p1, 0.01);
    EXPECT_EQ(r.leftDistort.p2, -0.02);
    EXPECT_EQ(r.leftDistort.orientation[0], 0.01);
    EXPECT_EQ(r.leftDistort.orientation[1], -0.02);
    EXPECT_EQ(r.leftDistort.orientation[2], 0.03);
    EXPECT_EQ(r.rightDistort.orientation[0], 0.02);
    EXPECT_EQ(r.rightDistort.orientation[1], 0.01);
    EXPECT_EQ(r.rightDistort.orientation[2], -0.03);
}

// Pixel aspect ratio and position have no field; [Right] before [Left] changes nothing either.
TEST(CameraRecords, IgnoredValuesAndSectionOrderChangeNoField) {
    // Binary mode here and on writing keeps line endings as they are, so the two files differ only
    // by the replacements below.
    std::ifstream file(DataPath("example.txt"), std::ios::binary);
    std::ostringstream example;
    example << file.rdbuf();
    std::string text = example.str();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"pixel_aspect_ratio: 1", "pixel_aspect_ratio: 2"},
                                   {"position: [0, 0, 0]", "position: [1, 2, 3]"},
                                   {"position: [0.06, 0, 0]", "position: [-5, 7, 9]"}}) {
        // Only the first match is changed. If the example no longer contains the text, find
        // returns npos and replace throws, so the test cannot pass without its edits.
        text.replace(text.find(from), from.size(), to);
    }
    const std::string path = testing::TempDir() + "camera_records_test_ignored.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    // All three start from the same byte, so bytes that no call writes compare equal below.
    Records expected = Filled(0);
    Records changed = Filled(0);
    Records rightFirst = Filled(0);
    ASSERT_EQ(ReadParam(DataPath("example.txt"), expected, 1280, 960), 0);
    ASSERT_EQ(ReadParam(path, changed, 1280, 960), 0);
    ASSERT_EQ(ReadParam(DataPath("example_right_first.txt"), rightFirst, 1280, 960), 0);
    EXPECT_EQ(std::memcmp(&expected, &changed, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&expected, &rightFirst, sizeof expected), 0);
    std::remove(path.c_str());
}

TEST(CameraRecords, RejectedFileLeavesEarlierRecords) {
    Records r = Filled(0);
    // The first load uses 1280 x 960 and the rejected calls 640 x 480, so even a partial write of
    // good values would show: left fx would drop from 500 to 250.
    ASSERT_EQ(ReadParam(DataPath("example.txt"), r, 1280, 960), 0);
    const Records earlier = r;
    // The same records go through all four calls without a reset, so they must survive every
    // rejection in turn.
    for (const char* name : {"bad_no_imu.txt", "bad_right_size.txt", "bad_crlf.txt", "no_such_file.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadParam(DataPath(name), r, 640, 480), -1);
        EXPECT_EQ(std::memcmp(&r, &earlier, sizeof r), 0);
    }
    // Records that were never loaded must keep their pattern too, which rules out clearing them on
    // failure.
    Records untouched = Filled(0x5A);
    const Records before = untouched;
    EXPECT_EQ(ReadParam(DataPath("bad_two_empty_lines.txt"), untouched, 640, 480), -1);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof untouched), 0);
}

}  // namespace
