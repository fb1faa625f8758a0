// The nuvrel tool's library-free parts: option scanning and value forms, the stereo size rules,
// the joined output layouts, whole-frame reads and writes on pipes and full devices, the NV21
// colour conversion, PNG files and the progress figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "frame_layout.h"
#include "frame_stream.h"
#include "picture.h"
#include "progress.h"

namespace nuvrel::tool {
namespace {

const std::vector<OptionSpec> kOptions = {{"size", true}, {"layout", true}, {"progress", false}};

struct ScanCase {
    std::vector<std::string> args;
    bool ok;
    std::string size;              // value of --size when ok, "" when absent
    bool progress;                 // --progress present
    std::vector<std::string> positionals;
    std::string error;             // part of the message when not ok
};

TEST(ArgumentsTest, ScansOptionsAndPositionals) {
    const std::vector<ScanCase> cases = {
        {{"--size", "8x2", "a", "b"}, true, "8x2", false, {"a", "b"}, ""},
        {{"a", "--size=8x2", "b"}, true, "8x2", false, {"a", "b"}, ""},
        {{"--progress", "-", "-"}, true, "", true, {"-", "-"}, ""},
        {{"--", "--size", "x"}, true, "", false, {"--size", "x"}, ""},
        {{"--size="}, true, "", false, {}, ""},
        {{"--bogus"}, false, "", false, {}, "unknown option '--bogus'"},
        {{"-s"}, false, "", false, {}, "unknown option '-s'"},
        {{"--size"}, false, "", false, {}, "option '--size' needs a value"},
        {{"--size", "1x1", "--size", "2x2"}, false, "", false, {}, "given twice"},
        {{"--progress=yes"}, false, "", false, {}, "takes no value"},
    };
    for (const ScanCase& c : cases) {
        Arguments arguments;
        std::string error;
        const bool ok = ScanArguments(c.args, kOptions, &arguments, &error);
        ASSERT_EQ(ok, c.ok) << c.args.front();
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(arguments.Has("size") ? arguments.Value("size") : "", c.size);
        EXPECT_EQ(arguments.Has("progress"), c.progress);
        EXPECT_EQ(arguments.positionals, c.positionals);
    }
}

TEST(ArgumentsTest, ParsesSizes) {
    struct Case {
        const char* text;
        bool ok;
        int width;
        int height;
    };
    const Case cases[] = {
        {"2560x960", true, 2560, 960}, {"4x2", true, 4, 2},       {"65536x1", true, 65536, 1},
        {"65537x2", false, 0, 0},      {"2560", false, 0, 0},     {"2560x", false, 0, 0},
        {"x960", false, 0, 0},         {"-4x2", false, 0, 0},     {"+4x2", false, 0, 0},
        {"4x 2", false, 0, 0},         {"4X2", false, 0, 0},      {"0x2", false, 0, 0},
        {"4x2x2", false, 0, 0},        {"99999999999999999999x2", false, 0, 0},
    };
    for (const Case& c : cases) {
        int width = 0;
        int height = 0;
        EXPECT_EQ(ParseSize(c.text, &width, &height), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(width, c.width) << c.text;
            EXPECT_EQ(height, c.height) << c.text;
        }
    }
}

TEST(ArgumentsTest, ParsesCountsWithinBounds) {
    long long value = -1;
    EXPECT_TRUE(ParseCount("0", 0, 10, &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ParseCount("10", 0, 10, &value));
    EXPECT_EQ(value, 10);
    EXPECT_FALSE(ParseCount("11", 0, 10, &value));
    EXPECT_FALSE(ParseCount("0", 1, 10, &value));
    EXPECT_FALSE(ParseCount("", 0, 10, &value));
    EXPECT_FALSE(ParseCount("1e3", 0, 10000, &value));
    EXPECT_FALSE(ParseCount(" 1", 0, 10, &value));
}

TEST(FrameLayoutTest, AcceptsOnlyStereoNv21Sizes) {
    struct Case {
        int width;
        int height;
        const char* problem;  // part of the reason, "" when accepted
    };
    const Case cases[] = {
        {2560, 960, ""},       {4, 2, ""},                {1284, 962, ""},
        {2, 2, "too small"},   {4, 1, "too small"},       {2562, 960, "multiple of 4"},
        {2561, 960, "multiple of 4"}, {2560, 961, "odd height"}, {65536, 65536, "too large"},
    };
    for (const Case& c : cases) {
        const std::string problem = StereoSizeProblem(c.width, c.height);
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "") << c.width << "x" << c.height;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(FrameLayoutTest, SizesInputFramesFromStrideAndChromaRow) {
    StereoGeometry geometry{8, 4, 8, 4};
    EXPECT_EQ(InputLayoutProblem(geometry), "");
    EXPECT_EQ(geometry.InputFrameBytes(), 48u);
    EXPECT_EQ(geometry.EyeBytes(), 24u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kSideBySide), 48u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kTopBottom), 48u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kSeparate), 24u);

