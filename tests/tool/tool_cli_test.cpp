// The nuvrel binary, run as a person runs it: every command's main path, the usage errors (exit 2,
// refused before any input is opened), and the job failures (exit 1): a rejected calibration named
// by line and reason, an input cut short inside a frame, an output that cannot be written.
//
// The frames the tool writes are compared byte for byte with the library's own output for the
// same input, computed in this process, and joined here into each layout independently of the
// tool's code.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "calibration/calibration_reader.h"
#include "calibration/calibration_warnings.h"
#include "engine/engine.h"
#include "nuvrel.h"
#include "nuvrel_version.h"
#include "scene/fisheye_scene.h"
#include "support/scratch_files.h"

namespace {

const std::string kTool = NUVREL_TOOL_BINARY;
const std::string kRig = std::string(NUVREL_SAMPLE_DATA_DIR) + "/sample-rig.txt";
const std::string kFixtures = NUVREL_TEST_DATA_DIR;

// A small stereo geometry: two 64 x 64 eyes side by side.
constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr int kEyeWidth = kWidth / 2;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr std::size_t kEyeBytes = kEyeWidth * kHeight * 3 / 2;

using nuvrel::test::ReadFile;
using nuvrel::test::WriteFile;

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

enum class Stdout { kFile, kClosedPipe };

// Writes a file's bytes into a pipe from a child process; returns the pipe's read end.
int FeedThroughPipe(const std::string& path, pid_t* feeder) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    *feeder = ::fork();
    if (*feeder == 0) {
        ::close(ends[0]);
        const std::string bytes = ReadFile(path);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) ::_exit(1);
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    return ends[0];
}

class ToolTest : public ::testing::Test {
protected:
    void TearDown() override { nuvrel_deinit(); }

    std::string Path(const std::string& name) const { return scratch_.Path(name); }

    // Runs the tool with args, standard input from stdinPath.
    ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                Stdout stdoutKind = Stdout::kFile, const std::string& workingDir = "") {
        const std::string outPath = Path("stdout.txt");
        const std::string errPath = Path("stderr.txt");
        int closedPipe[2] = {-1, -1};
        if (stdoutKind == Stdout::kClosedPipe) {
            EXPECT_EQ(::pipe(closedPipe), 0);
            ::close(closedPipe[0]);
        }
        pid_t feeder = -1;
        const int stdinPipe = pipeStdin_ ? FeedThroughPipe(stdinPath, &feeder) : -1;
        // Standard error on a terminal: the master side of a pseudo-terminal, read here.
        const int terminal = stderrTerminal_ ? ::posix_openpt(O_RDWR | O_NOCTTY) : -1;
        if (terminal >= 0) {
            EXPECT_EQ(::grantpt(terminal), 0);
            EXPECT_EQ(::unlockpt(terminal), 0);
        }
        const std::string terminalName = terminal >= 0 ? ::ptsname(terminal) : "";
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = pipeStdin_ ? stdinPipe : ::open(stdinPath.c_str(), O_RDONLY);
            const int out = stdoutKind == Stdout::kFile ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                                        : closedPipe[1];
            const int err = terminal >= 0 ? ::open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                          : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(125);
            if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) ::_exit(125);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (std::string& setting : environment_) ::putenv(setting.data());
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kTool.c_str()));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(kTool.c_str(), argv.data());
            ::_exit(126);
        }
        if (closedPipe[1] >= 0) ::close(closedPipe[1]);
        if (stdinPipe >= 0) ::close(stdinPipe);
        ToolRun run;
        int status = 0;
        std::string terminalText;
        if (terminal >= 0) {
            // Read while the tool runs, so that it never waits on a full terminal.
            bool exited = false;
            for (;;) {
                struct pollfd ready = {terminal, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) {
                    char buffer[4096];
                    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                    if (got > 0) {
                        terminalText.append(buffer, static_cast<std::size_t>(got));
                        continue;
                    }
                    if (exited) break;  // the tool's end of the terminal is closed
                } else if (exited) {
                    break;
                }
                if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
            }
            ::close(terminal);
        } else {
            EXPECT_EQ(::waitpid(child, &status, 0), child);
        }
        if (feeder > 0) ::waitpid(feeder, nullptr, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(outPath);
        run.err = terminal >= 0 ? terminalText : ReadFile(errPath);
        return run;
    }

    // Random side-by-side frames.
    static std::string Frames(int count, unsigned seed = 1) {
        std::mt19937 random(seed);
        std::string bytes(kFrameBytes * count, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
        return bytes;
    }

    // Both eyes of each frame as the library dewarps them.
    struct Eyes {
        std::string left, right;
    };
    static std::vector<Eyes> Reference(const std::string& frames) {
        std::vector<Eyes> eyes;
        EXPECT_EQ(nuvrel_init_mapping(kRig.c_str(), kWidth, kHeight), 0);
        for (std::size_t at = 0; at + kFrameBytes <= frames.size(); at += kFrameBytes) {
            std::string frame = frames.substr(at, kFrameBytes);
            Eyes pair{std::string(kEyeBytes, '\0'), std::string(kEyeBytes, '\0')};
            EXPECT_EQ(nuvrel_main(frame.data(), kWidth, kHeight, kWidth, kHeight, pair.left.data(), pair.right.data()),
                      0);
            eyes.push_back(pair);
        }
        nuvrel_deinit();
        return eyes;
    }

    static std::string SideBySide(const std::vector<Eyes>& eyes) {
        std::string out;
        for (const Eyes& pair : eyes) {
            for (int row = 0; row < kHeight * 3 / 2; ++row) {
                out += pair.left.substr(row * kEyeWidth, kEyeWidth);
                out += pair.right.substr(row * kEyeWidth, kEyeWidth);
            }
        }
        return out;
    }

    static std::string TopBottom(const std::vector<Eyes>& eyes) {
        const std::size_t luma = kEyeWidth * kHeight;
        std::string out;
        for (const Eyes& pair : eyes) {
            out += pair.left.substr(0, luma) + pair.right.substr(0, luma) + pair.left.substr(luma) +
                   pair.right.substr(luma);
        }
        return out;
    }

    nuvrel::test::ScratchDirectory scratch_{"nuvrel_tool_test"};
    bool pipeStdin_ = false;                // standard input through a pipe instead of the file
    bool stderrTerminal_ = false;           // standard error on a pseudo-terminal instead of a file
    std::vector<std::string> environment_;  // "NAME=value" settings for the tool
};

