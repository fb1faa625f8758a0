// nuvrel dewarp: raw side-by-side NV21 frames in, dewarped NV21 frames out, frame after frame.
//
// Everything that can be refused is refused before the first byte is read: the options, the frame
// geometry, the calibration (with its line and reason) and the library's set-up. The buffers are
// allocated once; each frame is one whole read, one nuvrel_main call, one join and one whole
// write. A final frame that is cut short is reported and not written, and a write that fails
// (a full disk, a closed pipe) ends the job with the reason.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "calibration_report.h"
#include "commands.h"
#include "frame_layout.h"
#include "frame_stream.h"
#include "nuvrel.h"
#include "picture.h"
#include "progress.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel dewarp --calib FILE --size WxH [OPTIONS] IN OUT\n"
    "       nuvrel dewarp --calib FILE --size WxH --layout separate [OPTIONS] IN LEFT RIGHT\n"
    "\n"
    "Dewarps raw NV21 frames, each holding both fisheye eyes side by side, into 180 x 180 degree\n"
    "latitude/longitude views. IN and OUT are files, or '-' for standard input and output.\n"
    "\n"
    "Options:\n"
    "  --calib FILE      the rig's calibration file ('nuvrel check FILE' explains it)\n"
    "  --size WxH        input frame size, both eyes: W a multiple of 4, H even\n"
    "  --stride BYTES    bytes from one input row to the next (default: W)\n"
    "  --chroma-row ROW  input row at which the V/U rows begin (default: H); one input frame\n"
    "                    is then BYTES x (ROW + H/2) bytes\n"
    "  --layout LAYOUT   sbs       both eyes side by side in one WxH NV21 frame (default)\n"
    "                    tb        left eye above right eye in one (W/2)x(2H) NV21 frame\n"
    "                    separate  each eye's (W/2)xH NV21 frames to its own output, LEFT, RIGHT\n"
    "  --frames N        stop after N frames\n"
    "  --png FILE        also write the first output frame as a PNG picture\n"
    "  --progress        show frames done and frames per second on standard error\n"
    "                    (shown anyway when standard error is a terminal)\n"
    "  --help            show this text\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt nv21 - |\n"
    "    nuvrel dewarp --calib rig.txt --size 2560x960 - - |\n"
    "    ffmpeg -f rawvideo -pix_fmt nv21 -s 2560x960 -i - out.mp4\n";

const std::vector<OptionSpec> kOptions = {
    {"calib", true},  {"size", true},   {"stride", true},    {"chroma-row", true}, {"layout", true},
    {"frames", true}, {"png", true},    {"progress", false}, {"help", false},
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "nuvrel dewarp: %s\n", message.c_str());
    return kExitFailure;
}

struct DewarpJob {
    std::string calibration;
    StereoGeometry geometry;
    Layout layout = Layout::kSideBySide;
    long long frameLimit = 0;  // 0: all frames
    std::string preview;       // PNG path, or ""
    bool progress = false;
    std::string input;
    std::vector<std::string> outputs;  // one, or two for separate
};

