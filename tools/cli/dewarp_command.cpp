// nuvrel dewarp: side-by-side stereo fisheye frames in, dewarped frames out.
//
// The job is a frame source (raw NV21 frames on a file or a pipe, or a video file's first video
// stream), the library's dewarp, and a frame sink (raw NV21 frames in one of three layouts, or an
// encoded VR180 video), joined by the read / dewarp / write pipeline. An input is a video when
// libavformat reads it as one, whatever its name; an output is a video when libavformat writes
// video under its name. Everything that can be refused is refused before any output is created:
// the options, the output's name and codec, the frame geometry, the calibration (with its line and
// reason), an input file whose length does not fit the frame size, a video whose size is not a
// stereo frame, an existing output without -y, and the library's set-up. SIGINT, SIGTERM and
// SIGHUP end the job early but whole: the frames read are written, the output is finished, and
// the status is 128 plus the signal's number; a second signal ends the process at once, removing
// a video's temporary file.
//
// --stabilize turns each frame's view by the camera's measured motion, smoothed
// (stabilisation_job.h): the motion is read, checked and planned before any output exists, and
// each frame is dewarped with its own turn, both eyes alike.
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "calibration/calibration_reader.h"
#include "calibration_report.h"
#include "commands.h"
#include "frame_layout.h"
#include "frame_pipeline.h"
#include "interrupt.h"
#include "motion/stabilisation.h"
#include "motion_report.h"
#include "output_file.h"
#include "photo_job.h"
#include "preview_sink.h"
#include "progress.h"
#include "raw_sink.h"
#include "raw_source.h"
#include "stabilisation_job.h"
#include "stereo/stereo_dewarper.h"
#include "turned_plans.h"
#include "video.h"
#include "view_options.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel dewarp --calib FILE [OPTIONS] IN.mp4 OUT.mp4\n"
    "       nuvrel dewarp --calib FILE --size WxH [OPTIONS] IN OUT\n"
    "       nuvrel dewarp --calib FILE --size WxH --layout separate [OPTIONS] IN LEFT RIGHT\n"
    "       nuvrel dewarp --calib FILE [OPTIONS] PHOTO.jpg OUT.jpg\n"
    "       nuvrel dewarp --calib FILE [OPTIONS] PHOTO... | DIR | 'GLOB' OUTDIR\n"
    "\n"
    "Dewarps stereo fisheye frames, both eyes side by side, into 180 x 180 degree\n"
    "latitude/longitude views. IN is raw frames of --size when it is given; without it, a video\n"
    "when FFmpeg reads it as one, whatever its name (a raw frames name, .yuv .nv21 .nv12 .raw\n"
    ".bin, then needs --size). OUT is a video when its name is one FFmpeg writes video to (.mp4\n"
    ".mkv .mov .webm .ts .m2ts .avi ...); raw frames for a name without a media extension or\n"
    "with a raw one. Raw frames are NV21, NV12 under a .nv12 name; '-' is standard input and\n"
    "output: a video on standard input is known by its content (raw frames there need --size),\n"
    "and a video goes to standard output with --format.\n"
    "\n"
    "A video output is a VR180 video: both eyes side by side (or top/bottom), tagged with\n"
    "stereo 3D and spherical (equirectangular, 180 x 180 degree) metadata, with the input's\n"
    "frame rate, timestamps (from 0), colours, audio and subtitle tracks, the camera's data\n"
    "tracks (camm and gpmd motion, its timecode) in .mp4 and .mov, chapters and tags.\n"
    "It is written to a temporary name and renamed at the end.\n"
    "\n"
    "Options:\n"
    "  --calib FILE      the rig's calibration file ('nuvrel check FILE' explains it)\n"
    "  --layout LAYOUT   sbs       both eyes side by side (default)\n"
    "                    tb        left eye above right eye\n"
    "                    separate  raw only: each eye's frames to its own output, LEFT, RIGHT\n"
    "  --outside WHAT    what the view shows where the lens sees nothing:\n"
    "                    black  video black (default for video outputs)\n"
    "                    edge   the image's border, stretched: the library's own output\n"
    "                           (default for raw outputs)\n"
    "  --swap-eyes       the left half of the input holds the right eye's image (dual-fisheye\n"
    "                    lenses on one sensor); the output still has the left eye on the left\n"
    "  --rotate YAW,PITCH,ROLL\n"
    "                    turn the view, in degrees, as a head turns: yaw to the right, pitch up,\n"
    "                    roll clockwise (to level a tilted rig, e.g. --rotate 0,-3,1.5)\n"
    "  --eye-size WxH    each output eye's size (default: the input eye's, W/2 x H); the view\n"
    "                    stays 180 x 180 degrees, and the video's or photo's metadata say so\n"
    "  --chroma HOW      sited  each colour sample taken where it stands, at its own site\n"
    "                           (default; the output is tagged with its chroma location)\n"
    "                    exact  the library's own bytes: each 2x2 block's colour from the\n"
    "                           source block under its top-left pixel\n"
    "  --interp FILTER   bilinear (default for video and raw frames), bicubic (Catmull-Rom)\n"
    "                    or lanczos (Lanczos-3, the default for photos)\n"
    "  --bit-depth 8|10  video outputs: the default is the input's, 10 for a 10-bit input\n"
    "                    (HEVC Main10 with libx265 unless --codec says otherwise), else 8\n"
    "  --force           write an 8-bit output of an HDR (PQ or HLG) input, which bands\n"
    "  --frames N        stop after N frames\n"
    "  --png FILE        also write the first output frame as a PNG picture\n"
    "  --progress        show frames done, frames per second and the time to go on standard\n"
    "                    error (shown anyway when standard error is a terminal)\n"
    "  --quiet           no progress line, and no warnings about the calibration\n"
    "  --strict          refuse a calibration that 'nuvrel check' warns about (by default its\n"
    "                    warnings are shown once at the start and the job goes on)\n"
    "  --verbose         also show the libraries' own log lines (the dewarp's set-up, FFmpeg)\n"
    "  -y, --overwrite   replace an existing output (otherwise it is refused)\n"
    "  -h, --help        show this text\n"
    "\n"
    "Video outputs:\n"
    "  --codec NAME      the encoder or codec (default libx264, or the container's own where it\n"
    "                    cannot hold H.264; libx265, hevc, libsvtav1 ... any FFmpeg video encoder)\n"
    "  --crf N           constant quality, lower is better (libx264 and libx265: default 18,\n"
    "                    0 to 51, 0 lossless in libx264; other encoders: their own range)\n"
    "  --preset NAME     the encoder's speed/size trade-off (libx264 and libx265: default medium;\n"
    "                    ultrafast .. veryslow)\n"
    "  --bitrate RATE    a target bit rate instead of --crf, e.g. 40M, 1.5M or 20000k\n"
    "  --no-vr-metadata  leave out the stereo 3D and spherical metadata\n"
    "  --format NAME     the container by FFmpeg's name (mp4, matroska, webm, mpegts ...), as\n"
    "                    ffmpeg's -f: needed for a video to standard output ('-' or 'pipe:');\n"
    "                    'pipe:NAME.mkv' takes it from NAME's extension\n"
    "\n"
    "Video inputs:\n"
    "  --stop-on-damage  end at the first damaged packet, keeping the frames before it, with\n"
    "                    status 1 (by default damage is read past, counted and reported)\n"
    "  --ss TIME         start at TIME into the input (90, 1:30, 0:01:30.5, 1500ms), as ffmpeg's\n"
    "                    -ss before -i: every stream is cut there and the output starts at 0\n"
    "  -t, --duration TIME\n"
    "                    stop after TIME of the input (from --ss)\n"
    "  --to TIME         stop at TIME into the input (not with -t)\n"
    "  --stabilize       turn each frame's view by the camera's own motion, smoothed, both\n"
    "                    eyes alike; the motion comes from --motion, else IN's name with .gcsv\n"
    "                    beside it, else IN's CAMM track, placed in the rig by the\n"
    "                    calibration's [IMU] section\n"
    "  --motion FILE     with --stabilize: a GCSV or CSV gyro log, or a file with a CAMM track\n"
    "  --smooth SECONDS  with --stabilize: how smooth the path is (default 1; 0 locks the view\n"
    "                    to the first frame's orientation)\n"
    "  --horizon         with --stabilize: also level the view from the accelerometer's gravity\n"
    "  --dry-run         with --stabilize: show the shake and the correction (as 'nuvrel check\n"
    "                    --motion'), write nothing\n"
    "\n"
    "Raw inputs:\n"
    "  --size WxH        input frame size, both eyes: W a multiple of 4, H even\n"
    "  --stride BYTES    bytes from one input row to the next (default: W)\n"
    "  --chroma-row ROW  input row at which the V/U rows begin (default: H); one input frame\n"
    "                    is then BYTES x (ROW + H/2) bytes\n"
    "  Raw outputs are WxH NV21 frames for sbs, (W/2)x(2H) for tb, (W/2)xH for separate.\n"
    "\n"
    "Photos (.jpg .jpeg .jpe .jfif .png .webp .bmp .tif .tiff):\n"
    "  A side-by-side fisheye photo becomes a side-by-side VR180 photo of the same size, JPEG or\n"
    "  PNG by OUT's extension, with the photo's EXIF (its orientation reset to upright), XMP,\n"
    "  IPTC and ICC profile. Several photos, a directory of them or a quoted glob go into OUTDIR\n"
    "  under their own names; -y replaces existing outputs. --outside is black by default.\n"
    "  --quality N       JPEG quality, 1 to 100 (default 95)\n"
    "  --vr180-photo     write the VR180 photo format instead: the left eye as the JPEG's\n"
    "                    picture, the right eye embedded in its XMP (GPano, GImage), for photo\n"
    "                    viewers that show it in 3D\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops the job early: the frames read so far are written, the\n"
    "output is finished, and the status is 128 plus the signal's number (130 for Ctrl-C). A\n"
    "second one ends the process at once, leaving no temporary file.\n"
    "\n"
    "Examples:\n"
    "  nuvrel dewarp --calib rig.txt in.mp4 out.mp4\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt nv21 - |\n"
    "    nuvrel dewarp --calib rig.txt --size 2560x960 - - |\n"
    "    ffmpeg -f rawvideo -pix_fmt nv21 -s 2560x960 -i - out.mp4\n"
    "  nuvrel dewarp --calib rig.txt --swap-eyes --rotate 0,-3,0 in.mp4 out.mp4\n"
    "  nuvrel dewarp --calib rig.txt --vr180-photo 'shots/*.jpg' vr/\n";

