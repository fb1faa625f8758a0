// Bad input at each entry point gets its decided result and changes nothing else.
//
//   - calibration files that are garbage, hold a 1 MB line, NUL bytes, CRLF line ends, a missing
//     section or numbers beyond any range: the parser's verdict, and set-up's -1 with no pointer
//     set, no table or image allocated and no log line;
//   - set-up geometries the frame pipeline cannot serve (an eye narrower or lower than 2, odd, or
//     with byte counts beyond 32 bits): -1 before anything is allocated;
//   - frames with a rejected argument (null buffers, sizes of 0 or less, a stride shorter than the
//     two halves, chroma rows that overlap the luma rows, and on the remap path any geometry
//     other than set-up's): -1, and neither destination, staging image nor per-frame variable
//     changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "support/guarded_buffer.h"
#include "support/log_capture.h"

namespace {

using nuvrel::test::GuardedBuffer;

const std::string kExamplePath = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";

std::string Example() {
    std::ifstream file(kExamplePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A calibration file of this test's own, removed at the end of the case.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& contents)
        : path_(::testing::TempDir() + "nuvrel-bad-input-" + std::to_string(::getpid()) + ".txt") {
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

struct Pointers {
    int *lx, *ly, *rx, *ry;
    unsigned char *il, *ir;
    bool operator==(const Pointers& o) const {
        return lx == o.lx && ly == o.ly && rx == o.rx && ry == o.ry && il == o.il && ir == o.ir;
    }
};

Pointers Current() { return Pointers{lmap_yx, lmap_yy, rmap_yx, rmap_yy, img_l, img_r}; }
const Pointers kNone{};

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        nuvrel_deinit();
        nuvrel::test::ClearLog();
    }
    void TearDown() override {
        nuvrel_deinit();
        width = height = 0;
    }
};

// ---- Calibration files ---------------------------------------------------------------------

struct FileCase {
    const char* name;
    std::string contents;
    int parse;  // CalibrationResultParser::Parse's result
};

std::vector<FileCase> FileCases() {
    const std::string example = Example();
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string megabyte(1 << 20, '7');
    const std::string longNote = std::string(1 << 20, 'n');
    return {
        {"binary garbage", garbage, 0},
        {"binary garbage after a good [Left]", example.substr(0, example.find("[Right]")) + garbage, 0},
        {"empty file", "", 0},
        {"a 1 MB first line", megabyte + "\n" + example, 0},
        // A first token longer than any key is no key: its line is ignored like a note.
        {"a 1 MB note inside [Left]", Replaced(example, "size_y: 480\n", "size_y: 480\n" + longNote + "\n"), 1},
        {"a 1 MB focal length, which reads as infinity", Replaced(example, "focal_length: 250", "focal_length: " + megabyte),
         1},
        {"a 1 MB principal point", Replaced(example, "[320, 240]", "[" + megabyte + ", " + megabyte + "]"), 1},
        {"a 1 MB line of blanks inside [Left]", Replaced(example, "size_y: 480\n", "size_y: 480\n" + std::string(1 << 20, ' ') + "\n"), 0},
        {"a NUL byte ending a value", Replaced(example, "focal_length: 250", std::string("focal_length: 25\0" "9", 18)), 1},
        {"a NUL byte before a key", Replaced(example, "size_y: 480", std::string("\0size_y: 480", 12)), 0},
        {"a NUL byte in a header", Replaced(example, "[IMU]", std::string("[IM\0]", 5)), 0},
        {"NUL bytes only", std::string(64, '\0'), 0},
        {"CRLF line ends", [&] {
             std::string crlf;
             for (char c : example) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(), 0},
        {"one CRLF on a key line", Replaced(example, "focal_length: 250\n", "focal_length: 250\r\n"), 1},
        {"missing [IMU]", example.substr(0, example.find("\n[IMU]")), 0},
        {"missing [Right]", Replaced(example, example.substr(example.find("[Right]"), example.find("[IMU]") - example.find("[Right]")), ""), 0},
        {"missing [Left]", example.substr(example.find("[Right]")), 0},
        {"size beyond 32 bits", Replaced(example, "size_x: 640", "size_x: 99999999999999999999"), 0},
        {"size of INT_MIN", Replaced(example, "size_y: 480", "size_y: -2147483648"), 0},
        {"focal length 1e999 (infinity)", Replaced(example, "focal_length: 250", "focal_length: 1e999"), 1},
        {"focal length nan", Replaced(example, "focal_length: 250", "focal_length: nan"), 0},
        {"focal length -inf", Replaced(example, "focal_length: 250", "focal_length: -inf"), 0},
        {"distortion of 1e308", Replaced(example, "[0.1, -0.02, 0.03]", "[1e308, -1e308, 1e308]"), 1},
    };
}

TEST_F(BadInput, CalibrationFilesGetTheirVerdictAndSetUpChangesNothing) {
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        const ScratchFile file(c.contents);
        int size[2];
        double left[15], right[15], imu[3], offset;
        EXPECT_EQ(CalibrationResultParser::Parse(file.path(), size, left, right, imu, &offset), c.parse);

        nuvrel_deinit();
        nuvrel::test::ClearLog();
        const int result = nuvrel_init_mapping(file.path(), 128, 32);
        if (c.parse == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(Current() == kNone);
            EXPECT_TRUE(nuvrel::test::CapturedLog().empty());
        } else {
            // An accepted file, however odd its values, sets up tables that stay in range.
            ASSERT_EQ(result, 0);
            for (const int* table : {lmap_yx, rmap_yx}) {
                for (int e = 0; e < 64 * 32; ++e) ASSERT_TRUE(table[e] >= 0 && table[e] <= 62 * 1024) << e;
            }
            for (const int* table : {lmap_yy, rmap_yy}) {
                for (int e = 0; e < 64 * 32; ++e) ASSERT_TRUE(table[e] >= 0 && table[e] <= 30 * 1024) << e;
            }
        }
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 32);
    }
}

TEST_F(BadInput, MissingCalibrationFileChangesNoPointer) {
    EXPECT_EQ(nuvrel_init_mapping("/nonexistent/nuvrel/calibration.txt", 128, 32), -1);
    EXPECT_TRUE(Current() == kNone);
    EXPECT_TRUE(nuvrel::test::CapturedLog().empty());
}

// ---- Set-up geometries ---------------------------------------------------------------------

TEST_F(BadInput, SetUpGeometries) {
    struct Case {
        int frameWidth, frameHeight;
        int result;
        const char* why;
    };
    const Case cases[] = {
        {-128, 32, -1, "negative width"},
        {128, -32, -1, "negative height"},
        {INT_MIN, INT_MIN, -1, "most negative sizes"},
        {0, 32, -1, "zero width"},
        {128, 0, -1, "zero height"},
        {2, 32, -1, "eye width 1"},
        {3, 32, -1, "eye width 1, odd frame width"},
        {128, 1, -1, "height 1"},
        {6, 32, -1, "odd eye width 3"},
        {7, 32, -1, "eye width 3 from an odd frame width"},
        {130, 32, -1, "odd eye width 65"},
        {128, 31, -1, "odd height"},
        {128, 33, -1, "odd height"},
        {65536, 16384, -1, "32768 x 16384 eye: a table of 2^31 bytes"},
        {1 << 30, 4, -1, "table bytes beyond 32 bits"},
        {4, 1 << 30, -1, "table bytes beyond 32 bits"},
        {INT_MAX, INT_MAX, -1, "largest sizes"},
        {4, 2, 0, "smallest: a 2 x 2 eye"},
        {4, 6, 0, "2 x 6 eye"},
        {9, 8, 0, "odd frame width halves to an even eye (4)"},
        {128, 32, 0, "64 x 32 eye"},
        {130, 10, -1, "eye width 65 again, after successes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameWidth) + " x " + std::to_string(c.frameHeight) + ": " + c.why);
        // From the empty state and from a good set-up: a refused geometry leaves nothing behind in
        // either, and the earlier tables (for another geometry) do not survive it.
        for (const bool fromSetUp : {false, true}) {
            nuvrel_deinit();
            if (fromSetUp) ASSERT_EQ(nuvrel_init_mapping(kExamplePath.c_str(), 16, 8), 0);
            nuvrel::test::ClearLog();
            EXPECT_EQ(nuvrel_init_mapping(kExamplePath.c_str(), c.frameWidth, c.frameHeight), c.result);
            EXPECT_EQ(width, c.frameWidth / 2);
            EXPECT_EQ(height, c.frameHeight);
            if (c.result == -1) {
                EXPECT_TRUE(Current() == kNone);
                EXPECT_TRUE(nuvrel::test::CapturedLog().empty());
            } else {
                EXPECT_TRUE(lmap_yx && lmap_yy && rmap_yx && rmap_yy && img_l && img_r);
                EXPECT_EQ(nuvrel::test::CapturedLog().size(), 2u);
            }
        }
    }
}

// ---- Frames --------------------------------------------------------------------------------

constexpr int kEyeWidth = 64;
constexpr int kEyeHeight = 32;
constexpr int kFrameWidth = 2 * kEyeWidth;
constexpr std::size_t kEyeBytes = static_cast<std::size_t>(kEyeWidth) * kEyeHeight * 3 / 2;

struct FrameArguments {
    bool nullFrame = false, nullLeft = false, nullRight = false;
    int frameWidth = kFrameWidth;
    int frameHeight = kEyeHeight;
    int rowStride = kFrameWidth;
    int chromaRowOffset = kEyeHeight;
};

struct FrameCase {
    const char* name;
    FrameArguments arguments;
    bool remapPathOnly;  // refused only when tables are present (a geometry other than set-up's)
};

FrameArguments With(void (*change)(FrameArguments&)) {
    FrameArguments a;
    change(a);
    return a;
}

const FrameCase kFrameCases[] = {
    {"null frame", With([](FrameArguments& a) { a.nullFrame = true; }), false},
    {"null left destination", With([](FrameArguments& a) { a.nullLeft = true; }), false},
    {"null right destination", With([](FrameArguments& a) { a.nullRight = true; }), false},
    {"frame width 0", With([](FrameArguments& a) { a.frameWidth = 0; }), false},
    {"frame width -128", With([](FrameArguments& a) { a.frameWidth = -128; }), false},
    {"frame width INT_MIN", With([](FrameArguments& a) { a.frameWidth = INT_MIN; }), false},
    {"frame height 0", With([](FrameArguments& a) { a.frameHeight = 0; }), false},
    {"frame height -32", With([](FrameArguments& a) { a.frameHeight = -32; }), false},
    {"stride one short of the halves", With([](FrameArguments& a) { a.rowStride = kFrameWidth - 1; }), false},
    {"stride 0", With([](FrameArguments& a) { a.rowStride = 0; }), false},
    {"stride -128", With([](FrameArguments& a) { a.rowStride = -kFrameWidth; }), false},
    {"chroma rows start inside the luma rows", With([](FrameArguments& a) { a.chromaRowOffset = kEyeHeight - 1; }),
     false},
    {"chroma row offset 0", With([](FrameArguments& a) { a.chromaRowOffset = 0; }), false},
    {"chroma row offset -1", With([](FrameArguments& a) { a.chromaRowOffset = -1; }), false},
    {"wider than set-up's",
     With([](FrameArguments& a) {
         a.frameWidth = kFrameWidth + 2;
         a.rowStride = kFrameWidth + 2;
     }),
     true},
    {"narrower than set-up's", With([](FrameArguments& a) { a.frameWidth = kFrameWidth - 2; }), true},
    {"higher than set-up's",
     With([](FrameArguments& a) {
         a.frameHeight = kEyeHeight + 2;
         a.chromaRowOffset = kEyeHeight + 2;
     }),
     true},
    {"lower than set-up's", With([](FrameArguments& a) { a.frameHeight = kEyeHeight - 2; }), true},
};

// A frame large enough for every case's layout, so that a check that failed to refuse would still
// not fault here but show up as a changed destination.
std::vector<std::uint8_t> BigFrame() {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth + 2) * (kEyeHeight + 2) * 2);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return frame;
}

