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
#include "frame_pipeline.h"
#include "frame_stream.h"
#include "picture.h"
#include "progress.h"
#include "raw_source.h"
#include "video.h"

namespace nuvrel::tool {
namespace {

// The second field says whether an option takes a value, the third gives its one-letter form. The
// help entry names no letter, yet the tests below expect "-h" to reach it, so that letter does not
// come from this table.
const std::vector<OptionSpec> kOptions = {
    {"size", true}, {"layout", true}, {"progress", false}, {"overwrite", false, 'y'}, {"help", false}};

// An empty size stands both for an option that is absent and for one written "--size=", because
// the check below turns absence into the same text. The other expectations are compared only in
// rows where ok is true, error only where it is false.
struct ScanCase {
    std::vector<std::string> args;
    bool ok;
    std::string size;              // value of --size when ok, "" when absent
    bool progress;                 // --progress present
    std::vector<std::string> positionals;
    std::string error;             // part of the message when not ok
};

TEST(ArgumentsTest, ScansOptionsAndPositionals) {
    // A lone "-" is a positional, and everything after "--" is too, even "--size". A letter and
    // its long form count as one option, so "-y --overwrite" is a repeat. Letters cannot be
    // bundled: "-yh" is refused as a whole.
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
        {{"-y", "-h", "a"}, true, "", false, {"a"}, ""},
        {{"-y", "--overwrite"}, false, "", false, {}, "option '--overwrite' is given twice"},
        {{"-h", "--help"}, false, "", false, {}, "option '--help' is given twice"},
        {{"-p"}, false, "", false, {}, "unknown option '-p'"},
        {{"-yh"}, false, "", false, {}, "unknown option '-yh'"},
    };
    for (const ScanCase& c : cases) {
        Arguments arguments;
        std::string error;
        const bool ok = ScanArguments(c.args, kOptions, &arguments, &error);
        // A mismatch here ends the whole test, so later rows do not run. The message takes the
        // first argument, so each row needs at least one.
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

// "-h" is "--help" for every command that has --help, and only there.
TEST(ArgumentsTest, LetterFormsNameTheirLongOptions) {
    Arguments arguments;
    std::string error;
    ASSERT_TRUE(ScanArguments({"-y", "-h"}, kOptions, &arguments, &error)) << error;
    EXPECT_TRUE(arguments.Has("overwrite"));
    EXPECT_TRUE(arguments.Has("help"));
    EXPECT_FALSE(ScanArguments({"-h"}, {{"size", true}}, &arguments, &error));
    EXPECT_EQ(error, "unknown option '-h'");
}

TEST(ArgumentsTest, ParsesSizes) {
    struct Case {
        const char* text;
        bool ok;
        int width;
        int height;
    };
    // A side may be 65536 but not 65537, and "65536x1" shows that parsing alone does not ask for
    // even sides. The twenty-digit width is larger than 64 bits can hold and must be refused, not
    // wrapped to some small number.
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
    // The start value lies outside the tested range, so a call that reports success for "0"
    // without storing it would be caught. Both bounds are inclusive.
    long long value = -1;
    EXPECT_TRUE(ParseCount("0", 0, 10, &value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ParseCount("10", 0, 10, &value));
    EXPECT_EQ(value, 10);
    EXPECT_FALSE(ParseCount("11", 0, 10, &value));
    EXPECT_FALSE(ParseCount("0", 1, 10, &value));
    EXPECT_FALSE(ParseCount("", 0, 10, &value));
    // The upper bound is raised to 10000 here so that 1000 would be in range: the text is refused
    // for its form, not its value.
    EXPECT_FALSE(ParseCount("1e3", 0, 10000, &value));
    EXPECT_FALSE(ParseCount(" 1", 0, 10, &value));
}

TEST(FrameLayoutTest, SizesInputFramesFromStrideAndChromaRow) {
    StereoGeometry geometry{8, 4, 8, 4};
    EXPECT_EQ(InputLayoutProblem(geometry), "");
    // Input bytes are the stride times the rows down to the end of chroma: 8 x (4 + 4/2) = 48. One
    // eye is half the frame's width, 4 x 4 pixels at one and a half bytes each, which is 24. The
    // joined layouts hold two eyes, while kSeparate counts one.
    EXPECT_EQ(geometry.InputFrameBytes(), 48u);
    EXPECT_EQ(geometry.EyeBytes(), 24u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kSideBySide), 48u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kTopBottom), 48u);
    EXPECT_EQ(OutputFrameBytes(geometry, Layout::kSeparate), 24u);

    geometry = StereoGeometry{8, 4, 16, 6};  // 8 bytes of padding per row, 2 unused rows
    EXPECT_EQ(InputLayoutProblem(geometry), "");
    // Padding and unused rows count towards the input: chroma starts at row 6 and has 4/2 = 2
    // rows, so 8 rows of 16 bytes make 128.
    EXPECT_EQ(geometry.InputFrameBytes(), 16u * 8);

    // A stride of 7 cannot hold a row of 8 pixels, and chroma starting at row 3 would overlap the
    // last of the 4 luma rows.
    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 7, 4}).find("stride"), std::string::npos);
    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 8, 3}).find("chroma row"), std::string::npos);
    // A stride or chroma row so large that a frame's bytes overflow what a read or the library's
    // int offsets can hold.
    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 1 << 30, 4}).find("too large"), std::string::npos);
    // Each field fits an int by itself, but 8 bytes times 2^30 rows is already 2^33, so the limit
    // has to be checked on the product and in a type wider than 32 bits.
    EXPECT_NE(InputLayoutProblem(StereoGeometry{8, 4, 8, 1 << 30}).find("too large"), std::string::npos);
}