const std::vector<OptionSpec> kOptions = {
    {"calib", true},        {"size", true},       {"stride", true},          {"chroma-row", true},
    {"layout", true},       {"outside", true},    {"frames", true},          {"png", true},
    {"codec", true},        {"crf", true},        {"preset", true},          {"bitrate", true},
    {"no-vr-metadata", false}, {"overwrite", false, 'y'}, {"progress", false}, {"quiet", false},
    {"verbose", false},     {"help", false},      {"strict", false},         kSwapEyesOption,
    kRotateOption,          kEyeSizeOption,       kChromaOption,             kInterpOption,
    {"bit-depth", true},    {"force", false},
    {"quality", true},      {"vr180-photo", false}, {"stop-on-damage", false}, {"format", true},
    {"ss", true},           {"duration", true, 't'},  {"to", true},
    {"stabilize", false},   kMotionOption,        kSmoothOption,             kHorizonOption,
    {"dry-run", false},
};

// The options that shape an encoded output only.
constexpr const char* kVideoOutputOptions[] = {"codec",          "crf",       "preset", "bitrate",
                                               "no-vr-metadata", "format",    "bit-depth", "force"};
// The options that describe raw input frames only.
constexpr const char* kRawInputOptions[] = {"size", "stride", "chroma-row"};
// The options for a video input only.
constexpr const char* kVideoInputOptions[] = {"stop-on-damage", "ss", "duration", "to", "stabilize"};
// The options that shape --stabilize.
constexpr const char* kStabilizeOptions[] = {"motion", "smooth", "horizon", "dry-run"};
// The options of photos only.
constexpr const char* kPhotoOptions[] = {"quality", "vr180-photo"};

