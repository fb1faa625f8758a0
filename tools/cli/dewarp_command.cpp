// nuvrel dewarp: side-by-side stereo fisheye frames in, dewarped frames out.
//
// The job is a frame source (raw NV21 frames on a file or a pipe), the library's dewarp, and a
// frame sink (raw NV21 frames in one of three layouts), joined by the read / dewarp / write
// pipeline. Everything that can be refused is refused before any output is created: the options,
// the frame geometry, the calibration (with its line and reason), an input file whose length does
// not fit the frame size, and the library's set-up. SIGINT ends the job early but whole: the
// frames read are written, the output is closed, and the status is 130.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "calibration_report.h"
#include "commands.h"
#include "frame_layout.h"
#include "frame_pipeline.h"
#include "preview_sink.h"
#include "progress.h"
#include "raw_sink.h"
#include "raw_source.h"
#include "stereo_dewarp.h"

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
    "  --outside WHAT    what the view shows where the lens sees nothing:\n"
    "                    edge   the image's border, stretched (default: the library's own output)\n"
    "                    black  video black\n"
    "  --frames N        stop after N frames\n"
    "  --png FILE        also write the first output frame as a PNG picture\n"
    "  --progress        show frames done, frames per second and the time to go on standard\n"
    "                    error (shown anyway when standard error is a terminal)\n"
    "  --quiet           no progress line\n"
    "  --verbose         also show the library's own log lines (its set-up)\n"
    "  -h, --help        show this text\n"
    "\n"
    "Ctrl-C stops the job early: the frames read so far are written, and the status is 130.\n"
    "\n"
    "Example:\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt nv21 - |\n"
    "    nuvrel dewarp --calib rig.txt --size 2560x960 - - |\n"
    "    ffmpeg -f rawvideo -pix_fmt nv21 -s 2560x960 -i - out.mp4\n";

const std::vector<OptionSpec> kOptions = {
    {"calib", true},   {"size", true},     {"stride", true},    {"chroma-row", true},
    {"layout", true},  {"outside", true},  {"frames", true},    {"png", true},
    {"progress", false}, {"quiet", false}, {"verbose", false},  {"help", false},
};

struct DewarpJob {
    std::string calibration;
    StereoGeometry geometry;
    Layout layout = Layout::kSideBySide;
    Outside outside = Outside::kEdge;
    long long frameLimit = 0;  // 0: all frames
    std::string preview;       // PNG path, or ""
    bool progress = false;
    bool verbose = false;
    std::string input;
    std::vector<std::string> outputs;  // one, or two for separate
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "nuvrel dewarp: %s\n", message.c_str());
    return kExitFailure;
}

// --- Reading the options into a job; each step false with a usage error message. ---

bool ReadGeometry(const Arguments& arguments, StereoGeometry* geometry, std::string* error) {
    if (!arguments.Has("size")) {
        *error = "--size WxH is required";
        return false;
    }
    if (!ParseSize(arguments.Value("size"), &geometry->frameWidth, &geometry->frameHeight)) {
        *error = "--size '" + arguments.Value("size") + "' is not of the form WxH (for example 2560x960)";
        return false;
    }
    const std::string sizeProblem = StereoSizeProblem(geometry->frameWidth, geometry->frameHeight);
    if (!sizeProblem.empty()) {
        *error = "--size " + sizeProblem;
        return false;
    }
    long long value = 0;
    geometry->rowStride = geometry->frameWidth;
    if (arguments.Has("stride")) {
        if (!ParseCount(arguments.Value("stride"), 1, 1 << 30, &value)) {
            *error = "--stride '" + arguments.Value("stride") + "' is not a number of bytes";
            return false;
        }
        geometry->rowStride = static_cast<int>(value);
    }
    geometry->chromaRow = geometry->frameHeight;
    if (arguments.Has("chroma-row")) {
        if (!ParseCount(arguments.Value("chroma-row"), 0, 1 << 30, &value)) {
            *error = "--chroma-row '" + arguments.Value("chroma-row") + "' is not a row number";
            return false;
        }
        geometry->chromaRow = static_cast<int>(value);
    }
    *error = InputLayoutProblem(*geometry);
    return error->empty();
}

bool ReadOutputChoices(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (arguments.Has("layout") && !ParseLayout(arguments.Value("layout"), &job->layout)) {
        *error = "--layout '" + arguments.Value("layout") + "' is none of sbs, tb, separate";
        return false;
    }
    if (arguments.Has("outside") && !ParseOutside(arguments.Value("outside"), &job->outside)) {
        *error = "--outside '" + arguments.Value("outside") + "' is neither black nor edge";
        return false;
    }
    if (arguments.Has("frames") && !ParseCount(arguments.Value("frames"), 1, 1LL << 62, &job->frameLimit)) {
        *error = "--frames '" + arguments.Value("frames") + "' is not a positive number";
        return false;
    }
    if (arguments.Has("png")) {
        job->preview = arguments.Value("png");
    }
    return true;
}