// Typing slips get the nearest names, as git suggests commands; names far from every known one get
// none.
TEST(ArgumentsTest, SuggestsTheNearestNames) {
    const std::vector<std::string> options = {"--calib", "--layout", "--size", "--stride", "--swap-eyes", "--quiet"};
    // The rows cover a letter dropped, doubled, swapped with its neighbour or replaced, and a
    // missing dash. "--swap" lacks five characters of "--swap-eyes" and is still matched as its
    // beginning, whereas "--si" also begins a known name but is too short to earn a suggestion.
    const struct {
        const char* written;
        const char* suggestion;
    } cases[] = {
        {"--calb", "; did you mean '--calib'?"},       {"--layuot", "; did you mean '--layout'?"},
        {"--calibb", "; did you mean '--calib'?"},     {"-calib", "; did you mean '--calib'?"},
        {"--sizee", "; did you mean '--size'?"},       {"--swap", "; did you mean '--swap-eyes'?"},
        {"--stirde", "; did you mean '--stride'?"},    {"--quite", "; did you mean '--quiet'?"},
        {"--sixe", "; did you mean '--size'?"},        {"--frobnicate", ""},
        {"--x", ""},                                   {"--si", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DidYouMean(c.written, options), c.suggestion) << c.written;
    }
    EXPECT_EQ(DidYouMean("dewrap", {"dewarp", "demo", "check"}), "; did you mean 'dewarp'?");
    EXPECT_EQ(DidYouMean("dem", {"dewarp", "demo", "check"}), "; did you mean 'demo'?");
    // Two names begin with the written text, so both are offered, in the order of the list.
    EXPECT_EQ(DidYouMean("--str", {"--size", "--stride", "--strict"}), "; did you mean '--stride' or '--strict'?");
}