struct DewarpJob {
    std::string calibration;
    std::string input;
    std::vector<std::string> outputs;  // one, or two for separate
    bool videoInputFile = false;  // IN is read as a video (IsVideoInput)
    bool videoOutput = false;
    bool rawGeometryGiven = false;  // --size
    bool rawInputName = false;      // IN is raw frames by its name (IsRawFramesName)
    StereoGeometry geometry;  // of raw input frames; a video's comes from the file
    Layout layout = Layout::kSideBySide;
    stereo::DewarpOptions dewarp;
    VideoOptions video;
    VideoInputOptions videoInput;
    bool overwrite = false;
    long long frameLimit = 0;  // 0: all frames
    int bitDepth = 0;          // --bit-depth: 8 or 10; 0 for the input's
    bool force = false;        // --force
    std::string preview;       // PNG path, or ""
    bool progress = false;
    bool quiet = false;   // no progress line, no calibration warnings
    bool strict = false;  // a calibration that draws a warning is refused
    bool verbose = false;
    bool stabilize = false;
    bool dryRun = false;
    MotionOptions motion;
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
    job->dewarp.outside = job->videoOutput ? stereo::Outside::kBlack : stereo::Outside::kEdge;
    if (arguments.Has("outside") && !stereo::ParseOutside(arguments.Value("outside"), &job->dewarp.outside)) {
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
    // Video and raw frames: MPEG-2's left siting in and out, bilinear.
    Sampling sampling;
    sampling.chroma = ChromaSampling::kSited;
    return ReadViewOptions(arguments, &job->dewarp, error) &&
           ReadSamplingOptions(arguments, sampling, &job->dewarp, error);
}

bool ReadMessages(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (arguments.Has("quiet") && arguments.Has("progress")) {
        *error = "--quiet and --progress cannot both be given";
        return false;
    }
    job->progress = arguments.Has("progress") || (!arguments.Has("quiet") && ::isatty(STDERR_FILENO) == 1);
    job->quiet = arguments.Has("quiet");
    job->strict = arguments.Has("strict");
    job->verbose = arguments.Has("verbose");
    job->video.quietEncoder = !job->verbose;
    return true;
}

// The layout first: it says how many outputs there are.
bool ReadPaths(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (arguments.Has("layout") && !ParseLayout(arguments.Value("layout"), &job->layout)) {
        *error = "--layout '" + arguments.Value("layout") + "' is none of sbs, tb, separate";
        return false;
    }
    const std::size_t wanted = job->layout == Layout::kSeparate ? 3 : 2;
    // A dry run writes nothing: its OUT may be left out.
    const bool dryRunWithoutOutput = arguments.Has("dry-run") && arguments.positionals.size() == 1;
    if (arguments.positionals.size() != wanted && !dryRunWithoutOutput) {
        *error = job->layout == Layout::kSeparate ? "--layout separate takes IN LEFT RIGHT" : "expected IN and OUT";
        return false;
    }
    job->input = arguments.positionals[0];
    job->outputs.assign(arguments.positionals.begin() + 1, arguments.positionals.end());
    if (job->outputs.size() == 2 && job->outputs[0] == "-" && job->outputs[1] == "-") {
        *error = "LEFT and RIGHT cannot both be standard output";
        return false;
    }
    // Each eye's file is opened and written from its start: one file would hold a mix of both.
    if (job->outputs.size() == 2 && job->outputs[0] == job->outputs[1]) {
        *error = "LEFT and RIGHT are the same file, " + job->outputs[0];
        return false;
    }
    for (const std::string& output : job->outputs) {
        const OutputKind kind = ClassifyOutput(output, arguments.Has("format") ? arguments.Value("format") : "", error);
        if (kind == OutputKind::kRefused) {
            return false;
        }
        if (kind == OutputKind::kVideo && job->layout == Layout::kSeparate) {
            *error = "--layout separate writes raw frames; a video output holds both eyes (sbs or tb)";
            return false;
        }
        job->videoOutput = kind == OutputKind::kVideo;
    }
    return true;
}

// A number within [minimum, maximum], with at most one decimal point: an encoder's crf.
bool ParseQuality(const std::string& text, double minimum, double maximum) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos && *end == '\0' &&
           value >= minimum && value <= maximum;
}