// Options into a job, or a usage error message.
bool ReadJob(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (!arguments.Has("calib")) {
        *error = "--calib FILE is required";
        return false;
    }
    if (!arguments.Has("size")) {
        *error = "--size WxH is required";
        return false;
    }
    job->calibration = arguments.Value("calib");
    StereoGeometry& geometry = job->geometry;
    if (!ParseSize(arguments.Value("size"), &geometry.frameWidth, &geometry.frameHeight)) {
        *error = "--size '" + arguments.Value("size") + "' is not of the form WxH (for example 2560x960)";
        return false;
    }
    const std::string sizeProblem = StereoSizeProblem(geometry.frameWidth, geometry.frameHeight);
    if (!sizeProblem.empty()) {
        *error = "--size " + sizeProblem;
        return false;
    }
    long long value = 0;
    geometry.rowStride = geometry.frameWidth;
    if (arguments.Has("stride")) {
        if (!ParseCount(arguments.Value("stride"), 1, 1 << 30, &value)) {
            *error = "--stride '" + arguments.Value("stride") + "' is not a number of bytes";
            return false;
        }
        geometry.rowStride = static_cast<int>(value);
    }
    geometry.chromaRow = geometry.frameHeight;
    if (arguments.Has("chroma-row")) {
        if (!ParseCount(arguments.Value("chroma-row"), 0, 1 << 30, &value)) {
            *error = "--chroma-row '" + arguments.Value("chroma-row") + "' is not a row number";
            return false;
        }
        geometry.chromaRow = static_cast<int>(value);
    }
    const std::string layoutProblem = InputLayoutProblem(geometry);
    if (!layoutProblem.empty()) {
        *error = layoutProblem;
        return false;
    }
    if (arguments.Has("layout") && !ParseLayout(arguments.Value("layout"), &job->layout)) {
        *error = "--layout '" + arguments.Value("layout") + "' is none of sbs, tb, separate";
        return false;
    }
    if (arguments.Has("frames") && !ParseCount(arguments.Value("frames"), 1, 1LL << 62, &job->frameLimit)) {
        *error = "--frames '" + arguments.Value("frames") + "' is not a positive number";
        return false;
    }
    if (arguments.Has("png")) {
        job->preview = arguments.Value("png");
    }
    job->progress = arguments.Has("progress") || ::isatty(STDERR_FILENO) == 1;

    const std::size_t wanted = job->layout == Layout::kSeparate ? 3 : 2;
    if (arguments.positionals.size() != wanted) {
        *error = job->layout == Layout::kSeparate ? "--layout separate takes IN LEFT RIGHT"
                                                  : "expected IN and OUT";
        return false;
    }
    job->input = arguments.positionals[0];
    job->outputs.assign(arguments.positionals.begin() + 1, arguments.positionals.end());
    if (job->outputs.size() == 2 && job->outputs[0] == "-" && job->outputs[1] == "-") {
        *error = "LEFT and RIGHT cannot both be standard output";
        return false;
    }
    return true;
}

// The preview picture of the first output frame: side by side for sbs and separate, stacked for tb.
bool WritePreview(const DewarpJob& job, const std::uint8_t* left, const std::uint8_t* right,
                  std::vector<std::uint8_t>* scratch, std::string* error) {
    const StereoGeometry& geometry = job.geometry;
    const Layout joined = job.layout == Layout::kTopBottom ? Layout::kTopBottom : Layout::kSideBySide;
    scratch->resize(2 * geometry.EyeBytes());
    JoinEyes(left, right, geometry.EyeWidth(), geometry.frameHeight, joined, scratch->data());
    const int pictureWidth = joined == Layout::kTopBottom ? geometry.EyeWidth() : geometry.frameWidth;
    const int pictureHeight = joined == Layout::kTopBottom ? 2 * geometry.frameHeight : geometry.frameHeight;
    return WriteNv21Png(job.preview, scratch->data(), pictureWidth, pictureHeight, error);
}