// Owns both ends of a pipe, with -1 marking an end already closed. It must not be copied, since
// both copies would close the same descriptors.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // A fatal ASSERT returns from the function it is in and does not compile in a constructor,
        // so only the EXPECT form works here.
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
        // Without this the destructor would close the same number again, by which time it could
        // belong to another open file.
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
    // The same thread writes and then reads, so the data must fit in the pipe's buffer or this
    // call would block for good; twelve bytes do. A result of 0 means success, other results are
    // errno values, as the failure tests below show.
    ASSERT_EQ(WriteFrame(pipe.write, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
    // The reader sees the end only once no write end is open. Left open, the third read below
    // would wait forever.
    pipe.CloseWrite();
    std::uint8_t frame[6];
    ReadResult result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kFrame);
    EXPECT_EQ(std::string(frame, frame + 6), "012345");
    result = ReadFrame(pipe.read, frame, sizeof frame);
    EXPECT_EQ(result.status, ReadStatus::kFrame);
    EXPECT_EQ(std::string(frame, frame + 6), "6789ab");
    result = ReadFrame(pipe.read, frame, sizeof frame);
    // A clean end is one that falls on a frame boundary, with no bytes read. Once some bytes of a
    // frame have arrived, the same end of input is kShort, as the next test shows with 8 - 6 = 2
    // bytes.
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
    // A second process writes one byte at a time, so a single read may return far less than the
    // frame and ReadFrame has to keep reading until all 1000 bytes are there. The child leaves
    // through _exit, so it never runs the rest of the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 1000; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            if (::write(pipe.write, &byte, 1) != 1) ::_exit(1);
        }
        ::_exit(0);
    }
    // The parent holds its own copy of the write end after the fork. If it stayed open and the
    // child stopped early, ReadFrame would hang instead of reporting a short frame.
    pipe.CloseWrite();
    std::vector<std::uint8_t> frame(1000);
    EXPECT_EQ(ReadFrame(pipe.read, frame.data(), frame.size()).status, ReadStatus::kFrame);
    for (int i = 0; i < 1000; ++i) {
        // The cast wraps as it did in the child: byte 300 is 300 - 256 = 44.
        ASSERT_EQ(frame[i], static_cast<std::uint8_t>(i));
    }
    // The wait only reaps the child. A failed write in it has already shown up above as a frame
    // that did not arrive whole.
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(FrameStreamTest, WriteToAFullDeviceFails) {
    // On Linux this device accepts an open but fails each write with ENOSPC, which gives a full
    // disk without filling one.
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    std::vector<std::uint8_t> frame(4096, 7);
    EXPECT_EQ(WriteFrame(fd, frame.data(), frame.size()), ENOSPC);
    ::close(fd);
}