// "40M", "40m", "1.5M", "20000k" or plain bits per second: a decimal number and an SI prefix
// (k, M, G, either case), at least 1 bit and at most 2^40 bits per second.
bool ParseBitrate(const std::string& text, long long* bitsOut) {
    double scale = 1;
    std::string number = text;
    if (!number.empty()) {
        switch (number.back()) {
            case 'k': case 'K': scale = 1e3; break;
            case 'm': case 'M': scale = 1e6; break;
            case 'g': case 'G': scale = 1e9; break;
            default: break;
        }
        if (scale != 1) {
            number.pop_back();
        }
    }
    const std::size_t dot = number.find('.');
    const bool digits = !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos &&
                        (dot == std::string::npos || number.find('.', dot + 1) == std::string::npos) &&
                        number != ".";
    if (!digits) {
        return false;
    }
    const double bits = std::strtod(number.c_str(), nullptr) * scale;
    if (!(bits >= 1) || bits > static_cast<double>(1LL << 40)) {
        return false;
    }
    *bitsOut = std::llround(bits);
    return true;
}

// What is for video outputs only, refused for raw ones. (What is for one kind of input only is
// known once the input is open: see CheckInputOptions.)
bool CheckOptionsFitTheOutput(const Arguments& arguments, const DewarpJob& job, std::string* error) {
    if (!job.videoOutput) {
        for (const char* name : kVideoOutputOptions) {
            if (arguments.Has(name)) {
                *error = std::string("--") + name + " is for video outputs (.mp4, .mkv, .mov, .webm ...)";
                return false;
            }
        }
    }
    for (const char* name : kPhotoOptions) {
        if (arguments.Has(name)) {
            *error = std::string("--") + name + " is for photos (.jpg, .png)";
            return false;
        }
    }
    return true;
}

// What is for one kind of input only, refused for the other; IN is a video or raw frames by what
// IsVideoInput makes of it.
bool CheckInputOptions(const Arguments& arguments, const DewarpJob& job, std::string* error) {
    const auto given = [&](const char* const* names, std::size_t count) -> const char* {
        for (std::size_t i = 0; i < count; ++i) {
            if (arguments.Has(names[i])) {
                return names[i];
            }
        }
        return nullptr;
    };
    const bool video = job.videoInputFile;
    if (const char* name = video ? given(kRawInputOptions, std::size(kRawInputOptions)) : nullptr) {
        *error = std::string("--") + name + " is for raw input; " + job.input +
                 " is a video, whose frame size comes from the file";
        return false;
    }
    if (const char* name = video ? nullptr : given(kVideoInputOptions, std::size(kVideoInputOptions))) {
        *error = std::string("--") + name + " is for video inputs" +
                 (std::string(name) == "stabilize" ? ": raw frames carry no times to match the motion to" : "");
        return false;
    }
    if (!video && job.videoOutput) {
        *error = "a video output needs a video input; to encode raw frames, pipe them to ffmpeg (see the example)";
        return false;
    }
    if (!video && !job.rawGeometryGiven) {
        *error = "--size WxH is required: " + (job.input == "-" ? std::string("standard input") : job.input) +
                 (job.rawInputName ? " is raw frames by its name, which carry no frame size"
                                   : " is raw NV21 frames (FFmpeg does not read it as a video)");
        return false;
    }
    return true;
}