// The tool on the test's frames with the library's own bytes (--chroma exact), which the tests
// compare with; DewarpWithDefaults leaves the sampling to the tool.
std::vector<std::string> DewarpWithDefaults(std::vector<std::string> extra) {
    std::vector<std::string> args = {"dewarp", "--calib", kRig, "--size", "128x64"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
std::vector<std::string> Dewarp(std::vector<std::string> extra) {
    std::vector<std::string> args = {"dewarp", "--calib", kRig, "--size", "128x64", "--chroma", "exact"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// PNG width and height from the IHDR chunk, or (0, 0) when the file is not a PNG.
std::pair<int, int> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto word = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

TEST_F(ToolTest, AnswersHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "Usage: nuvrel COMMAND"},
        {{"help"}, "Usage: nuvrel COMMAND"},
        {{"-h"}, "Usage: nuvrel COMMAND"},
        {{"dewarp", "--help"}, "Usage: nuvrel dewarp --calib FILE"},
        {{"dewarp", "-h"}, "Usage: nuvrel dewarp --calib FILE"},
        {{"dewarp", "--calib", "x", "-h"}, "Usage: nuvrel dewarp --calib FILE"},
        {{"check", "--help"}, "Usage: nuvrel check FILE"},
        {{"check", "-h"}, "Usage: nuvrel check FILE"},
        {{"demo", "--help"}, "Usage: nuvrel demo"},
        {{"demo", "-h"}, "Usage: nuvrel demo"},
        {{"help", "dewarp"}, "Usage: nuvrel dewarp --calib FILE"},
        {{"help", "check"}, "Usage: nuvrel check FILE"},
        {{"help", "import"}, "Usage: nuvrel import --from"},
        {{"help", "demo"}, "Usage: nuvrel demo"},
        {{"--version"}, std::string("nuvrel ") + NUVREL_VERSION_STRING + "\nbuilt in:\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 0) << c.args.front();
        EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// The overview leads with the video job, then photos, then raw frames.
TEST_F(ToolTest, HelpLeadsWithTheVideoJob) {
    const ToolRun run = RunTool({"--help"});
    ASSERT_EQ(run.status, 0);
    const std::size_t video = run.out.find("nuvrel dewarp --calib rig.txt IN.mp4 OUT.mp4");
    const std::size_t photo = run.out.find("nuvrel dewarp --calib rig.txt PHOTO.jpg OUT.jpg");
    const std::size_t raw = run.out.find("nuvrel dewarp --calib rig.txt --size WxH IN OUT");
    EXPECT_LT(video, photo) << run.out;
    EXPECT_LT(photo, raw) << run.out;
    EXPECT_NE(raw, std::string::npos) << run.out;
    EXPECT_LT(video, run.out.find("Commands:")) << run.out;
}

// --version lists every feature, built in or not; one that is not names the install-deps group
// that brings what it needs, and the rebuild.
TEST_F(ToolTest, VersionListsWhatIsBuiltIn) {
    const ToolRun run = RunTool({"--version"});
    ASSERT_EQ(run.status, 0);
    struct Feature {
        const char* name;
        const char* group;
    };
    const Feature features[] = {{"video", "video"},  {"photos", "video"},    {"VR180 photos", "video"},
                                {"import", "import"}, {"element", "gstreamer"}, {"Python", "python"}};
    for (const Feature& feature : features) {
        const std::string label = "\n  " + std::string(feature.name) + std::string(14 - std::strlen(feature.name), ' ');
        const std::size_t at = run.out.find(label);
        ASSERT_NE(at, std::string::npos) << feature.name << "\n" << run.out;
        const std::string line = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
        const bool built = line.find(" yes, with ") != std::string::npos;
        const bool absent = line.find(" no: it needs ") != std::string::npos &&
                            line.find("'bash scripts/install-deps " + std::string(feature.group) +
                                      "', then build again with 'bash scripts/test'") != std::string::npos;
        EXPECT_TRUE(built || absent) << line;
    }
}

// Usage errors: exit 2, the one line of the reason and a hint to the command's --help on standard
// error, nothing on standard output, and nothing opened (the input named here does not exist, the
// output must not appear). Which sizes are stereo sizes is tested with the size rules themselves
// (tool_parts_test); one case here shows the rule is applied.
TEST_F(ToolTest, RefusesBadUsageBeforeOpeningAnything) {
    const std::string missing = Path("missing.nv21");
    const std::string out = Path("out.nv21");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'\n"},
        {{"--frobnicate"}, "unknown option '--frobnicate'\n"},
        {{"dewrap"}, "unknown command 'dewrap'; did you mean 'dewarp'?"},
        {{"chek", kRig}, "unknown command 'chek'; did you mean 'check'?"},
        {{"help", "dewrap"}, "unknown command 'dewrap'; did you mean 'dewarp'?"},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?"},
        {Dewarp({"--calb", kRig, missing, out}), "unknown option '--calb'; did you mean '--calib'?"},
        {Dewarp({"--layuot", "tb", missing, out}), "unknown option '--layuot'; did you mean '--layout'?"},
        {Dewarp({"--rot", "0,0,0", missing, out}), "unknown option '--rot'; did you mean '--rotate'?"},
        {Dewarp({"--xyzzy", missing, out}), "unknown option '--xyzzy'\n"},
        {{"check", kRig, "--strikt"}, "unknown option '--strikt'; did you mean '--strict'?"},
        {{"dewarp", "--calib", kRig, Path("frames.yuv"), out}, "--size WxH is required: " + Path("frames.yuv") +
                                                               " is raw frames by its name"},
        {{"dewarp", "--calib", kRig, Path("frames.nv12"), out}, "--size WxH is required"},
        {{"dewarp", "--calib", kRig, "--size", "8x4", "--stride", "1073741824", missing, out}, "is too large"},
        {Dewarp({"--bogus", missing, out}), "unknown option '--bogus'"},
        {Dewarp({"-x", missing, out}), "unknown option '-x'"},
        {{"dewarp", "--size", "128x64", missing, out}, "--calib FILE is required"},
        {{"dewarp", "--calib", kRig, missing, out}, "--size WxH is required"},
        {{"dewarp", "--calib", kRig, "--size", "128", missing, out}, "not of the form WxH"},
        {{"dewarp", "--calib", kRig, "--size", "128x", missing, out}, "not of the form WxH"},
        {{"dewarp", "--calib", kRig, "--size", "0x64", missing, out}, "not of the form WxH"},
        {{"dewarp", "--calib", kRig, "--size", "130x64", missing, out}, "multiple of 4"},
        {Dewarp({"--stride", "100", missing, out}), "row stride 100 is shorter"},
        {Dewarp({"--stride", "-1", missing, out}), "not a number of bytes"},
        {Dewarp({"--chroma-row", "10", missing, out}), "chroma row 10 lies inside"},
        {Dewarp({"--layout", "lr", missing, out}), "none of sbs, tb, separate"},
        {Dewarp({"--outside", "white", missing, out}), "neither black nor edge"},
        {Dewarp({"--quiet", "--progress", missing, out}), "cannot both be given"},
        {Dewarp({"--crf", "18", missing, out}), "--crf is for video outputs"},
        {Dewarp({"--no-vr-metadata", missing, out}), "--no-vr-metadata is for video outputs"},
        {Dewarp({missing, Path("out.mp4")}), "a video output needs a video input"},
        {Dewarp({Path("in.mp4"), Path("out.mp4")}), "--size is for raw input"},
        {{"dewarp", "--calib", kRig, "--layout", "separate", Path("in.mkv"), Path("l.mp4"), Path("r.mp4")},
         "--layout separate writes raw frames"},
        {{"dewarp", "--calib", kRig, "--crf", "high", Path("in.mp4"), Path("out.mp4")}, "not a number from 0 to 63"},
        {{"dewarp", "--calib", kRig, "--crf", "64", Path("in.mp4"), Path("out.mp4")}, "not a number from 0 to 63"},
        {{"dewarp", "--calib", kRig, "--bitrate", "fast", Path("in.mp4"), Path("out.mp4")}, "not a rate such as 40M"},
        {{"dewarp", "--calib", kRig, "--bitrate", "1.5.5M", Path("in.mp4"), Path("out.mp4")}, "not a rate such as 40M"},
        {{"dewarp", "--calib", kRig, "--bitrate", "0k", Path("in.mp4"), Path("out.mp4")}, "not a rate such as 40M"},
        {Dewarp({"--stop-on-damage", missing, out}), "--stop-on-damage is for video inputs"},
        {Dewarp({"--stabilize", missing, out}), "--stabilize is for video inputs: raw frames carry no times"},
        {{"dewarp", "--calib", kRig, "--smooth", "1", Path("in.mp4"), Path("out.mp4")}, "--smooth is for --stabilize"},
        {{"dewarp", "--calib", kRig, "--motion", "m.csv", Path("in.mp4"), Path("out.mp4")}, "--motion is for --stabilize"},
        {{"dewarp", "--calib", kRig, "--stabilize", "--smooth", "-1", Path("in.mp4"), Path("out.mp4")},
         "--smooth '-1' is not a number of seconds from 0 to 3600"},
        {{"dewarp", "--calib", kRig, "--stabilize", Path("a.jpg"), Path("b.jpg")}, "--stabilize is not for photos"},
        {{"dewarp", "--calib", kRig, "--stabilize", "-", Path("out.mkv")},
         "--stabilize reads the video twice"},
        {{"check", "--motion", "m.csv", Path("in.mp4")}, "--motion needs --calib RIG"},
        {{"check", "--calib", kRig, "--size", "640x240", Path("in.mp4")}, "--size is for checking a calibration file"},
        {{"check", "--calib", kRig}, "expected the video IN"},
        {{"check", kRig, "--smooth", "1"}, "--smooth is for a video's motion"},
        {{"dewarp", "--calib", kRig, "--bitrate", "8M", "--crf", "20", Path("in.mp4"), Path("out.mp4")},
         "cannot both be given"},
        {Dewarp({"--frames", "0", missing, out}), "not a positive number"},
        {Dewarp({"--frames", "two", missing, out}), "not a positive number"},
        {Dewarp({"--size", "64x64", missing, out}), "given twice"},
        {Dewarp({missing}), "expected IN and OUT"},
        {Dewarp({missing, out, out}), "expected IN and OUT"},
        {Dewarp({"--layout", "separate", missing, out}), "takes IN LEFT RIGHT"},
        {Dewarp({"--layout", "separate", missing, "-", "-"}), "cannot both be standard output"},
        {Dewarp({"--layout", "separate", missing, Path("eye.nv21"), Path("eye.nv21")}), "LEFT and RIGHT are the same file"},
        {{"check"}, "expected a calibration FILE"},
        {{"check", kRig, kRig}, "expected one FILE"},
        {{"check", kRig, "--size", "130x64"}, "multiple of 4"},
        {{"check", kRig, "--size", "big"}, "not of the form WxH"},
        {{"check", "--bogus", kRig}, "unknown option '--bogus'"},
        {Dewarp({"--rotate", "1,2", missing, out}), "--rotate '1,2' is not YAW,PITCH,ROLL"},
        {Dewarp({"--rotate", "0,400,0", missing, out}), "each from -360 to 360"},
        {Dewarp({"--rotate", "0, 1,0", missing, out}), "is not YAW,PITCH,ROLL"},
        {Dewarp({"--quality", "90", missing, out}), "--quality is for photos"},
        {Dewarp({"--vr180-photo", missing, out}), "--vr180-photo is for photos"},
        {{"check", kRig, "--swap-eyes"}, "--swap-eyes needs --size WxH"},
        {{"check", kRig, "--rotate", "0,10,0"}, "--rotate needs --size WxH"},
        {{"check", kRig, "--size", "640x240", "--rotate", "ten"}, "is not YAW,PITCH,ROLL"},
        {{"dewarp", "--calib", kRig, Path("a.jpg"), Path("a.bmp")}, "a photo is written as .jpg, .jpeg, .jpe, .jfif or .png"},
        {{"dewarp", "--calib", kRig, "--vr180-photo", Path("a.jpg"), Path("a.png")},
         "--vr180-photo writes a JPEG: " + Path("a.png") + " must end in .jpg or .jpeg"},
        {{"dewarp", "--calib", kRig, "--size", "128x64", Path("a.jpg"), Path("b.jpg")}, "--size is not for photos"},
        {{"dewarp", "--calib", kRig, "--ss", "1", Path("a.jpg"), Path("b.jpg")}, "--ss is not for photos"},
        {{"dewarp", "--calib", kRig, "--format", "mp4", Path("a.jpg"), Path("b.jpg")}, "--format is not for photos"},
        {Dewarp({"--ss", "1", missing, out}), "--ss is for video inputs"},
        {Dewarp({"--format", "matroska", missing, out}), "a video output needs a video input"},
        {{"dewarp", "--calib", kRig, "--layout", "separate", Path("a.jpg"), Path("b.jpg")}, "neither sbs nor tb"},
        {{"dewarp", "--calib", kRig, "--layout", "tb", "--vr180-photo", Path("a.jpg"), Path("b.jpg")},
         "--layout is not for --vr180-photo"},
        {{"dewarp", "--calib", kRig, "--quality", "101", Path("a.jpg"), Path("b.jpg")}, "not a number from 1 to 100"},
        {{"dewarp", "--calib", kRig, Path("a.jpg"), Path("notes.txt"), Path("dir")}, "notes.txt is not a photo"},
        {{"dewarp", "--size", "128x64", Path("a.jpg"), Path("b.jpg")}, "--calib FILE is required"},
        {{"demo", "--bogus"}, "unknown option '--bogus'"},
        {{"demo", "extra"}, "takes no arguments"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        const bool known = !c.args.empty() && (c.args[0] == "dewarp" || c.args[0] == "check" ||
                                               c.args[0] == "import" || c.args[0] == "demo");
        const std::string command = known ? "nuvrel " + c.args[0] : "nuvrel";
        EXPECT_EQ(run.status, 2) << label << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, c.reason)) << "expected '" << c.reason << "' in:\n" << run.err;
        EXPECT_EQ(run.err.compare(0, command.size() + 2, command + ": "), 0) << run.err;
        EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "Try '" + command + " --help'.\n") << run.err;
        EXPECT_FALSE(Contains(run.err, "cannot open")) << run.err;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_FALSE(Exists(out)) << label;
    }
}

TEST_F(ToolTest, DewarpWritesBothEyesSideBySide) {
    const std::string frames = Frames(3);
    WriteFile(Path("in.nv21"), frames);
    const ToolRun run = RunTool(Dewarp({Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = ReadFile(Path("out.nv21"));
    ASSERT_EQ(out.size(), 3 * kFrameBytes);
    EXPECT_TRUE(out == SideBySide(Reference(frames)));
    EXPECT_EQ(run.out, "");
}

TEST_F(ToolTest, DewarpSamplesChromaAtItsSitesUnlessAskedForTheLibrarysOwnBytes) {
    const std::string frames = Frames(2, 11);
    WriteFile(Path("in.nv21"), frames);
    const std::string library = SideBySide(Reference(frames));
    struct Case {
        std::vector<std::string> options;
        bool sameLuma, sameChroma;  // as the library's
    };
    const Case cases[] = {
        {{"--chroma", "exact"}, true, true},
        {{"--chroma", "exact", "--interp", "bilinear"}, true, true},
        {{}, true, false},  // sited by default, bilinear
        {{"--chroma", "sited"}, true, false},
        {{"--interp", "bicubic"}, false, false},
        {{"--chroma", "exact", "--interp", "lanczos"}, false, true},
    };
    const std::size_t lumaRows = kHeight, frameRows = kHeight * 3 / 2;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-y", Path("in.nv21"), Path("out.nv21")});
        const ToolRun run = RunTool(DewarpWithDefaults(args));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = ReadFile(Path("out.nv21"));
        ASSERT_EQ(out.size(), library.size());
        bool sameLuma = true, sameChroma = true;
        for (std::size_t frame = 0; frame < 2; ++frame) {
            const std::size_t at = frame * kFrameBytes, chroma = at + lumaRows * kWidth;
            sameLuma = sameLuma && out.compare(at, lumaRows * kWidth, library, at, lumaRows * kWidth) == 0;
            const std::size_t chromaBytes = (frameRows - lumaRows) * kWidth;
            sameChroma = sameChroma && out.compare(chroma, chromaBytes, library, chroma, chromaBytes) == 0;
        }
        EXPECT_EQ(sameLuma, c.sameLuma) << testing::PrintToString(c.options);
        EXPECT_EQ(sameChroma, c.sameChroma) << testing::PrintToString(c.options);
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--chroma", "nearest"},
                                                std::vector<std::string>{"--interp", "cubic"}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {"-y", Path("in.nv21"), Path("out.nv21")});
        const ToolRun run = RunTool(DewarpWithDefaults(args));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, "'" + bad[1] + "'")) << run.err;
    }
}

TEST_F(ToolTest, DewarpStreamsStandardInputToStandardOutputTopAndBottom) {
    const std::string frames = Frames(2, 7);
    WriteFile(Path("in.nv21"), frames);
    const ToolRun run = RunTool(Dewarp({"--layout", "tb", "-", "-"}), Path("in.nv21"));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 2 * kFrameBytes);
    EXPECT_TRUE(run.out == TopBottom(Reference(frames)));
}