TEST(FrameStreamTest, WriteToAClosedPipeFails) {
    // By default SIGPIPE would kill the test process at the write. Ignored, the write returns
    // EPIPE instead. The setting lasts for the rest of the process.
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

// Describes a frame without padding, with chroma straight after luma, so it takes width x height x
// 3/2 bytes: 4x2 gives 4 x (2 + 1) = 12.
StereoGeometry Packed(int frameWidth, int frameHeight) {
    StereoGeometry geometry;
    geometry.frameWidth = frameWidth;
    geometry.frameHeight = frameHeight;
    geometry.rowStride = frameWidth;
    geometry.chromaRow = frameHeight;
    return geometry;
}

// A 2560x960 frame is 3686400 bytes, a 256x128 frame 49152 (75 of them make exactly one big one).
TEST(FrameLayoutTest, NamesTheSizesThatFitAFileOfTheWrongLength) {
    // The stated size needs 2560 x 1280 x 3/2 = 4915200 bytes, more than the file holds, so no
    // frame fits and every byte is left over. 1280x640 takes 1228800 bytes, and three of those
    // make 3686400, so it is listed. Larger frames come first.
    const std::string one = FrameSizeMismatch("in.nv21", 3686400, Packed(2560, 1280));
    EXPECT_NE(one.find("in.nv21 holds 3686400 bytes, not a whole number of 2560x1280 frames of 4915200 bytes "
                       "(0 frames and 3686400 bytes over)"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("Sizes that fit: 2560x960 (1 frame), 1280x640 (3 frames), 1280x480 (4 frames), "
                       "640x240 (16 frames), 256x128 (75 frames)."), std::string::npos) << one;
    // One 128x64 frame is 12288 bytes, leaving one over. A frame with even sides takes an even
    // number of bytes, so none can divide an odd length.
    const std::string none = FrameSizeMismatch("-", 12289, Packed(128, 64));
    EXPECT_NE(none.find("(1 frames and 1 bytes over)"), std::string::npos) << none;
    EXPECT_NE(none.find("No common stereo size divides it"), std::string::npos) << none;
}

// A file of a chosen length that exists as long as the object does. Its bytes follow a fixed
// pattern, so a test can tell from a frame's first byte where in the file it was read.
class TemporaryFile {
public:
    explicit TemporaryFile(std::size_t bytes) {
        char pattern[] = "/tmp/nuvrel_frames_XXXXXX";
        // mkstemp replaces the X's in place, so the pattern must be a writable array and the path
        // can be taken only after this call.
        const int fd = ::mkstemp(pattern);
        path_ = pattern;
        std::vector<std::uint8_t> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        EXPECT_EQ(WriteFrame(fd, data.data(), data.size()), 0);
        ::close(fd);
    }
    ~TemporaryFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A 4x2 frame is 12 bytes: 36 bytes are three frames, 40 are refused before any is read.
TEST(RawSourceTest, ChecksAFileAgainstTheFrameSizeWhenOpened) {
    const StereoGeometry geometry = Packed(4, 2);
    TemporaryFile whole(36);
    RawSource source;
    std::string error;
    ASSERT_TRUE(source.Open(whole.path(), geometry, &error)) << error;
    EXPECT_EQ(source.FrameCount(), 3);
    std::uint8_t frame[12];
    // Both fields start at values no frame should have, so a Read that leaves one unset is
    // noticed.
    FrameTime time{-1, -1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(source.Read(frame, &time, &error), ReadOutcome::kFrame);
        // A raw file carries no times, so frames are simply numbered from 0 and last one unit
        // each.
        EXPECT_EQ(time.timestamp, i);
        EXPECT_EQ(time.duration, 1);
        // Frame i starts at byte 12 x i of the pattern, so the three frames begin with 0, 84 and
        // 168. A read at the wrong offset would show here.
        EXPECT_EQ(frame[0], static_cast<std::uint8_t>(12 * i * 7));
    }
    EXPECT_EQ(source.Read(frame, &time, &error), ReadOutcome::kEnd);
    EXPECT_TRUE(source.Reads(whole.path()));

    TemporaryFile ragged(40);
    RawSource refused;
    EXPECT_FALSE(refused.Open(ragged.path(), geometry, &error));
    EXPECT_NE(error.find("holds 40 bytes, not a whole number of 4x2 frames of 12 bytes (3 frames and 4 bytes over)"),
              std::string::npos)
        << error;
}

// The pipeline with a scripted source and a recording sink: every frame in order with its
// timestamp, what the frames before a damaged input or a failing dewarp hold kept and finished,
// a failing sink stopping the job unfinished, the stop flag ending it whole.
class ScriptedSource : public FrameSource {
public:
    ScriptedSource(int frames, ReadOutcome ending) : frames_(frames), ending_(ending), geometry_(Packed(4, 2)) {}
    const StereoGeometry& Geometry() const override { return geometry_; }
    long long FrameCount() const override { return frames_; }
    ReadOutcome Read(std::uint8_t* frame, FrameTime* time, std::string* error) override {
        // The text is set for each kind of ending, including a plain kEnd.
        if (read_ == frames_) {
            *error = "damaged after " + std::to_string(read_);
            return ending_;
        }
        frame[0] = static_cast<std::uint8_t>(read_);
        // Timestamps start at 1000, so they cannot be mistaken for frame indices. The increment
        // comes after use: the first frame gets 1000 and read_ then stands at 1.
        time->timestamp = 1000 + read_++;
        return ReadOutcome::kFrame;
    }
    bool Reads(const std::string&) const override { return false; }
    // Public so that a test can compare frames read with frames written. It is a plain int, so
    // look at it only after RunPipeline has returned.
    int read_ = 0;

private:
    int frames_;
    ReadOutcome ending_;
    StereoGeometry geometry_;
};

class RecordingSink : public FrameSink {
public:
    explicit RecordingSink(int failAt = -1, bool failFinish = false) : failAt_(failAt), failFinish_(failFinish) {}
    bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
               std::string* error) override {
        // The size is the number of frames accepted so far, so failAt 6 stores frames 0 to 5 and
        // refuses the seventh. The default of -1 never matches.
        if (static_cast<int>(timestamps.size()) == failAt_) {
            *error = "disk full";
            return false;
        }
        // Shows that both eyes come from the same frame. It holds for first bytes below 255; at
        // 255 the right eye's byte would wrap to 0.
        EXPECT_EQ(right[0], left[0] + 1);
        firsts.push_back(left[0]);
        timestamps.push_back(time.timestamp);
        return true;
    }
    bool Finish(std::string* error) override {
        // Records that Finish was called, not that it succeeded, so it is true even when failure
        // is reported.
        finished = true;
        if (failFinish_) *error = "close failed";
        return !failFinish_;
    }
    std::vector<int> firsts;
    std::vector<std::int64_t> timestamps;
    bool finished = false;

private:
    int failAt_;
    bool failFinish_;
};

// "Dewarps" a frame into left = first byte, right = first byte + 1; fails at frame failAt.
DewarpFunction MarkingDewarp(int failAt = -1) {
    return [failAt, count = 0](const std::uint8_t* frame, const FrameTime&, std::uint8_t* left, std::uint8_t* right,
                               std::string* error) mutable {
        // The counter lives in the lambda, so each MarkingDewarp call starts again from 0. The old
        // value is compared: with failAt 5, frames 0 to 4 pass and five are written.
        if (count++ == failAt) {
            *error = "refused";
            return false;
        }
        left[0] = frame[0];
        right[0] = static_cast<std::uint8_t>(frame[0] + 1);
        return true;
    };
}

TEST(FramePipelineTest, EndsAsTheSourceTheDewarpOrTheSinkSays) {
    struct Case {
        const char* name;
        int frames;
        ReadOutcome ending;
        int dewarpFailsAt;
        int sinkFailsAt;
        bool finishFails;
        // 0 means no limit: the "complete" row has it and writes all 20 frames.
        long long limit;
        PipelineEnding expected;
        int written;
        bool finished;
        const char* error;
    };
    const Case cases[] = {
        {"complete", 20, ReadOutcome::kEnd, -1, -1, false, 0, PipelineEnding::kComplete, 20, true, ""},
        {"empty", 0, ReadOutcome::kEnd, -1, -1, false, 0, PipelineEnding::kComplete, 0, true, ""},
        {"limited", 20, ReadOutcome::kEnd, -1, -1, false, 7, PipelineEnding::kComplete, 7, true, ""},
        {"damaged", 9, ReadOutcome::kDamaged, -1, -1, false, 0, PipelineEnding::kInputEnded, 9, true, "damaged after 9"},
        {"unreadable", 3, ReadOutcome::kFailed, -1, -1, false, 0, PipelineEnding::kInputEnded, 3, true, "damaged"},
        {"dewarp refuses", 20, ReadOutcome::kEnd, 5, -1, false, 0, PipelineEnding::kInputEnded, 5, true, "refused"},
        {"sink refuses", 20, ReadOutcome::kEnd, -1, 6, false, 0, PipelineEnding::kOutputFailed, 6, false, "disk full"},
        {"finish fails", 4, ReadOutcome::kEnd, -1, -1, true, 0, PipelineEnding::kOutputFailed, 4, true, "close failed"},
    };
    for (const Case& c : cases) {
        // Source, sink and dewarp each keep a count, so every row needs new ones.
        ScriptedSource source(c.frames, c.ending);
        RecordingSink sink(c.sinkFailsAt, c.finishFails);
        PipelineOptions options;
        options.frameLimit = c.limit;
        const PipelineResult result = RunPipeline(source, MarkingDewarp(c.dewarpFailsAt), sink, options);
        EXPECT_EQ(result.ending, c.expected) << c.name;
        EXPECT_EQ(result.frames, c.written) << c.name;
        EXPECT_EQ(sink.finished, c.finished) << c.name;
        // An empty text is found in any string, so rows with "" leave the message open.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        // Fatal, because the loop below indexes both lists up to this count.
        ASSERT_EQ(sink.firsts.size(), static_cast<std::size_t>(c.written)) << c.name;
        for (int i = 0; i < c.written; ++i) {
            EXPECT_EQ(sink.firsts[i], i) << c.name;
            EXPECT_EQ(sink.timestamps[i], 1000 + i) << c.name;
        }
    }
}

TEST(FramePipelineTest, StopsReadingWhenAskedAndFinishesWhatWasRead) {
    // Far more frames than the test can use, so the job ends through the flag and not because the
    // source ran out.
    ScriptedSource source(1000000, ReadOutcome::kEnd);
    std::atomic<bool> stop{false};
    struct StoppingSink : RecordingSink {
        std::atomic<bool>* stop;
        bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
                   std::string* error) override {
            // The flag rises inside the eleventh Write, when ten frames are recorded, and that
            // frame is still stored.
            if (timestamps.size() == 10) stop->store(true);
            return RecordingSink::Write(left, right, time, error);
        }
    } sink;
    sink.stop = &stop;
    PipelineOptions options;
    options.stop = &stop;
    const PipelineResult result = RunPipeline(source, MarkingDewarp(), sink, options);
    EXPECT_EQ(result.ending, PipelineEnding::kInterrupted);
    EXPECT_TRUE(sink.finished);
    // Every frame read is written: the few slots in flight when the flag rose, no more.
    EXPECT_EQ(result.frames, source.read_);
    // The eleventh frame is always among those written. The upper bound leaves room for frames
    // already read when the flag rose.
    EXPECT_GE(result.frames, 11);
    EXPECT_LE(result.frames, 20);
}

TEST(VideoNamesTest, ExtensionsSayWhatIsAVideo) {
    struct Case {
        const char* name;
        bool input;
        bool output;
    };
    // Only the last extension of the last path component counts, in either case: "dir.mp4/frames"
    // and "out.mp4.part" are no videos, while a bare ".mp4" is. "camera.lrv" can be read but not
    // written.
    const Case cases[] = {
        {"in.mp4", true, true},      {"IN.MOV", true, true},       {"a/b.c/out.mkv", true, true},
        {"clip.webm", true, true},   {"clip.ts", true, true},      {"clip.m2ts", true, true},
        {"phone.3gp", true, true},   {"camera.lrv", true, false},  {"song.mp3", false, false},
        {"frames.nv21", false, false}, {"-", false, false},        {"mp4", false, false},
        {"dir.mp4/frames", false, false}, {"out.mp4.part", false, false}, {".mp4", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVideoInputName(c.name), c.input) << c.name;
        EXPECT_EQ(IsVideoOutputName(c.name), c.output) << c.name;
    }
}

// Hand-worked BT.601 video-range colours: black, white, grey, red, green, blue.
TEST(PictureTest, ConvertsNv21VideoRangeToRgb) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint8_t r, g, b;
    };
    // Video range puts black at 16 and white at 235, so grey 126 becomes (126 - 16) x 255/219,
    // about 128. Neutral chroma is 128 and adds nothing.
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
            // The tolerance of 2 allows for rounding in the conversion. The casts in the message
            // make the bytes print as numbers rather than characters.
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
    // The chroma row holds V before U for each block: 240, 90 on the left and 110, 240 on the
    // right. Taken the other way round, the left block would not be red. Pixel (1, 1) is number 1
    // x 4 + 1 = 5 and shares the left pair with the row above.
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
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. The row stride of 0 passed below means tightly packed
    // rows, matching the 18-byte rows written.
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
    // A flat picture compresses to little data, so a full device may be noticed only when buffered
    // bytes are flushed or the file is closed. WritePng has to report the failure then too.
    std::vector<std::uint8_t> big(3 * 512 * 512, 9);
    error.clear();
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(WritePng("/dev/full", big.data(), 512, 512, &error));
        EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    }
}