// --ss, -t and --to as the ffmpeg program's input options: a start, and a duration or an end (not
// both), times from the file's own start.
bool ReadTimes(const Arguments& arguments, VideoInputOptions* input, std::string* error) {
    long long start = 0;
    if (arguments.Has("ss") && (!ParseMediaTime(arguments.Value("ss"), &start) || start < 0)) {
        *error = "--ss '" + arguments.Value("ss") + "' is not a time such as 90, 1:30 or 0:01:30.5";
        return false;
    }
    input->start = start;
    if (arguments.Has("duration") && arguments.Has("to")) {
        *error = "-t and --to cannot both be given: one of them says where the output ends";
        return false;
    }
    long long time = 0;
    if (arguments.Has("duration")) {
        if (!ParseMediaTime(arguments.Value("duration"), &time) || time <= 0) {
            *error = "-t '" + arguments.Value("duration") + "' is not a positive duration such as 10, 1:30 or 2.5";
            return false;
        }
        input->duration = time;
    }
    if (arguments.Has("to")) {
        if (!ParseMediaTime(arguments.Value("to"), &time) || time <= start) {
            *error = "--to '" + arguments.Value("to") + "' is not a time after the start" +
                     (start > 0 ? " (--ss " + arguments.Value("ss") + ")" : "");
            return false;
        }
        input->duration = time - start;
    }
    return true;
}

bool ReadVideoOptions(const Arguments& arguments, DewarpJob* job, std::string* error) {
    VideoOptions& video = job->video;
    video.layout = job->layout;
    video.vrMetadata = !arguments.Has("no-vr-metadata");
    video.crfGiven = arguments.Has("crf");
    video.presetGiven = arguments.Has("preset");
    video.codecGiven = arguments.Has("codec");
    if (arguments.Has("format")) {
        video.format = arguments.Value("format");
    }
    if (arguments.Has("codec")) {
        video.codec = arguments.Value("codec");
    }
    if (arguments.Has("crf")) {
        video.crf = arguments.Value("crf");
        if (!ParseQuality(video.crf, 0, 63)) {
            *error = "--crf '" + video.crf + "' is not a number from 0 to 63";
            return false;
        }
    }
    if (arguments.Has("preset")) {
        video.preset = arguments.Value("preset");
    }
    if (arguments.Has("bitrate")) {
        if (arguments.Has("crf")) {
            *error = "--bitrate and --crf cannot both be given: one of them sets the quality";
            return false;
        }
        if (!ParseBitrate(arguments.Value("bitrate"), &video.bitrate)) {
            *error = "--bitrate '" + arguments.Value("bitrate") + "' is not a rate such as 40M or 20000k";
            return false;
        }
    }
    job->overwrite = arguments.Has("overwrite");
    job->videoInput.stopOnDamage = arguments.Has("stop-on-damage");
    job->stabilize = arguments.Has("stabilize");
    for (const char* name : kStabilizeOptions) {
        if (arguments.Has(name) && !job->stabilize) {
            *error = std::string("--") + name + " is for --stabilize";
            return false;
        }
    }
    job->dryRun = arguments.Has("dry-run");
    if (job->stabilize && job->input == "-") {
        *error = "--stabilize reads the video twice (the frames' times first, for the whole path): give it as a "
                 "file, not standard input";
        return false;
    }
    if (!ReadMotionOptions(arguments, &job->motion, error)) {
        return false;
    }
    if (!ReadTimes(arguments, &job->videoInput, error)) {
        return false;
    }
    job->motion.cutStart = job->videoInput.start;
    job->motion.cutDuration = job->videoInput.duration;
    return !job->videoOutput || CheckVideoOutput(job->outputs[0], video, error);
}

bool ReadJob(const Arguments& arguments, DewarpJob* job, std::string* error) {
    if (!arguments.Has("calib")) {
        *error = "--calib FILE is required";
        return false;
    }
    job->calibration = arguments.Value("calib");
    if (!ReadPaths(arguments, job, error) || !CheckOptionsFitTheOutput(arguments, *job, error)) {
        return false;
    }
    job->rawGeometryGiven = arguments.Has("size");
    if (job->rawGeometryGiven && !ReadGeometry(arguments, &job->geometry, error)) {
        return false;
    }
    job->geometry.inputFormat = job->input == "-" ? stereo::PixelFormat::kNV21 : RawFramesFormat(job->input);
    // With --size, raw frames unless a video's name holds a video: raw frames may happen to look
    // like some format FFmpeg knows. Without it, a video by its content (a raw frames name such as
    // .yuv by its content alone: FFmpeg would read it as raw video of no size); standard input is
    // a video, probed as FFmpeg probes it, unless --size says it is raw frames.
    job->rawInputName = IsRawFramesName(job->input);
    job->videoInputFile = job->rawGeometryGiven
                              ? !job->rawInputName && IsVideoInputName(job->input) && IsVideoInput(job->input)
                              : IsVideoInput(job->input) || IsPipeName(job->input);
    if (!CheckInputOptions(arguments, *job, error)) {
        return false;
    }
    if (!ReadOutputChoices(arguments, job, error) || !ReadVideoOptions(arguments, job, error) ||
        !ReadMessages(arguments, job, error)) {
        return false;
    }
    job->video.sitedChroma = job->dewarp.sampling.chroma == ChromaSampling::kSited;
    if (arguments.Has("bit-depth")) {
        const std::string& depth = arguments.Value("bit-depth");
        if (depth != "8" && depth != "10") {
            *error = "--bit-depth '" + depth + "' is neither 8 nor 10";
            return false;
        }
        job->bitDepth = depth == "8" ? 8 : 10;
    }
    job->force = arguments.Has("force");
    return true;
}