TEST_F(ToolTest, DewarpWritesSeparateEyes) {
    const std::string frames = Frames(2, 3);
    WriteFile(Path("in.nv21"), frames);
    const ToolRun run = RunTool(Dewarp({"--layout", "separate", Path("in.nv21"), Path("l.nv21"), Path("r.nv21")}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Eyes> eyes = Reference(frames);
    EXPECT_TRUE(ReadFile(Path("l.nv21")) == eyes[0].left + eyes[1].left);
    EXPECT_TRUE(ReadFile(Path("r.nv21")) == eyes[0].right + eyes[1].right);
}

// NV21 frames of width x height with each chroma pair exchanged: the same pictures as NV12.
std::string SwapChroma(std::string frames, int width, int height) {
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    for (std::size_t start = 0; start + frameBytes <= frames.size(); start += frameBytes) {
        for (std::size_t at = start + static_cast<std::size_t>(width) * height; at < start + frameBytes; at += 2) {
            std::swap(frames[at], frames[at + 1]);
        }
    }
    return frames;
}

// Raw frames by name: .yuv, .nv21, .raw, .bin and any name with --size are read as raw frames
// (FFmpeg would read .yuv as raw video of no size), .nv12 as NV12 in and out.
TEST_F(ToolTest, DewarpTakesRawFramesByName) {
    const std::string frames = Frames(2, 5);
    const std::vector<Eyes> eyes = Reference(frames);
    const std::string joined = SideBySide(eyes);
    struct Case {
        std::string input;
        std::string inputBytes;
        std::vector<std::string> outputs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"in.yuv", frames, {"out.nv21"}, {joined}},
        {"in.raw", frames, {"out.raw"}, {joined}},
        {"in.bin", frames, {"out.yuv"}, {joined}},
        {"frames", frames, {"out"}, {joined}},
        {"in.nv12", SwapChroma(frames, kWidth, kHeight), {"out.nv21"}, {joined}},
        {"in.nv21", frames, {"out.nv12"}, {SwapChroma(joined, kWidth, kHeight)}},
        {"in.NV12", SwapChroma(frames, kWidth, kHeight), {"l.nv12", "r.nv21"},
         {SwapChroma(eyes[0].left, kEyeWidth, kHeight) + SwapChroma(eyes[1].left, kEyeWidth, kHeight),
          eyes[0].right + eyes[1].right}},
    };
    for (const Case& c : cases) {
        WriteFile(Path(c.input), c.inputBytes);
        std::vector<std::string> args = {"-y"};
        if (c.outputs.size() == 2) args.insert(args.end(), {"--layout", "separate"});
        args.push_back(Path(c.input));
        for (const std::string& output : c.outputs) args.push_back(Path(output));
        const ToolRun run = RunTool(Dewarp(args));
        ASSERT_EQ(run.status, 0) << c.input << "\n" << run.err;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_TRUE(ReadFile(Path(c.outputs[i])) == c.expected[i]) << c.input << " -> " << c.outputs[i];
        }
    }
}