bool ReadMessages(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (arguments.Has("quiet") && arguments.Has("progress")) {
        *error = "--quiet and --progress cannot both be given";
        return false;
    }
    job->progress = arguments.Has("progress") || (!arguments.Has("quiet") && ::isatty(STDERR_FILENO) == 1);
    job->verbose = arguments.Has("verbose");
    return true;
}

bool ReadPaths(const Arguments& arguments, DewarpJob* job, std::string* error) {
    const std::size_t wanted = job->layout == Layout::kSeparate ? 3 : 2;
    if (arguments.positionals.size() != wanted) {
        *error = job->layout == Layout::kSeparate ? "--layout separate takes IN LEFT RIGHT" : "expected IN and OUT";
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

bool ReadJob(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (!arguments.Has("calib")) {
        *error = "--calib FILE is required";
        return false;
    }
    job->calibration = arguments.Value("calib");
    return ReadGeometry(arguments, &job->geometry, error) && ReadOutputChoices(arguments, job, error) &&
           ReadMessages(arguments, job, error) && ReadPaths(arguments, job, error);
}

// --- Running the job. ---

// SIGINT raises the flag that ends the pipeline's reading; a signal handler reaches only static
// storage. A second Ctrl-C ends the process at once (the handler is reset after the first).
std::atomic<bool> interruptRequested{false};

extern "C" void RequestInterrupt(int) {
    interruptRequested.store(true);
}

class InterruptHandler {
public:
    InterruptHandler() {
        interruptRequested.store(false);
        struct sigaction action = {};
        action.sa_handler = RequestInterrupt;
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptHandler() { ::sigaction(SIGINT, &previous_, nullptr); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction previous_ = {};
};

bool CheckOutputsSpareTheInput(const DewarpJob& job, const FrameSource& source, std::string* error) {
    for (const std::string& output : job.outputs) {
        if (source.Reads(output)) {
            *error = output + " is the input file: writing it would destroy the frames being read";
            return false;
        }
    }
    return true;
}

int Report(const PipelineResult& result) {
    switch (result.ending) {
        case PipelineEnding::kComplete:
            return kExitSuccess;
        case PipelineEnding::kInterrupted:
            std::fprintf(stderr, "nuvrel dewarp: interrupted; the output holds the %lld frames done\n",
                         result.frames);
            return kExitInterrupted;
        case PipelineEnding::kInputEnded:
        case PipelineEnding::kOutputFailed:
            break;
    }
    return Fail(result.error);
}

int RunJob(const DewarpJob& job) {
    std::string error;
    if (!CalibrationAccepted(job.calibration, &error)) {
        std::fprintf(stderr, "nuvrel dewarp: calibration rejected\n%s", error.c_str());
        return kExitFailure;
    }
    RawSource source;
    if (!source.Open(job.input, job.geometry, &error) || !CheckOutputsSpareTheInput(job, source, &error)) {
        return Fail(error);
    }
    StereoDewarp dewarp;
    if (!dewarp.SetUp(job.calibration, job.geometry, job.outside, &error)) {
        return Fail(error);
    }
    RawSink rawSink;
    if (!rawSink.Open(job.outputs, job.geometry, job.layout, &error)) {
        return Fail(error);
    }
    PreviewSink previewSink(rawSink, job.preview, job.geometry, job.layout);
    FrameSink& sink = job.preview.empty() ? static_cast<FrameSink&>(rawSink) : previewSink;

    long long total = source.FrameCount();
    if (job.frameLimit > 0 && (total == 0 || job.frameLimit < total)) {
        total = job.frameLimit;
    }
    ProgressLine progress(stderr, total);
    InterruptHandler interruptHandler;
    PipelineOptions options;
    options.frameLimit = job.frameLimit;
    options.stop = &interruptRequested;
    options.progress = job.progress ? &progress : nullptr;
    const PipelineResult result = RunPipeline(
        source,
        [&dewarp](const std::uint8_t* frame, std::uint8_t* left, std::uint8_t* right, std::string* message) {
            return dewarp.Dewarp(frame, left, right, message);
        },
        sink, options);
    if (job.progress) {
        progress.Finish(result.frames);
    }
    return Report(result);
}

}  // namespace

int RunDewarp(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, kOptions, &arguments, &error)) {
        return UsageError("dewarp", error);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    DewarpJob job;
    if (!ReadJob(arguments, &job, &error)) {
        return UsageError("dewarp", error);
    }
    ShowLibraryLog(job.verbose);
    return RunJob(job);
}

}  // namespace nuvrel::tool