int Dewarp(const DewarpJob& job) {
    std::string error;
    if (!CalibrationAccepted(job.calibration, &error)) {
        std::fprintf(stderr, "nuvrel dewarp: calibration rejected\n%s", error.c_str());
        return kExitFailure;
    }
    const StereoGeometry& geometry = job.geometry;
    if (nuvrel_init_mapping(job.calibration.c_str(), geometry.frameWidth, geometry.frameHeight) != 0) {
        return Fail("set-up failed for " + job.calibration + " at " + std::to_string(geometry.frameWidth) + "x" +
                    std::to_string(geometry.frameHeight));
    }
    struct Teardown {
        ~Teardown() { nuvrel_deinit(); }
    } teardown;

    FrameFile input;
    if (!input.OpenInput(job.input, &error)) {
        return Fail(error);
    }
    std::vector<FrameFile> outputs(job.outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (input.IsSameFile(job.outputs[i])) {
            return Fail(job.outputs[i] + " is the input file: writing it would destroy the frames being read");
        }
        if (!outputs[i].OpenOutput(job.outputs[i], &error)) {
            return Fail(error);
        }
    }

    const std::size_t frameBytes = geometry.InputFrameBytes();
    const std::size_t eyeBytes = geometry.EyeBytes();
    const std::size_t outputBytes = OutputFrameBytes(geometry, job.layout);
    WidenPipe(input.Descriptor(), frameBytes);
    for (FrameFile& output : outputs) {
        WidenPipe(output.Descriptor(), outputBytes);
    }

    // All per-frame storage, once.
    std::vector<std::uint8_t> frame(frameBytes);
    std::vector<std::uint8_t> left(eyeBytes);
    std::vector<std::uint8_t> right(eyeBytes);
    std::vector<std::uint8_t> joined(job.layout == Layout::kSeparate ? 0 : outputBytes);
    std::vector<std::uint8_t> scratch;

    long long total = input.FramesInFile(frameBytes);
    if (job.frameLimit > 0 && (total == 0 || job.frameLimit < total)) {
        total = job.frameLimit;
    }
    ProgressLine progress(stderr, total);

    long long done = 0;
    int status = kExitSuccess;
    while (job.frameLimit == 0 || done < job.frameLimit) {
        const ReadResult read = ReadFrame(input.Descriptor(), frame.data(), frameBytes);
        if (read.status == ReadStatus::kEnd) {
            break;
        }
        if (read.status == ReadStatus::kShort) {
            error = input.Name() + " ends inside frame " + std::to_string(done + 1) + ": " +
                    std::to_string(read.bytes) + " of its " + std::to_string(frameBytes) +
                    " bytes; that part frame is not written";
            status = kExitFailure;
            break;
        }
        if (read.status == ReadStatus::kError) {
            error = "cannot read frame " + std::to_string(done + 1) + " from " + input.Name() + ": " +
                    std::strerror(read.error);
            status = kExitFailure;
            break;
        }
        if (nuvrel_main(frame.data(), geometry.frameWidth, geometry.frameHeight, geometry.rowStride,
                        geometry.chromaRow, left.data(), right.data()) != 0) {
            error = "the library refused frame " + std::to_string(done + 1);
            status = kExitFailure;
            break;
        }
        int writeError = 0;
        std::size_t failed = 0;
        if (job.layout == Layout::kSeparate) {
            writeError = WriteFrame(outputs[0].Descriptor(), left.data(), eyeBytes);
            if (writeError == 0) {
                failed = 1;
                writeError = WriteFrame(outputs[1].Descriptor(), right.data(), eyeBytes);
            }
        } else {
            JoinEyes(left.data(), right.data(), geometry.EyeWidth(), geometry.frameHeight, job.layout, joined.data());
            writeError = WriteFrame(outputs[0].Descriptor(), joined.data(), outputBytes);
        }
        if (writeError != 0) {
            error = "cannot write frame " + std::to_string(done + 1) + " to " + outputs[failed].Name() + ": " +
                    std::strerror(writeError);
            status = kExitFailure;
            break;
        }
        if (done == 0 && !job.preview.empty() && !WritePreview(job, left.data(), right.data(), &scratch, &error)) {
            status = kExitFailure;
            break;
        }
        ++done;
        if (job.progress) {
            progress.Update(done);
        }
    }
    if (job.progress) {
        progress.Finish(done);
    }
    for (FrameFile& output : outputs) {
        std::string closeError;
        if (!output.Close(&closeError) && status == kExitSuccess) {
            error = closeError;
            status = kExitFailure;
        }
    }
    if (status != kExitSuccess) {
        return Fail(error);
    }
    return kExitSuccess;
}

}  // namespace

int RunDewarp(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, kOptions, &arguments, &error)) {
        return UsageError("dewarp", error, kUsage);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    DewarpJob job;
    if (!ReadJob(arguments, &job, &error)) {
        return UsageError("dewarp", error, kUsage);
    }
    return Dewarp(job);
}

}  // namespace nuvrel::tool