// --eye-size: each output eye of that size, in every layout, the engine's frames for it; the
// check's coverage for the same size.
TEST_F(ToolTest, DewarpWithAnEyeSizeWritesTheEnginesEyesOfThatSize) {
    const std::string frames = Frames(2, 9);
    WriteFile(Path("in.nv21"), frames);
    const int w = 48;
    const int h = 32;
    const std::size_t eyeBytes = static_cast<std::size_t>(w) * h * 3 / 2;
    nuvrel::CalibrationValues values{};
    ASSERT_TRUE(nuvrel::ReadCalibration(kRig.c_str(), values).accepted);
    nuvrel::engine::PlanSettings settings;
    settings.inputEye = {kEyeWidth, kHeight};
    settings.outputEye = {w, h};
    settings.cameras = nuvrel::engine::CamerasFromValues(values, settings.inputEye);
    std::string error;
    nuvrel::engine::Instance engine(2);
    engine.SetPlan(nuvrel::engine::Plan::Build(settings, &error));
    std::string left, right;
    for (int f = 0; f < 2; ++f) {
        std::string frame = frames.substr(f * kFrameBytes, kFrameBytes);
        std::string l(eyeBytes, '\0'), r(eyeBytes, '\0');
        nuvrel::FrameView in;
        in.plane[0] = reinterpret_cast<std::uint8_t*>(frame.data());
        in.plane[1] = in.plane[0] + kWidth * kHeight;
        in.stride[0] = in.stride[1] = kWidth;
        nuvrel::engine::StereoViews out;
        for (int e = 0; e < 2; ++e) {
            std::string& eye = e == 0 ? l : r;
            out.eye[e].plane[0] = reinterpret_cast<std::uint8_t*>(eye.data());
            out.eye[e].plane[1] = out.eye[e].plane[0] + w * h;
            out.eye[e].stride[0] = out.eye[e].stride[1] = w;
        }
        ASSERT_TRUE(engine.Run(nuvrel::engine::SideBySide(in, settings.inputEye), out));
        left += l;
        right += r;
    }
    const ToolRun separate =
        RunTool(Dewarp({"--eye-size", "48x32", "--layout", "separate", Path("in.nv21"), Path("l.nv21"), Path("r.nv21")}));
    ASSERT_EQ(separate.status, 0) << separate.err;
    EXPECT_TRUE(ReadFile(Path("l.nv21")) == left);
    EXPECT_TRUE(ReadFile(Path("r.nv21")) == right);
    const ToolRun joined = RunTool(Dewarp({"--eye-size", "48x32", Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(joined.status, 0) << joined.err;
    const std::string out = ReadFile(Path("out.nv21"));
    ASSERT_EQ(out.size(), 2 * 2 * eyeBytes);
    for (int row = 0; row < h * 3 / 2; ++row) {
        ASSERT_EQ(out.substr(row * 2 * w, w), left.substr(row * w, w)) << "row " << row;
        ASSERT_EQ(out.substr(row * 2 * w + w, w), right.substr(row * w, w)) << "row " << row;
    }
    const ToolRun check = RunTool({"check", kRig, "--size", "128x64", "--eye-size", "48x32"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(Contains(check.out, "Coverage of each eye's 180 x 180 degree view (48x32):")) << check.out;
    for (const char* bad : {"47x32", "48x", "0x0"}) {
        const ToolRun refused = RunTool(Dewarp({"--eye-size", bad, Path("in.nv21"), Path("x.nv21")}));
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_TRUE(Contains(refused.err, "--eye-size")) << refused.err;
    }
}

// Rows padded to 160 bytes and two unused rows before the chroma rows: the same output as the
// packed frames.
TEST_F(ToolTest, DewarpReadsStridedFramesWithAChromaRowOffset) {
    const std::string frames = Frames(2, 5);
    constexpr int kStride = 160;
    constexpr int kChromaRow = kHeight + 2;
    std::string padded;
    for (int frame = 0; frame < 2; ++frame) {
        std::string rows(static_cast<std::size_t>(kStride) * (kChromaRow + kHeight / 2), '\x55');
        for (int row = 0; row < kHeight * 3 / 2; ++row) {
            const int target = row < kHeight ? row : kChromaRow + (row - kHeight);
            rows.replace(static_cast<std::size_t>(target) * kStride, kWidth,
                         frames.substr(frame * kFrameBytes + static_cast<std::size_t>(row) * kWidth, kWidth));
        }
        padded += rows;
    }
    WriteFile(Path("in.nv21"), padded);
    const ToolRun run = RunTool(Dewarp({"--stride", std::to_string(kStride), "--chroma-row", std::to_string(kChromaRow),
                                    Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(Path("out.nv21")) == SideBySide(Reference(frames)));
}

TEST_F(ToolTest, DewarpStopsAfterTheFramesAsked) {
    const std::string frames = Frames(3);
    WriteFile(Path("in.nv21"), frames);
    const ToolRun run = RunTool(Dewarp({"--frames", "2", "--progress", Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Eyes> eyes = Reference(frames);
    eyes.pop_back();
    EXPECT_TRUE(ReadFile(Path("out.nv21")) == SideBySide(eyes));
    EXPECT_TRUE(Contains(run.err, "2/2 frames")) << run.err;
}

TEST_F(ToolTest, DewarpShowsProgressWithTheTotalOfAFile) {
    WriteFile(Path("in.nv21"), Frames(3));
    const ToolRun run = RunTool(Dewarp({"--progress", Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "nuvrel dewarp: 3/3 frames, ")) << run.err;
    EXPECT_TRUE(Contains(run.err, " fps")) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
}

// With standard error on a terminal the progress line shows by itself; --quiet hides it (and says
// nothing else on a job that goes well).
TEST_F(ToolTest, DewarpQuietShowsNoProgressOnATerminal) {
    WriteFile(Path("in.nv21"), Frames(3));
    stderrTerminal_ = true;
    struct Case {
        std::vector<std::string> options;
        bool progress;
    };
    const Case cases[] = {{{}, true}, {{"--quiet"}, false}, {{"--progress"}, true}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-y", Path("in.nv21"), Path("out.nv21")});
        const ToolRun run = RunTool(Dewarp(args));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Contains(run.err, "3/3 frames"), c.progress) << ::testing::PrintToString(c.options) << run.err;
        if (!c.progress) EXPECT_EQ(run.err, "");
    }
}

TEST_F(ToolTest, DewarpWritesAPreviewOfTheFirstFrame) {
    WriteFile(Path("in.nv21"), Frames(2));
    struct Case {
        std::string layout;
        std::pair<int, int> size;
    };
    const Case cases[] = {{"sbs", {kWidth, kHeight}}, {"tb", {kEyeWidth, 2 * kHeight}}};
    for (const Case& c : cases) {
        const std::string png = Path(c.layout + ".png");
        const ToolRun run =
            RunTool(Dewarp({"-y", "--layout", c.layout, "--png", png, Path("in.nv21"), Path("out.nv21")}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(PngSize(ReadFile(png)), c.size) << c.layout;
    }
}

// A pipe's length is known only at its end: the whole frames before the cut are written.
TEST_F(ToolTest, DewarpReportsAFrameCutShortInAPipeAndKeepsTheWholeOnes) {
    const std::string frames = Frames(3);
    WriteFile(Path("in.nv21"), frames.substr(0, 2 * kFrameBytes + 1000));
    pipeStdin_ = true;
    const ToolRun run = RunTool(Dewarp({"-", Path("out.nv21")}), Path("in.nv21"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "ends inside frame 3: 1000 of its " + std::to_string(kFrameBytes) + " bytes"))
        << run.err;
    std::vector<Eyes> eyes = Reference(frames);
    eyes.pop_back();
    EXPECT_TRUE(ReadFile(Path("out.nv21")) == SideBySide(eyes));
}

// A file's length is known at once: a --size that does not divide it is refused before any
// output exists, named or redirected, with the sizes that would fit. Two 128x64 frames are 24576
// bytes; read as 256x128 frames (49152 bytes) they are half a frame.
TEST_F(ToolTest, DewarpRefusesAFileThatIsNotWholeFramesOfTheSize) {
    WriteFile(Path("in.nv21"), Frames(2) + std::string(1000, '\0'));
    WriteFile(Path("two.nv21"), Frames(2));
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Dewarp({Path("in.nv21"), Path("out.nv21")}),
         Path("in.nv21") + " holds 25576 bytes, not a whole number of 128x64 frames of 12288 bytes (2 frames and "
                           "1000 bytes over): is --size right? No common stereo size"},
        {Dewarp({"-", Path("out.nv21")}), "standard input holds 25576 bytes"},
        {{"dewarp", "--calib", kRig, "--size", "256x128", Path("two.nv21"), Path("out.nv21")},
         "holds 24576 bytes, not a whole number of 256x128 frames of 49152 bytes (0 frames and 24576 bytes over)"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args, Path("in.nv21"));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
        EXPECT_FALSE(Exists(Path("out.nv21")));
    }
}

// The library's set-up lines (the stand-in log's echo on standard error) only with --verbose.
TEST_F(ToolTest, ShowsTheLibrarysLogOnlyWhenVerbose) {
    WriteFile(Path("in.nv21"), Frames(1));
    const ToolRun quiet = RunTool(Dewarp({Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const ToolRun verbose = RunTool(Dewarp({"--verbose", "-y", Path("in.nv21"), Path("out.nv21")}));
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(Contains(verbose.err, "I/QUIL: ")) << verbose.err;
}

TEST_F(ToolTest, DewarpStopsWhenTheOutputCannotBeWritten) {
    WriteFile(Path("in.nv21"), Frames(2));
    struct Case {
        std::vector<std::string> args;
        Stdout stdoutKind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Dewarp({Path("in.nv21"), "/dev/full"}), Stdout::kFile, "cannot write frame 1 to /dev/full: No space left"},
        {Dewarp({Path("in.nv21"), "-"}), Stdout::kClosedPipe, "cannot write frame 1 to standard output: Broken pipe"},
        {Dewarp({"--layout", "separate", Path("in.nv21"), Path("l.nv21"), "/dev/full"}), Stdout::kFile,
         "cannot write frame 1 to /dev/full"},
        {Dewarp({Path("in.nv21"), Path("no/such/dir/out.nv21")}), Stdout::kFile, "cannot create"},
        {Dewarp({"--png", Path("no/such/dir/p.png"), Path("in.nv21"), Path("out.nv21")}), Stdout::kFile,
         "cannot create"},
    };
    for (const Case& c : cases) {
        if (!Exists("/dev/full") && Contains(c.reason, "/dev/full")) continue;
        const ToolRun run = RunTool(c.args, "/dev/null", c.stdoutKind);
        EXPECT_EQ(run.status, 1) << c.reason << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
    }
}

// Data that does not reach the file shows only at close (a network or quota-bound file system):
// with a close that fails for one file, the job that wrote it fails and names it.
TEST_F(ToolTest, AFailingCloseOfAnOutputFailsTheJob) {
    WriteFile(Path("in.nv21"), Frames(2));
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    struct Case {
        std::vector<std::string> args;
        std::string failing;  // the file whose close fails, "" for none
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Dewarp({Path("in.nv21"), Path("out.nv21")}), "", ""},
        {Dewarp({"-y", Path("in.nv21"), Path("out.nv21")}), "/out.nv21", "cannot finish " + Path("out.nv21")},
        {Dewarp({"--layout", "separate", Path("in.nv21"), Path("l.nv21"), Path("r.nv21")}), "/r.nv21",
         "cannot finish " + Path("r.nv21")},
        {{"demo", "--out", Path("demo")}, "/input.nv21", "cannot finish " + Path("demo/input.nv21")},
    };
    for (const Case& c : cases) {
        // The preloaded library comes before a sanitizer's runtime; that is harmless here.
        environment_ = {std::string("LD_PRELOAD=") + NUVREL_FAIL_CLOSE_LIBRARY, "NUVREL_FAIL_CLOSE_OF=" + c.failing,
                        "ASAN_OPTIONS=" + std::string(asanOptions != nullptr ? asanOptions : "") +
                            ":verify_asan_link_order=0"};
        const ToolRun run = RunTool(c.args);
        if (c.failing.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.failing << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, c.reason + ": Input/output error")) << run.err;
    }
}

TEST_F(ToolTest, DewarpRefusesToOverwriteItsInput) {
    const std::string frames = Frames(1);
    WriteFile(Path("in.nv21"), frames);
    const ToolRun run = RunTool(Dewarp({Path("in.nv21"), Path("in.nv21")}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "is the input file")) << run.err;
    EXPECT_TRUE(ReadFile(Path("in.nv21")) == frames);
}

TEST_F(ToolTest, DewarpNamesTheInputThatCannotBeRead) {
    const ToolRun run = RunTool(Dewarp({Path("missing.nv21"), Path("out.nv21")}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "cannot open " + Path("missing.nv21") + ": No such file")) << run.err;
}

// A rejected calibration: exit 1, its line and reason, and no output file created.
TEST_F(ToolTest, DewarpNamesTheLineOfARejectedCalibration) {
    WriteFile(Path("in.nv21"), Frames(1));
    struct Case {
        std::string calibration;
        std::string where;
    };
    const Case cases[] = {
        {kFixtures + "/bad_two_empty_lines.txt", "bad_two_empty_lines.txt:12: "},
        {kFixtures + "/bad_crlf.txt", "bad_crlf.txt:1: "},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool({"dewarp", "--calib", c.calibration, "--size", "128x64", Path("in.nv21"),
                                 Path("out.nv21")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "calibration rejected")) << run.err;
        EXPECT_TRUE(Contains(run.err, c.where)) << run.err;
        EXPECT_FALSE(Exists(Path("out.nv21")));
    }
}

// A calibration that set-up takes but check warns about goes through dewarp with its warnings
// shown once at the start (each as check words it, after "nuvrel dewarp: "), hidden by --quiet and
// refused by --strict before any output exists; one that cannot be opened is said as the element
// says it.
TEST_F(ToolTest, DewarpSaysWhatIsWrongWithTheCalibration) {
    WriteFile(Path("in.nv21"), Frames(2));
    const std::string suspect = kFixtures + "/warn_misspelt_key.txt";
    nuvrel::CalibrationValues values;
    const nuvrel::CalibrationReading reading = nuvrel::ReadCalibration(suspect.c_str(), values);
    std::string listed;
    for (const nuvrel::CalibrationWarning& w : nuvrel::WarnAbout(reading, values, suspect.c_str())) {
        listed += "nuvrel dewarp: warning: " + suspect + ":" + std::to_string(w.line) + ": " + w.message + "\n";
        listed += "  " + std::to_string(w.line) + " | " + w.lineText + "\n";
    }
    ASSERT_FALSE(listed.empty());
    const std::string missing = Path("missing-rig.txt");
    struct Case {
        std::string calibration;
        std::vector<std::string> options;
        int status;
        std::string err;  // the whole of standard error
    };
    const Case cases[] = {
        {suspect, {}, 0, listed},
        {suspect, {"--quiet"}, 0, ""},
        {suspect, {"--strict"}, 1,
         "nuvrel dewarp: calibration refused under --strict: " + suspect + " draws 2 warnings\n" + listed},
        {suspect, {"--strict", "--quiet"}, 1,
         "nuvrel dewarp: calibration refused under --strict: " + suspect + " draws 2 warnings\n" + listed},
        {kRig, {"--strict"}, 0, ""},
        {missing, {}, 1,
         "nuvrel dewarp: Calibration file not found: " + missing + ": cannot open: No such file or directory\n"},
        {kFixtures, {}, 1,
         "nuvrel dewarp: Cannot read the calibration file: " + kFixtures + ": is a directory, not a calibration "
         "file\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"dewarp", "--calib", c.calibration, "--size", "128x64"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {Path("in.nv21"), Path("out.nv21")});
        std::remove(Path("out.nv21").c_str());
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, c.status) << c.calibration << " " << ::testing::PrintToString(c.options);
        EXPECT_EQ(run.err, c.err) << c.calibration << " " << ::testing::PrintToString(c.options);
        EXPECT_EQ(Exists(Path("out.nv21")), c.status == 0);
    }
}

// How check prints a rejection: exit 1, "rejected: FILE:LINE: reason" with the line as it stands
// (hidden bytes made visible), or "FILE: reason" when no one line is at fault. Which files are
// rejected and why is the calibration tests' business; the reasons here come from the library.
TEST_F(ToolTest, CheckPrintsARejectionWithItsLine) {
    struct Case {
        std::string path;
        std::string expected;  // the whole of standard output
    };
    const std::string crlf = kFixtures + "/bad_crlf.txt";
    const std::string blank = kFixtures + "/bad_header_trailing_blank.txt";
    const std::string noImu = kFixtures + "/bad_no_imu.txt";
    const std::string missing = Path("missing.txt");
    const Case cases[] = {
        {crlf, "rejected: " + crlf +
                   ":1: header \"[Left]\" has a trailing carriage return (lines must end with a bare line feed)\n"
                   "  1 | [Left]\\r\n"},
        {blank, "rejected: " + blank + ":12: header \"[Right]\" has a trailing blank (a header is the whole line)\n"
                    "  12 | [Right] \n"},
        {noImu, "rejected: " + noImu + ": the file ends after line 21; section [IMU] is missing\n"},
        {missing, "rejected: " + missing + ": cannot open: No such file or directory\n"},
        {kFixtures, "rejected: " + kFixtures + ": is a directory, not a calibration file\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool({"check", c.path});
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, "");
    }
}

// The accepted report of the example file, whole: each section's header and values in file order.
TEST_F(ToolTest, CheckPrintsTheValuesOfAnAcceptedFile) {
    const std::string path = kFixtures + "/example.txt";
    const ToolRun run = RunTool({"check", path});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "accepted: " + path +
                           "\n"
                           "\n"
                           "[Left]\n"
                           "  size:                  640 x 480\n"
                           "  focal length:          250\n"
                           "  principal point:       320, 240\n"
                           "  pixel aspect ratio:    1 (not used by set-up)\n"
                           "  radial distortion:     0.1, -0.02, 0.03\n"
                           "  tangential distortion: 0.01, -0.02\n"
                           "  position:              0, 0, 0 (not used by set-up)\n"
                           "  orientation:           0.01, -0.02, 0.03 (a turn of 2.144 degrees)\n"
                           "[Right]\n"
                           "  size:                  640 x 480\n"
                           "  focal length:          252\n"
                           "  principal point:       322, 238\n"
                           "  pixel aspect ratio:    1 (not used by set-up)\n"
                           "  radial distortion:     0.1, -0.02, 0.03\n"
                           "  tangential distortion: 0.01, -0.02\n"
                           "  position:              0.06, 0, 0 (not used by set-up)\n"
                           "  orientation:           0.02, 0.01, -0.03 (a turn of 2.144 degrees)\n"
                           "[IMU]\n"
                           "  time offset:           2.5 ms\n"
                           "  orientation:           0.1 -0.2 0.3\n");
    EXPECT_EQ(run.err, "");
}

// How check prints its warnings, and --strict: every tests/data/warn_*.txt is accepted with its
// warnings listed as the library words them, each with its line, and refused under --strict.
// Which warnings a file draws is the calibration tests' business.
TEST_F(ToolTest, CheckPrintsWarningsAndRefusesThemUnderStrict) {
    DIR* directory = ::opendir(kFixtures.c_str());
    ASSERT_NE(directory, nullptr);
    int suspects = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.rfind("warn_", 0) != 0) continue;
        ++suspects;
        const std::string path = kFixtures + "/" + name;
        nuvrel::CalibrationValues values;
        const nuvrel::CalibrationReading reading = nuvrel::ReadCalibration(path.c_str(), values);
        const std::vector<nuvrel::CalibrationWarning> warnings = nuvrel::WarnAbout(reading, values, path.c_str());
        ASSERT_FALSE(warnings.empty()) << name;
        std::string listed;
        for (const nuvrel::CalibrationWarning& w : warnings) {
            listed += "warning: " + path + ":" + std::to_string(w.line) + ": " + w.message + "\n";
            listed += "  " + std::to_string(w.line) + " | " + w.lineText + "\n";
        }
        const std::string count = std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings");

        const ToolRun run = RunTool({"check", path});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out.substr(0, run.out.find("[Left]\n  size:")), "accepted: " + path + ", with " + count + "\n" + listed + "\n")
            << name;
        const ToolRun strict = RunTool({"check", "--strict", path});
        EXPECT_EQ(strict.status, 1) << name;
        EXPECT_EQ(strict.out, "rejected: " + path + ": " + count + " under --strict\n" + listed) << name;
    }
    ::closedir(directory);
    EXPECT_EQ(suspects, 30);

    const ToolRun clean = RunTool({"check", "--strict", kRig});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out.rfind("accepted: " + kRig + "\n\n[Left]\n", 0), 0u) << clean.out;
    EXPECT_FALSE(Contains(clean.out, "warning"));
}

// A figure of check's coverage report: "  <label> <number>" in the part of `out` after `eye`.
double Figure(const std::string& out, const std::string& eye, const std::string& label) {
    const std::size_t section = out.find("\n" + eye + " eye\n", out.find("Coverage of each eye"));
    const std::size_t at = section == std::string::npos ? section : out.find(label, section);
    double value = NAN;
    if (at != std::string::npos) std::sscanf(out.c_str() + at + label.size(), "%lf", &value);
    return value;
}

// The share of each eye's view inside the image, against a count over the tables set-up builds
// for the same size in this process: an entry on a clamp bound (0 or size - 2 pixels) is outside.
TEST_F(ToolTest, CheckCoverageMatchesACountOverTheTables) {
    struct Case {
        std::string path;
        int frameWidth, frameHeight;
    };
    const Case cases[] = {{kFixtures + "/example.txt", 640, 240}, {kFixtures + "/example.txt", 1280, 480}, {kRig, 640, 240}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight);
        SCOPED_TRACE(c.path + " at " + size);
        const ToolRun run = RunTool({"check", c.path, "--size", size});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_EQ(nuvrel_init_mapping(c.path.c_str(), c.frameWidth, c.frameHeight), 0);
        const int w = width;
        const int h = height;
        const int* tables[2][2] = {{lmap_yx, lmap_yy}, {rmap_yx, rmap_yy}};
        for (int eye = 0; eye < 2; ++eye) {
            long long inside = 0;
            for (int e = 0; e < w * h; ++e) {
                const int x = tables[eye][0][e];
                const int y = tables[eye][1][e];
                inside += x > 0 && x < (w - 2) * 1024 && y > 0 && y < (h - 2) * 1024;
            }
            const double percent = 100.0 * static_cast<double>(inside) / (static_cast<double>(w) * h);
            const char* name = eye == 0 ? "left" : "right";
            EXPECT_NEAR(Figure(run.out, name, "inside the image:"), percent, 0.005) << name << "\n" << run.out;
            // The reach in each direction: from the centre pixel outwards along the middle row or
            // column to the last pixel inside; degrees from the grid of 180 degrees over w - 1
            // columns and h - 1 rows.
            const auto isInside = [&](int row, int column) {
                const int x = tables[eye][0][row * w + column];
                const int y = tables[eye][1][row * w + column];
                return x > 0 && x < (w - 2) * 1024 && y > 0 && y < (h - 2) * 1024;
            };
            const int row0 = (h - 1) / 2;
            const int column0 = (w - 1) / 2;
            struct Walk {
                const char* label;
                int rowStep, columnStep;
            };
            const Walk walks[] = {{"reaches:", 0, -1}, {"left,", 0, 1}, {"right,", -1, 0}, {"up,", 1, 0}};
            for (const Walk& walk : walks) {
                int row = row0;
                int column = column0;
                while (row + walk.rowStep >= 0 && row + walk.rowStep < h && column + walk.columnStep >= 0 &&
                       column + walk.columnStep < w && isInside(row + walk.rowStep, column + walk.columnStep)) {
                    row += walk.rowStep;
                    column += walk.columnStep;
                }
                const double degrees = walk.columnStep != 0 ? std::fabs(column - (w - 1) / 2.0) * 180.0 / (w - 1)
                                                            : std::fabs(row - (h - 1) / 2.0) * 180.0 / (h - 1);
                ASSERT_TRUE(isInside(row0, column0));
                EXPECT_NEAR(Figure(run.out, name, walk.label), degrees, 0.051) << name << " " << walk.label;
            }
        }
        nuvrel_deinit();
    }
    // The sample rig's lens sees the whole half-sphere.
    const ToolRun sample = RunTool({"check", kRig, "--size", "640x240"});
    EXPECT_TRUE(Contains(sample.out, "  inside the image:      100.00 % of the view")) << sample.out;
    EXPECT_TRUE(Contains(sample.out, "  reaches:               90.0 left, 90.0 right, 90.0 up, 90.0 down")) << sample.out;
    EXPECT_TRUE(Contains(sample.out, "  lens fold:             none")) << sample.out;
    EXPECT_TRUE(Contains(sample.out, "Vertical disparity")) << sample.out;
}

// A lens made to fold at 70 degrees off axis (theta + k1 theta^3 with k1 = -1 / (3 theta^2)): check
// names the fold within a degree for both eyes, warns of it, colours it in the picture.
TEST_F(ToolTest, CheckFindsTheFoldOfALens) {
    const double fold = 70.0 * 3.14159265358979323846 / 180.0;
    char radial[80];
    std::snprintf(radial, sizeof radial, "radial_distortion: [%.9f, 0, 0]", -1.0 / (3.0 * fold * fold));
    std::string rig = ReadFile(kFixtures + "/example.txt");
    for (std::size_t at = rig.find("radial_distortion: [0.1, -0.02, 0.03]"); at != std::string::npos;
         at = rig.find("radial_distortion: [0.1, -0.02, 0.03]")) {
        rig.replace(at, std::strlen("radial_distortion: [0.1, -0.02, 0.03]"), radial);
    }
    WriteFile(Path("folding.txt"), rig);
    const std::string png = Path("coverage.png");
    const ToolRun run = RunTool({"check", Path("folding.txt"), "--size", "640x240", "--png", png});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* eye : {"left", "right"}) {
        EXPECT_NEAR(Figure(run.out, eye, "lens fold:             at"), 70.0, 1.0) << eye << "\n" << run.out;
    }
    EXPECT_TRUE(Contains(run.out, ": radial_distortion: the lens model folds back at 70.0 degrees off axis"))
        << run.out;
    EXPECT_EQ(PngSize(ReadFile(png)), std::make_pair(2 * 320 + 8, 240));
    EXPECT_EQ(RunTool({"check", "--strict", Path("folding.txt")}).status, 1);

    // The picture: per eye, red (or its lighter grid shade) exactly where the tables are on a clamp
    // bound, amber for the share of the view the report gives as folded, green for the rest.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(nuvrel_init_mapping(Path("folding.txt").c_str(), 640, 240), 0);
    const int* tables[2][2] = {{lmap_yx, lmap_yy}, {rmap_yx, rmap_yy}};
    // Each eye's camera sees the view's pixel at the angle of R v from its axis, v the grid's
    // direction (latitude down the rows, longitude from the left, 180 degrees each), R its
    // orientation: (0.01, -0.02, 0.03) and (0.02, 0.01, -0.03) in example.txt.
    const Eigen::Matrix3d rotations[2] = {AngleAxisToMatrix(Eigen::Vector3d(0.01, -0.02, 0.03)),
                                          AngleAxisToMatrix(Eigen::Vector3d(0.02, 0.01, -0.03))};
    const auto offAxis = [&](int eye, int row, int column) {
        const double phi = row * M_PI / 239 - M_PI / 2;
        const double lambda = M_PI - column * M_PI / 319;
        const Eigen::Vector3d v = rotations[eye] *
            Eigen::Vector3d(std::cos(phi) * std::cos(lambda), std::sin(phi), std::cos(phi) * std::sin(lambda));
        return std::atan2(std::hypot(v.x(), v.y()), v.z());
    };
    const std::uint8_t colours[3][3] = {{64, 160, 72}, {176, 48, 48}, {232, 168, 40}};  // inside, outside, folded
    for (int eye = 0; eye < 2; ++eye) {
        long long counts[3] = {0, 0, 0};
        long long mismatches = 0;
        long long foldMismatches = 0;
        for (int row = 0; row < 240; ++row) {
            for (int column = 0; column < 320; ++column) {
                const std::uint8_t* pixel =
                    &rgb[(static_cast<std::size_t>(row) * (2 * 320 + 8) + eye * (320 + 8) + column) * 3];
                int kind = -1;
                for (int k = 0; k < 3; ++k) {
                    bool plain = true;
                    bool light = true;
                    for (int c = 0; c < 3; ++c) {
                        plain = plain && pixel[c] == colours[k][c];
                        light = light && pixel[c] == (colours[k][c] + 255) / 2;
                    }
                    if (plain || light) kind = k;
                }
                ASSERT_GE(kind, 0) << "row " << row << " column " << column;
                ++counts[kind];
                const int x = tables[eye][0][row * 320 + column];
                const int y = tables[eye][1][row * 320 + column];
                const bool outside = x <= 0 || x >= 318 * 1024 || y <= 0 || y >= 238 * 1024;
                mismatches += outside != (kind == 1);
                if (!outside && std::fabs(offAxis(eye, row, column) - fold) > 1e-6) {
                    foldMismatches += (offAxis(eye, row, column) > fold) != (kind == 2);
                }
            }
        }
        const char* name = eye == 0 ? "left" : "right";
        EXPECT_EQ(mismatches, 0) << name;
        EXPECT_EQ(foldMismatches, 0) << name;
        EXPECT_GT(counts[2], 0) << name;
        const std::size_t at =
            run.out.find("of the view repeats itself",
                         run.out.find(std::string("\n") + name + " eye\n", run.out.find("Coverage of each eye")));
        ASSERT_NE(at, std::string::npos) << run.out;
        const double folded = std::atof(run.out.c_str() + run.out.rfind(": ", at) + 2);
        EXPECT_NEAR(100.0 * counts[2] / (320.0 * 240.0), folded, 0.005) << name;
    }
    nuvrel_deinit();
}

// Vertical disparity at the view's centre for a right eye 1 cm below the left one (y is down) and
// 6 cm to its right: a point straight ahead at distance d is seen asin(0.01 / |(-0.06, -0.01, d)|)
// higher by the right eye, in rows of 239 / pi per radian for views of 240 rows.
TEST_F(ToolTest, CheckShowsTheVerticalDisparityOfTheBaseline) {
    std::string rig = ReadFile(kFixtures + "/example.txt");
    rig.replace(rig.find("position: [0.06, 0, 0]"), std::strlen("position: [0.06, 0, 0]"), "position: [0.06, 0.01, 0]");
    WriteFile(Path("low.txt"), rig);
    const ToolRun run = RunTool({"check", Path("low.txt"), "--size", "640x240"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::size_t at = run.out.find("  centre:");
    ASSERT_NE(at, std::string::npos) << run.out;
    double near = 0;
    double far = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "  centre: %lf / %lf", &near, &far), 2) << run.out.substr(at, 60);
    const auto rows = [](double d) { return std::asin(0.01 / std::sqrt(0.06 * 0.06 + 0.01 * 0.01 + d * d)) * 239 / M_PI; };
    EXPECT_NEAR(near, rows(1.0), 0.006);
    EXPECT_NEAR(far, rows(3.0), 0.006);
}

TEST_F(ToolTest, CheckPictureNeedsASize) {
    const ToolRun run = RunTool({"check", kRig, "--png", Path("coverage.png")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "--png needs --size WxH")) << run.err;
    EXPECT_FALSE(Exists(Path("coverage.png")));
}

// The example rig (calibrated 640 x 480) for 2560 x 960 frames: each eye 1280 x 960, so the
// records double: left fx 500, cx 640, cy 480; right fx 504, cx 644, cy 476.
TEST_F(ToolTest, CheckShowsValuesAndTheDerivedCameraRecords) {
    const ToolRun run = RunTool({"check", kFixtures + "/example.txt", "--size", "2560x960"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string expected[] = {
        "  size:                  640 x 480\n",
        "  focal length:          250\n",
        "  principal point:       320, 240\n",
        "  radial distortion:     0.1, -0.02, 0.03\n",
        "  orientation:           0.02, 0.01, -0.03",
        "  time offset:           2.5 ms\n",
        "  orientation:           0.1 -0.2 0.3\n",
        "Camera records for 2560x960 frames (each eye 1280x960):\n",
        "left eye\n  fx, fy:       500, 500\n  cx, cy:       640, 480\n",
        "right eye\n  fx, fy:       504, 504\n  cx, cy:       644, 476\n",
        "  size_x, y:    640, 480 (calibrated size)\n",
        "  p1, p2:       0.01, -0.02\n",
    };
    for (const std::string& line : expected) {
        EXPECT_TRUE(Contains(run.out, line)) << "expected '" << line << "' in:\n" << run.out;
    }
    const ToolRun plain = RunTool({"check", kFixtures + "/example.txt"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(Contains(plain.out, "Camera records"));
}

// The demo: every picture at its size, the embedded rig byte for byte the shipped file, the raw
// frame, and a match with the ideal view of at least 40 dB for both eyes, luma and chroma.
TEST_F(ToolTest, DemoWritesThePicturesAndMatchesTheIdealView) {
    const std::string out = Path("demo/pictures");
    const ToolRun run = RunTool({"demo", "--out", out});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    struct Picture {
        const char* name;
        std::pair<int, int> size;
    };
    const Picture pictures[] = {{"input.png", {2560, 960}},
                                {"left.png", {1280, 960}},
                                {"right.png", {1280, 960}},
                                {"output.png", {2560, 960}},
                                {"ideal.png", {1280, 960}}};
    for (const Picture& picture : pictures) {
        EXPECT_EQ(PngSize(ReadFile(out + "/" + picture.name)), picture.size) << picture.name;
        EXPECT_TRUE(Contains(run.out, out + "/" + picture.name)) << run.out;
    }
    EXPECT_TRUE(ReadFile(out + "/sample-rig.txt") == ReadFile(kRig));
    EXPECT_EQ(ReadFile(out + "/input.nv21").size(), 2560u * 960 * 3 / 2);

    int eyes = 0;
    for (const char* eye : {"left eye ", "right eye"}) {
        const std::size_t at = run.out.find(std::string("  ") + eye + "  luma ");
        ASSERT_NE(at, std::string::npos) << run.out;
        double luma = 0;
        double chroma = 0;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, " %*s eye luma %lf dB, chroma %lf dB", &luma, &chroma), 2)
            << run.out.substr(at, 80);
        EXPECT_GE(luma, 40.0) << eye;
        EXPECT_GE(chroma, 40.0) << eye;
        ++eyes;
    }
    EXPECT_EQ(eyes, 2);
}

TEST_F(ToolTest, DemoWritesToNuvrelDemoByDefault) {
    const ToolRun run = RunTool({"demo"}, "/dev/null", Stdout::kFile, scratch_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PngSize(ReadFile(Path("nuvrel-demo/output.png"))), std::make_pair(2560, 960));
}

TEST_F(ToolTest, DemoNamesADirectoryItCannotCreate) {
    const ToolRun run = RunTool({"demo", "--out", "/dev/null/demo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "nuvrel demo: cannot create /dev/null/demo")) << run.err;
}

// --- The rig's options: exchanged eyes and a turned view. ---

// Each frame with its two halves exchanged, row by row, luma and chroma.
std::string ExchangeHalves(const std::string& frames) {
    std::string exchanged = frames;
    for (std::size_t row = 0; row < frames.size() / kWidth; ++row) {
        const std::size_t at = row * kWidth;
        exchanged.replace(at, kEyeWidth, frames, at + kEyeWidth, kEyeWidth);
        exchanged.replace(at + kEyeWidth, kEyeWidth, frames, at, kEyeWidth);
    }
    return exchanged;
}

// A rig whose eyes differ (focal length, centre, distortion): frames with exchanged halves,
// dewarped with --swap-eyes, equal the frames as they were dewarped without it, in both layouts.
TEST_F(ToolTest, SwapEyesOfExchangedHalvesEqualsThePlainDewarp) {
    const std::string rig = kFixtures + "/example.txt";
    const std::string frames = Frames(2, 11);
    WriteFile(Path("in.nv21"), frames);
    WriteFile(Path("exchanged.nv21"), ExchangeHalves(frames));
    for (const char* layout : {"sbs", "tb"}) {
        for (const char* outside : {"edge", "black"}) {
            SCOPED_TRACE(std::string(layout) + " " + outside);
            const std::vector<std::string> common = {"dewarp", "--calib", rig, "--size", "128x64", "-y",
                                                     "--layout", layout, "--outside", outside};
            std::vector<std::string> plain = common;
            plain.insert(plain.end(), {Path("in.nv21"), Path("plain.nv21")});
            std::vector<std::string> swapped = common;
            swapped.insert(swapped.end(), {"--swap-eyes", Path("exchanged.nv21"), Path("swapped.nv21")});
            ASSERT_EQ(RunTool(plain).status, 0);
            const ToolRun run = RunTool(swapped);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string expected = ReadFile(Path("plain.nv21"));
            ASSERT_EQ(expected.size(), 2 * kFrameBytes);
            EXPECT_TRUE(ReadFile(Path("swapped.nv21")) == expected);
            // The exchange matters: without the option the eyes come out otherwise.
            swapped.erase(std::find(swapped.begin(), swapped.end(), "--swap-eyes"));
            ASSERT_EQ(RunTool(swapped).status, 0);
            EXPECT_FALSE(ReadFile(Path("swapped.nv21")) == expected);
        }
    }
}

TEST_F(ToolTest, RotateZeroIsNoRotation) {
    const std::string frames = Frames(1, 12);
    WriteFile(Path("in.nv21"), frames);
    for (const char* zero : {"0,0,0", "-0,0.0,0"}) {
        const ToolRun run = RunTool(Dewarp({"-y", "--rotate", zero, Path("in.nv21"), Path("out.nv21")}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFile(Path("out.nv21")) == SideBySide(Reference(frames))) << zero;
    }
}

constexpr double kDegree = M_PI / 180.0;

// V = R_y(yaw) R_x(pitch) R_z(roll), right-handed turns about the camera frame's axes (x right, y
// down, z forward): a point the calibrated view shows at direction p appears at V^T p.
Eigen::Matrix3d Turn(double yaw, double pitch, double roll) {
    return (Eigen::AngleAxisd(yaw * kDegree, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(pitch * kDegree, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(roll * kDegree, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

// An ideal rig: equidistant fisheye lenses (no distortion, no turn) whose image circle of 180
// degrees fills each 256 x 256 eye.
std::string IdealRig() {
    std::string rig;
    for (const char* section : {"[Left]", "[Right]"}) {
        rig += std::string(section) +
               "\nsize_x: 256\nsize_y: 256\nfocal_length: 81.48733086\nprincipal_point: [127.5, 127.5]\n"
               "pixel_aspect_ratio: 1\nradial_distortion: [0, 0, 0]\ntangential_distortion: [0, 0]\n" +
               (section[1] == 'L' ? "position: [0, 0, 0]" : "position: [0.064, 0, 0]") +
               "\norientation: [0, 0, 0]\n\n";
    }
    return rig + "[IMU]\ntime_offset_in_ms: 0\norientation: 0 0 0\n";
}

// A small bright spot (1.5 degrees) at the view's direction `spot` on a dark ground, through the
// ideal lens, in both eyes; dewarped with each turn, its centroid lands at V^T spot within a pixel.
TEST_F(ToolTest, RotateMovesAMarkerWhereTheTurnPutsIt) {
    constexpr int kEye = 256;
    WriteFile(Path("ideal.txt"), IdealRig());
    CameraModel leftModel{};
    CameraDistort leftDistort{};
    CameraModel rightModel{};
    CameraDistort rightDistort{};
    ASSERT_EQ(nuvrel_read_param(Path("ideal.txt").c_str(), leftModel, leftDistort, rightModel, rightDistort, kEye,
                                kEye), 0);
    const nuvrel::scene::Lens lens = nuvrel::scene::LensOf(leftModel, leftDistort);

    struct Case {
        double yaw, pitch, roll;
        Eigen::Vector3d spot;
        // Where the turn puts it, as a head turns: degrees right of and below the view's centre.
        double right, below;
    };
    const Eigen::Vector3d ahead(0, 0, 1);
    const Eigen::Vector3d horizonRight(std::sin(30 * kDegree), 0, std::cos(30 * kDegree));
    const Case cases[] = {
        {20, 0, 0, ahead, -20, 0},           // yaw right: a point ahead appears 20 degrees left
        {0, 10, 0, ahead, 0, 10},            // pitch up: it appears 10 degrees below
        {0, 0, 10, horizonRight, NAN, NAN},  // roll clockwise: a point on the horizon to the right moves up
        {-35, 12, -7, Eigen::Vector3d(0.3, -0.2, 0.9).normalized(), NAN, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.yaw) + "," + std::to_string(c.pitch) + "," + std::to_string(c.roll));
        const auto spotScene = [&](const Eigen::Vector3d& direction) {
            const double angle = std::acos(std::min(1.0, direction.normalized().dot(c.spot)));
            const double sigma = 1.5 * kDegree;
            return nuvrel::scene::Colour{16.0 + 219.0 * std::exp(-angle * angle / (2 * sigma * sigma)), 128, 128};
        };
        const nuvrel::scene::Nv21Image eye = nuvrel::scene::RenderFisheye(lens, kEye, kEye, spotScene);
        const std::vector<std::uint8_t> frame = nuvrel::scene::SideBySide(eye, eye);
        WriteFile(Path("spot.nv21"), std::string(frame.begin(), frame.end()));
        char turn[64];
        std::snprintf(turn, sizeof turn, "%g,%g,%g", c.yaw, c.pitch, c.roll);
        const ToolRun run = RunTool({"dewarp", "--calib", Path("ideal.txt"), "--size", "512x256", "-y", "--rotate",
                                     turn, Path("spot.nv21"), Path("out.nv21")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = ReadFile(Path("out.nv21"));
        ASSERT_EQ(out.size(), frame.size());

        const Eigen::Vector2d expected =
            nuvrel::scene::GridPosition(Turn(c.yaw, c.pitch, c.roll).transpose() * c.spot, kEye, kEye);
        const double centre = (kEye - 1) / 2.0;
        const double perDegree = (kEye - 1) / 180.0;
        if (!std::isnan(c.right)) {
            EXPECT_NEAR(expected.x(), centre + c.right * perDegree, 0.01);
            EXPECT_NEAR(expected.y(), centre + c.below * perDegree, 0.01);
        }
        if (c.roll > 0 && c.yaw == 0 && c.pitch == 0) {
            EXPECT_LT(expected.y(), centre - 3 * perDegree);
        }
        for (int half = 0; half < 2; ++half) {
            // The luma centroid above the ground, within 8 pixels of the expected place.
            double sum = 0, sumX = 0, sumY = 0;
            for (int row = 0; row < kEye; ++row) {
                for (int column = 0; column < kEye; ++column) {
                    if (std::hypot(column - expected.x(), row - expected.y()) > 8) continue;
                    const double weight =
                        static_cast<unsigned char>(out[static_cast<std::size_t>(row) * 2 * kEye + half * kEye + column]) -
                        16.0;
                    sum += std::max(weight, 0.0);
                    sumX += std::max(weight, 0.0) * column;
                    sumY += std::max(weight, 0.0) * row;
                }
            }
            ASSERT_GT(sum, 1000.0) << "no spot near the expected place, eye " << half;
            EXPECT_NEAR(sumX / sum, expected.x(), 1.0) << "eye " << half;
            EXPECT_NEAR(sumY / sum, expected.y(), 1.0) << "eye " << half;
        }
    }
}

// check --size with --swap-eyes and --rotate: the records and coverage of the tables the dewarp
// uses, built here from the file's records with the orientation R V (R the eye's, V the turn); the
// exchange changes which half an eye is read from, not its view.
TEST_F(ToolTest, CheckShowsTheCoverageOfTheTurnedAndSwappedView) {
    const std::string rig = kFixtures + "/example.txt";
    CameraModel models[2] = {};
    CameraDistort distorts[2] = {};
    ASSERT_EQ(nuvrel_read_param(rig.c_str(), models[0], distorts[0], models[1], distorts[1], 320, 240), 0);
    struct Case {
        std::vector<std::string> options;
        double yaw, pitch, roll;
    };
    const Case cases[] = {{{"--rotate", "0,30,0"}, 0, 30, 0},
                          {{"--rotate", "25,-10,5", "--swap-eyes"}, 25, -10, 5},
                          {{"--swap-eyes"}, 0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"check", rig, "--size", "640x240"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(args.back());
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        for (int eye = 0; eye < 2; ++eye) {
            const Eigen::Matrix3d turned =
                AngleAxisToMatrix(Eigen::Vector3d(distorts[eye].orientation[0], distorts[eye].orientation[1],
                                                  distorts[eye].orientation[2])) *
                Turn(c.yaw, c.pitch, c.roll);
            const Eigen::AngleAxisd angleAxis(turned);
            CameraDistort distort = distorts[eye];
            for (int i = 0; i < 3; ++i) distort.orientation[i] = angleAxis.angle() * angleAxis.axis()(i);
            int* x = nullptr;
            int* y = nullptr;
            nuvrel_fisheye(models[eye], distort, 320, 240, &x, &y, 0, 0, 1.0);
            long long inside = 0;
            for (int e = 0; e < 320 * 240; ++e) {
                inside += x[e] > 0 && x[e] < 318 * 1024 && y[e] > 0 && y[e] < 238 * 1024;
            }
            delete[] x;
            delete[] y;
            const char* name = eye == 0 ? "left" : "right";
            EXPECT_NEAR(Figure(run.out, name, "inside the image:"), 100.0 * inside / (320.0 * 240.0), 0.005) << name;
            // The record shown is the eye's own, wherever its half.
            char focal[64];
            std::snprintf(focal, sizeof focal, "%s eye\n  fx, fy:       %.10g", name, models[eye].fx);
            EXPECT_TRUE(Contains(run.out, focal)) << run.out;
        }
        if (c.pitch == 30) {
            EXPECT_LT(Figure(run.out, "left", "inside the image:"), 99.0);
        }
        EXPECT_EQ(Contains(run.out, "with --swap-eyes: the left eye is read from the right half"),
                  c.options.back() == "--swap-eyes");
    }
}

// A rolled view tilts the baseline: a point straight ahead 1 m away is seen by eyes at V^T p, so the
// right eye (6 cm to the right) sits 6 sin(10) cm higher for a roll of 10 degrees.
TEST_F(ToolTest, CheckShowsTheVerticalDisparityOfARolledView) {
    const ToolRun run = RunTool({"check", kFixtures + "/example.txt", "--size", "640x240", "--rotate", "0,0,10"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::size_t at = run.out.find("  centre:");
    ASSERT_NE(at, std::string::npos) << run.out;
    double near = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "  centre: %lf", &near), 1);
    const Eigen::Vector3d right = Turn(0, 0, 10).transpose() * Eigen::Vector3d(0.06, 0, 0);
    const Eigen::Vector3d seen = Eigen::Vector3d(0, 0, 1) - right;
    EXPECT_NEAR(near, -std::asin(seen.y() / seen.norm()) * 239 / M_PI, 0.006);
    EXPECT_LT(near, -0.7);
}

}  // namespace