// --- Running the job. ---

constexpr char kFinishing[] = "\nnuvrel dewarp: finishing ... (again to stop at once, without the output)\n";

// The shape of the rig's eyes as calibrated, size_x / size_y; 0 when the file does not say.
double CalibratedEyeAspect(const stereo::RigCalibration& rig) {
    const CalibrationValues& values = rig.values;
    return values.size[0] > 0 && values.size[1] > 0 ? static_cast<double>(values.size[0]) / values.size[1] : 0;
}

std::unique_ptr<FrameSource> OpenSource(const DewarpJob& job, const stereo::RigCalibration& rig, std::string* error) {
    if (job.videoInputFile) {
        // The rig's eye shape, for a video whose frame size changes mid-stream.
        VideoInputOptions options = job.videoInput;
        options.eyeAspect = CalibratedEyeAspect(rig);
        return OpenVideoSource(job.input, options, error);
    }
    auto raw = std::make_unique<RawSource>();
    if (!raw->Open(job.input, job.geometry, error)) {
        return nullptr;
    }
    return raw;
}

// No output may be the input or a directory; an existing file is replaced only with -y (pipes
// and devices are written to as they are).
bool CheckOutputs(const DewarpJob& job, const FrameSource& source, std::string* error) {
    for (const std::string& output : job.outputs) {
        if (source.Reads(output)) {
            *error = output + " is the input file: writing it would destroy the frames being read";
            return false;
        }
        struct stat existing;
        const bool exists = !IsPipeName(output) && ::stat(output.c_str(), &existing) == 0;
        // A video is renamed into place at the end: a directory by that name fails only then.
        if (exists && S_ISDIR(existing.st_mode)) {
            *error = output + " is a directory";
            return false;
        }
        if (!job.overwrite && ReplacesAFile(output)) {
            *error = output + " exists; -y replaces it";
            return false;
        }
    }
    return true;
}

// A rig calibrated at another shape than the video's eyes: the dewarp scales the calibration to
// the eye, so a 960 x 960 rig on 1920 x 1080 eyes gives a stretched view. Said, not refused:
// a camera may record a crop of its sensor on purpose.
void WarnAboutTheShape(const stereo::RigCalibration& file, const std::string& input, const StereoGeometry& geometry) {
    const std::string& calibration = file.path;
    const CalibrationValues& values = file.values;
    const double rig = CalibratedEyeAspect(file);
    if (rig <= 0) {
        return;
    }
    const double eye = static_cast<double>(geometry.EyeWidth()) / geometry.frameHeight;
    if (!SameEyeShape(eye, rig)) {
        std::fprintf(stderr,
                     "nuvrel dewarp: warning: %s is calibrated at %dx%d (aspect %.2f), but the eyes of %s are %dx%d "
                     "(aspect %.2f): the views will be stretched; is it the rig that shot this video, with both "
                     "eyes side by side?\n",
                     calibration.c_str(), values.size[0], values.size[1], rig, input.c_str(), geometry.EyeWidth(),
                     geometry.frameHeight, eye);
    }
}

std::unique_ptr<FrameSink> OpenSink(const DewarpJob& job, FrameSource& source, std::string* error) {
    if (job.videoOutput) {
        return OpenVideoSink(job.outputs[0], source, job.video, error);
    }
    auto raw = std::make_unique<RawSink>();
    if (!raw->Open(job.outputs, source.Geometry(), job.layout, error)) {
        return nullptr;
    }
    return raw;
}

int Report(const PipelineResult& result, const FrameSource& source) {
    const std::string damage = source.DamageReport();
    if (!damage.empty()) {
        std::fprintf(stderr, "nuvrel dewarp: %s\n", damage.c_str());
    }
    const int signal = InterruptHandler::Signal();
    switch (result.ending) {
        case PipelineEnding::kComplete:
        case PipelineEnding::kInterrupted:
            if (signal == 0) {
                return kExitSuccess;
            }
            std::fprintf(stderr, "nuvrel dewarp: interrupted; the output holds the %lld frames done\n",
                         result.frames);
            return 128 + signal;
        case PipelineEnding::kInputEnded:
            std::fprintf(stderr, "nuvrel dewarp: %s\nnuvrel dewarp: the output holds the %lld frames before it\n",
                         result.error.c_str(), result.frames);
            return kExitFailure;
        case PipelineEnding::kOutputFailed:
            break;
    }
    return Fail(result.error);
}