    geometry = StereoGeometry{8, 4, 16, 6};  // 8 bytes of padding per row, 2 unused rows
    EXPECT_EQ(InputLayoutProblem(geometry), "");
    EXPECT_EQ(geometry.InputFrameBytes(), 16u * 8);

    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 7, 4}).find("stride"), std::string::npos);
    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 8, 3}).find("chroma row"), std::string::npos);
}

TEST(FrameLayoutTest, ParsesLayoutNames) {
    Layout layout = Layout::kSeparate;
    EXPECT_TRUE(ParseLayout("sbs", &layout));
    EXPECT_EQ(layout, Layout::kSideBySide);
    EXPECT_TRUE(ParseLayout("tb", &layout));
    EXPECT_EQ(layout, Layout::kTopBottom);
    EXPECT_TRUE(ParseLayout("separate", &layout));
    EXPECT_EQ(layout, Layout::kSeparate);
    EXPECT_FALSE(ParseLayout("SBS", &layout));
    EXPECT_FALSE(ParseLayout("", &layout));
}

// Two 4 x 2 eyes: luma bytes 'a'.. / 'A'.., one chroma row "vuvu" / "VUVU".
TEST(FrameLayoutTest, JoinsEyesSideBySideRowByRow) {
    const std::string left = "abcdefgh" "vuvu";
    const std::string right = "ABCDEFGH" "VUVU";
    std::vector<std::uint8_t> out(24);
    JoinEyes(reinterpret_cast<const std::uint8_t*>(left.data()), reinterpret_cast<const std::uint8_t*>(right.data()),
             4, 2, Layout::kSideBySide, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdABCD" "efghEFGH" "vuvuVUVU");
}

TEST(FrameLayoutTest, JoinsEyesTopAndBottomAsOneTallImage) {
    const std::string left = "abcdefgh" "vuvu";
    const std::string right = "ABCDEFGH" "VUVU";
    std::vector<std::uint8_t> out(24);
    JoinEyes(reinterpret_cast<const std::uint8_t*>(left.data()), reinterpret_cast<const std::uint8_t*>(right.data()),
             4, 2, Layout::kTopBottom, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghABCDEFGH" "vuvuVUVU");
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void CloseWrite() {
        ::close(write);
        write = -1;
    }
    void CloseRead() {
        ::close(read);
        read = -1;
    }
};

TEST(FrameStreamTest, ReadsWholeFramesThenTheEnd) {
    Pipe pipe;
    const std::string data = "0123456789ab";
    ASSERT_EQ(WriteFrame(pipe.write, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
    pipe.CloseWrite();
    std::uint8_t frame[6];
    ReadResult result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kFrame);
    EXPECT_EQ(std::string(frame, frame + 6), "012345");
    result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kFrame);
    EXPECT_EQ(std::string(frame, frame + 6), "6789ab");
    result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kEnd);
    EXPECT_EQ(result.bytes, 0u);
}

TEST(FrameStreamTest, ReportsAFrameCutShort) {
    Pipe pipe;
    const std::string data = "01234567";
    ASSERT_EQ(WriteFrame(pipe.write, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
    pipe.CloseWrite();
    std::uint8_t frame[6];
    EXPECT_EQ(ReadFrame(pipe.read, frame, sizeof frame).status, ReadStatus::kFrame);
    const ReadResult result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kShort);
    EXPECT_EQ(result.bytes, 2u);
}

TEST(FrameStreamTest, AssemblesAFrameFromManySmallWrites) {
    Pipe pipe;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 1000; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            if (::write(pipe.write, &byte, 1) != 1) ::_exit(1);
        }
        ::_exit(0);
    }
    pipe.CloseWrite();
    std::vector<std::uint8_t> frame(1000);
    EXPECT_EQ(ReadFrame(pipe.read, frame.data(), frame.size()).status, ReadStatus::kFrame);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(frame[i], static_cast<std::uint8_t>(i));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(FrameStreamTest, WriteToAFullDeviceFails) {
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    std::vector<std::uint8_t> frame(4096, 7);
    EXPECT_EQ(WriteFrame(fd, frame.data(), frame.size()), ENOSPC);
    ::close(fd);
}

TEST(FrameStreamTest, WriteToAClosedPipeFails) {
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.CloseRead();
    std::vector<std::uint8_t> frame(4096, 7);
    EXPECT_EQ(WriteFrame(pipe.write, frame.data(), frame.size()), EPIPE);
}

TEST(FrameStreamTest, OpeningAMissingInputSaysWhy) {
    FrameFile file;
    std::string error;
    EXPECT_FALSE(file.OpenInput("/nonexistent/frames.nv21", &error));
    EXPECT_NE(error.find("/nonexistent/frames.nv21"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos);
}

TEST(FrameStreamTest, CountsFramesOfARegularFileRoundingUp) {
    char path[] = "/tmp/nuvrel_frames_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> bytes(25, 1);
    ASSERT_EQ(WriteFrame(fd, bytes.data(), bytes.size()), 0);
    ::close(fd);
    FrameFile file;
    std::string error;
    ASSERT_TRUE(file.OpenInput(path, &error));
    EXPECT_EQ(file.FramesInFile(5), 5);
    EXPECT_EQ(file.FramesInFile(10), 3);  // two whole frames and a part
    ::unlink(path);
}

// Hand-worked BT.601 video-range colours: black, white, grey, red, green, blue.
TEST(PictureTest, ConvertsNv21VideoRangeToRgb) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint8_t r, g, b;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},      {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 255, 0, 0},     {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255},
    };
    for (const Case& c : cases) {
        // A 2 x 2 image: four luma bytes, then V then U.
        const std::uint8_t nv21[6] = {c.y, c.y, c.y, c.y, c.v, c.u};
        std::vector<std::uint8_t> rgb;
        Nv21ToRgb(nv21, 2, 2, &rgb);
        ASSERT_EQ(rgb.size(), 12u);
        for (int pixel = 0; pixel < 4; ++pixel) {
            EXPECT_NEAR(rgb[3 * pixel + 0], c.r, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_NEAR(rgb[3 * pixel + 1], c.g, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_NEAR(rgb[3 * pixel + 2], c.b, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        }
    }
}

TEST(PictureTest, EachChromaPairColoursItsTwoByTwoBlock) {
    // 4 x 2: left block red, right block blue.
    const std::uint8_t nv21[12] = {81, 81, 41, 41, 81, 81, 41, 41, 240, 90, 110, 240};
    std::vector<std::uint8_t> rgb;
    Nv21ToRgb(nv21, 4, 2, &rgb);
    EXPECT_GT(rgb[0], 250);  // (0, 0) red
    EXPECT_LT(rgb[2], 5);
    EXPECT_LT(rgb[3 * 2 + 0], 5);  // (2, 0) blue
    EXPECT_GT(rgb[3 * 2 + 2], 250);
    EXPECT_GT(rgb[3 * 5 + 0], 250);  // (1, 1) red
}

TEST(PictureTest, WritesAPngThatReadsBack) {
    const int width = 6;
    const int height = 4;
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::string path = ::testing::TempDir() + "nuvrel_picture_test.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, rgb.data(), width, height, &error)) << error;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(width));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(height));
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgb);
    std::remove(path.c_str());
}

TEST(PictureTest, UnwritablePngPathsFailWithTheReason) {
    const std::uint8_t rgb[12] = {};
    std::string error;
    EXPECT_FALSE(WritePng("/nonexistent/dir/p.png", rgb, 2, 2, &error));
    EXPECT_NE(error.find("/nonexistent/dir/p.png"), std::string::npos);
    std::vector<std::uint8_t> big(3 * 512 * 512, 9);
    error.clear();
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(WritePng("/dev/full", big.data(), 512, 512, &error));
        EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    }
}

TEST(ProgressTest, FormatsFramesRateAndTotal) {
    EXPECT_EQ(FormatProgress(120, 300, 2.0), "120/300 frames, 60.0 fps");
    EXPECT_EQ(FormatProgress(7, 0, 2.0), "7 frames, 3.5 fps");
    EXPECT_EQ(FormatProgress(0, 0, 0.0), "0 frames, 0.0 fps");
}

}  // namespace
}  // namespace nuvrel::tool