TEST(ProgressTest, FormatsFramesRateAndTotal) {
    // 120 frames in 2 seconds is 60 a second, and the 180 left take 3 more. A total of 0 means
    // unknown and drops both the total and the ETA, as the next line shows.
    EXPECT_EQ(FormatProgress(120, 300, 2.0), "120/300 frames, 60.0 fps, 0:02 elapsed, ETA 0:03");
    EXPECT_EQ(FormatProgress(7, 0, 2.0), "7 frames, 3.5 fps, 0:02 elapsed");
    EXPECT_EQ(FormatProgress(0, 0, 0.0), "0 frames, 0.0 fps, 0:00 elapsed");
    // With no frame done there is no rate to divide by, so the total is shown but no ETA.
    EXPECT_EQ(FormatProgress(0, 10, 0.0), "0/10 frames, 0.0 fps, 0:00 elapsed");
    EXPECT_EQ(FormatProgress(300, 300, 75.0), "300/300 frames, 4.0 fps, 1:15 elapsed, ETA 0:00");
    // The rate prints as 0.0, but the ETA uses the unrounded one: 900 frames left at 36 seconds
    // each is 32400 seconds, or nine hours.
    EXPECT_EQ(FormatProgress(100, 1000, 3600.0), "100/1000 frames, 0.0 fps, 1:00:00 elapsed, ETA 9:00:00");
}

}  // namespace
}  // namespace nuvrel::tool