// One frame through the dewarper: NV21, or P010 words in the pipeline's byte buffers for a 10-bit
// output (std::vector's storage is aligned for them).
bool DewarpFrame(stereo::StereoDewarper& dewarper, const StereoGeometry& geometry, const std::uint8_t* frame,
                 std::uint8_t* left, std::uint8_t* right) {
    if (geometry.sampleBytes == 2) {
        return dewarper.DewarpEyes16(reinterpret_cast<const std::uint16_t*>(frame),
                                     reinterpret_cast<std::uint16_t*>(left), reinterpret_cast<std::uint16_t*>(right));
    }
    return dewarper.DewarpEyes(geometry.InputView(frame), left, right);
}

// Each frame with its own turn (turned_plans.h) through the dewarper's engine. Also keeps the
// largest share of a frame whose view looked past the lens.
class StabilisedDewarp {
public:
    StabilisedDewarp(const stereo::RigCalibration& rig, const StabilisationPlan& plan, const FrameSource& source,
                     stereo::StereoDewarper& dewarper, const stereo::DewarpOptions& options)
        : plans_(rig, source.Geometry().frameWidth, source.Geometry().frameHeight, options, plan),
          plan_(plan),
          source_(source),
          dewarper_(dewarper),
          outside_(options.outside) {}

    bool Frame(const std::uint8_t* frame, const FrameTime& time, std::uint8_t* left, std::uint8_t* right,
               std::string* error) {
        double seconds = 0.0;
        if (!source_.FileSeconds(time, &seconds)) {
            *error = "a frame without a time cannot be stabilised";
            return false;
        }
        std::shared_ptr<const engine::Plan> plan = plans_.For(seconds, error);
        if (plan == nullptr) {
            *error = "cannot plan the turned view of the frame at " + std::to_string(seconds - plan_.videoZero) +
                     " s: " + *error;
            return false;
        }
        const double outside = 1.0 - 0.5 * (plan->InsideShare(engine::kLeftEye) + plan->InsideShare(engine::kRightEye));
        dewarper_.Engine().SetPlan(std::move(plan));
        if (!DewarpFrame(dewarper_, source_.Geometry(), frame, left, right)) {
            *error = "the frame does not fit the turned view's plan";
            return false;
        }
        ++frames_;
        if (outside > largestOutside_) {
            largestOutside_ = outside;
            largestFrame_ = frames_;
            largestSeconds_ = seconds - plan_.videoZero;
        }
        return true;
    }

    // The job's last line on the turns.
    void Report() const {
        if (frames_ == 0) {
            return;
        }
        if (largestOutside_ <= 0.0) {
            std::fprintf(stderr, "nuvrel dewarp: stabilised %lld frames; every turned view stayed on the lens's image\n",
                         frames_);
            return;
        }
        std::fprintf(stderr,
                     "nuvrel dewarp: stabilised %lld frames; the turned view looked past the lens's image on at most "
                     "%.2f %% of a frame (frame %lld, at %.3f s), shown %s\n",
                     frames_, 100.0 * largestOutside_, largestFrame_, largestSeconds_,
                     outside_ == stereo::Outside::kBlack ? "black" : "as the image's edge stretched (--outside edge)");
    }

private:
    TurnedPlans plans_;
    const StabilisationPlan& plan_;
    const FrameSource& source_;
    stereo::StereoDewarper& dewarper_;
    stereo::Outside outside_;
    long long frames_ = 0;
    double largestOutside_ = 0.0;
    long long largestFrame_ = 0;
    double largestSeconds_ = 0.0;
};

// The pipeline with the progress line and the signals.
PipelineResult Run(const DewarpJob& job, FrameSource& source, const DewarpFunction& dewarp, FrameSink& sink) {
    long long total = source.FrameCount();
    if (job.frameLimit > 0 && (total == 0 || job.frameLimit < total)) {
        total = job.frameLimit;
    }
    ProgressLine progress(stderr, total, job.progress);
    const bool followed = job.progress || ProgressWatched();
    PipelineOptions options;
    options.frameLimit = job.frameLimit;
    options.stop = InterruptHandler::Requested();
    options.progress = followed ? &progress : nullptr;
    const PipelineResult result = RunPipeline(source, dewarp, sink, options);
    if (followed) {
        progress.Finish(result.frames);
    }
    return result;
}