int RunFrame(const FrameArguments& a, std::vector<std::uint8_t>& frame, GuardedBuffer& left, GuardedBuffer& right) {
    return nuvrel_main(a.nullFrame ? nullptr : frame.data(), a.frameWidth, a.frameHeight, a.rowStride,
                       a.chromaRowOffset, a.nullLeft ? nullptr : left.data(), a.nullRight ? nullptr : right.data());
}

struct FrameState {
    unsigned char *srcL, *srcR, *dstL, *dstR;
    int *xL, *yL, *xR, *yR;
    int index[4];
    std::vector<std::uint8_t> stagingL, stagingR;
    static FrameState Now() {
        FrameState s{gSrc_L, gSrc_R, gDst_L, gDst_R, gMapxx_L, gMapyy_L, gMapxx_R, gMapyy_R, {}, {}, {}};
        std::memcpy(s.index, thread_index, sizeof s.index);
        if (img_l != nullptr) s.stagingL.assign(img_l, img_l + kEyeBytes);
        if (img_r != nullptr) s.stagingR.assign(img_r, img_r + kEyeBytes);
        return s;
    }
    bool operator==(const FrameState& o) const {
        return srcL == o.srcL && srcR == o.srcR && dstL == o.dstL && dstR == o.dstR && xL == o.xL && yL == o.yL &&
               xR == o.xR && yR == o.yR && std::memcmp(index, o.index, sizeof index) == 0 &&
               stagingL == o.stagingL && stagingR == o.stagingR;
    }
};

void ExpectEveryCaseRefused(bool tablesPresent) {
    std::vector<std::uint8_t> frame = BigFrame();
    for (const FrameCase& c : kFrameCases) {
        // Without tables there is no set-up geometry to differ from: the frame passes through
        // into buffers that the host sizes for it.
        if (c.remapPathOnly && !tablesPresent) continue;
        SCOPED_TRACE(c.name);
        GuardedBuffer left(kEyeBytes, 0x11), right(kEyeBytes, 0x22);
        const FrameState before = FrameState::Now();
        EXPECT_EQ(RunFrame(c.arguments, frame, left, right), -1);
        EXPECT_TRUE(FrameState::Now() == before);
        EXPECT_EQ(std::vector<std::uint8_t>(left.data(), left.data() + kEyeBytes),
                  std::vector<std::uint8_t>(kEyeBytes, 0x11));
        EXPECT_EQ(std::vector<std::uint8_t>(right.data(), right.data() + kEyeBytes),
                  std::vector<std::uint8_t>(kEyeBytes, 0x22));
        EXPECT_TRUE(left.GuardsIntact() && right.GuardsIntact());
    }
    // And a frame with none of these faults is served, so the refusals above are the checks'.
    GuardedBuffer left(kEyeBytes), right(kEyeBytes);
    EXPECT_EQ(RunFrame(FrameArguments{}, frame, left, right), 0);
}

TEST_F(BadInput, FramesWithRejectedArgumentsOnTheRemapPath) {
    ASSERT_EQ(nuvrel_init_mapping(kExamplePath.c_str(), kFrameWidth, kEyeHeight), 0);
    ExpectEveryCaseRefused(true);
}

TEST_F(BadInput, FramesWithRejectedArgumentsOnThePassThroughPath) {
    ExpectEveryCaseRefused(false);
}

TEST_F(BadInput, OddFrameWidthIsServedByItsHalf) {
    // 129 / 2 = 64: the last byte of each row belongs to neither eye and is not read.
    ASSERT_EQ(nuvrel_init_mapping(kExamplePath.c_str(), kFrameWidth, kEyeHeight), 0);
    std::vector<std::uint8_t> frame = BigFrame();
    GuardedBuffer left(kEyeBytes), right(kEyeBytes);
    FrameArguments a;
    a.frameWidth = kFrameWidth + 1;
    a.rowStride = kFrameWidth + 1;
    EXPECT_EQ(RunFrame(a, frame, left, right), 0);
}

}  // namespace