int RunJob(const DewarpJob& job) {
    // From before any output exists: a signal during set-up ends the job without an output
    // instead of a temporary file left behind.
    InterruptHandler interruptHandler(kFinishing);
    std::string error;
    // The job's one reading of the calibration file: the warnings and the set-up use it.
    stereo::RigCalibration rig;
    if (!CalibrationTaken(job.calibration, job.quiet, job.strict, &rig)) {
        return kExitFailure;
    }
    StabilisationPlan plan;
    if (job.stabilize) {
        if (!PlanStabilisation(job.input, rig.values, job.motion, "nuvrel dewarp: ", &plan, &error)) {
            return Fail(error);
        }
        if (job.dryRun) {
            std::fflush(stderr);
            PrintMotionFigures(stdout, plan, job.motion);
            return kExitSuccess;
        }
    }
    std::unique_ptr<FrameSource> source = OpenSource(job, rig, &error);
    if (!source) {
        return Fail(error);
    }
    source->SetOutputEye(job.dewarp.eyeSize.width, job.dewarp.eyeSize.height);
    if (job.dewarp.eyeSize.width > 0 && (source->Geometry().OutputEyeWidth() != job.dewarp.eyeSize.width ||
                                         source->Geometry().OutputEyeHeight() != job.dewarp.eyeSize.height)) {
        return Fail("this input cannot be given another output eye size");
    }
    if (!CheckOutputs(job, *source, &error)) {
        return Fail(error);
    }
    if (job.videoInputFile) {
        WarnAboutTheShape(rig, job.input, source->Geometry());
    }
    // The output's bit depth: the input's (10 for a 10-bit video into a video), or as asked.
    DewarpJob run = job;
    run.video.bitDepth = job.bitDepth != 0 ? job.bitDepth : (job.videoOutput && SourceBitDepth(*source) > 8 ? 10 : 8);
    if (run.video.bitDepth == 10) {
        if (!job.videoOutput) {
            return UsageError("dewarp", "--bit-depth 10 is for video outputs: raw frames are 8-bit NV21");
        }
        if (job.dewarp.sampling.chroma == ChromaSampling::kExact) {
            return UsageError("dewarp", "--chroma exact is the library's 8-bit bytes: a 10-bit output samples chroma at its "
                             "sites (add --bit-depth 8 for exact)");
        }
        if (!job.preview.empty()) {
            return UsageError("dewarp", "--png shows 8-bit frames: leave it out of a 10-bit job, or add --bit-depth 8");
        }
    }
    const std::string hdr = SourceHdrTransfer(*source);
    if (run.video.bitDepth == 8 && job.videoOutput && !hdr.empty() && !job.force) {
        return Fail(job.input + " is HDR (" + hdr + " transfer): an 8-bit output of it bands and is no valid HDR "
                    "file; keep 10 bits (the default) or add --force");
    }
    PrepareVideoFrames(*source, run.video.bitDepth == 10);
    stereo::StereoDewarper dewarper;
    stereo::SetUpError setUpError;
    const StereoGeometry& geometry = source->Geometry();
    stereo::DewarpOptions options = job.dewarp;
    options.range = IsFullRange(*source) ? stereo::Range::kFull : stereo::Range::kLimited;  // black's level
    options.sampling.source = SourceChromaSiting(*source);
    if (!dewarper.SetUp(rig, geometry.frameWidth, geometry.frameHeight, options, &setUpError)) {
        return Fail(setUpError.message);
    }
    std::unique_ptr<FrameSink> sink = OpenSink(run, *source, &error);
    if (!sink) {
        return Fail(error);
    }
    PreviewSink preview(*sink, job.preview, source->Geometry(), job.layout);
    FrameSink& output = job.preview.empty() ? *sink : preview;
    if (job.stabilize) {
        StabilisedDewarp stabilised(rig, plan, *source, dewarper, options);
        const PipelineResult result =
            Run(job, *source,
                [&stabilised](const std::uint8_t* frame, const FrameTime& time, std::uint8_t* left, std::uint8_t* right,
                              std::string* frameError) { return stabilised.Frame(frame, time, left, right, frameError); },
                output);
        stabilised.Report();
        const std::string motionTracks = sink->CarriedMotionTracks();
        if (!motionTracks.empty()) {
            std::fprintf(stderr,
                         "nuvrel dewarp: note: the output's motion tracks (%s) are copied as the camera recorded them: "
                         "they are the camera's motion, not the stabilised view's\n",
                         motionTracks.c_str());
        }
        return Report(result, *source);
    }
    const FrameSource& frames = *source;
    return Report(Run(job, *source,
                      [&dewarper, &frames](const std::uint8_t* frame, const FrameTime&, std::uint8_t* left,
                                           std::uint8_t* right, std::string*) {
                          DewarpFrame(dewarper, frames.Geometry(), frame, left, right);
                          return true;
                      },
                      output),
                  *source);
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
    if (IsPhotoJob(arguments)) {
        return RunPhotoJob(arguments);
    }
    // From the first look at IN on: FFmpeg's own lines only with --verbose.
    ShowVideoLibraryLog(arguments.Has("verbose"));
    DewarpJob job;
    if (!ReadJob(arguments, &job, &error)) {
        return UsageError("dewarp", error);
    }
    ShowLibraryLog(job.verbose);
    ShowVideoLibraryLog(job.verbose);
    return RunJob(job);
}

}  // namespace nuvrel::tool
