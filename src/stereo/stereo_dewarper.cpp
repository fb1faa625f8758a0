// The stereo dewarper: the library's set-up, frame call and tear-down with the layer's options;
// see stereo_dewarper.h.
#include "stereo/stereo_dewarper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "calibration/calibration_explanation.h"
#include "stereo/frame_convert.h"

namespace nuvrel::stereo {
namespace {

// Set-up and tear-down of the library's process-wide state, one at a time among the dewarpers of
// this module; the library's own state says whether anyone else holds a set-up.
std::mutex libraryLock;

bool LibraryIsSetUp() {
    return lmap_yx != nullptr || lmap_yy != nullptr || rmap_yx != nullptr || rmap_yy != nullptr ||
           img_l != nullptr || img_r != nullptr;
}

bool Fail(SetUpError* error, SetUpFailure kind, std::string message, std::string reason = std::string()) {
    error->kind = kind;
    error->reason = reason.empty() ? message : std::move(reason);
    error->message = std::move(message);
    return false;
}

// Whether the file can be opened for reading at all: the system's reason when it cannot, which
// says more than a parser's "cannot open" (a directory, a missing file, no permission).
bool CalibrationOpens(const std::string& path, SetUpError* error) {
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error->systemError = EISDIR;
        return Fail(error, SetUpFailure::kUnreadable, path + ": is a directory, not a calibration file",
                    "is a directory");
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int reason = errno;
        error->systemError = reason;
        return Fail(error, SetUpFailure::kUnreadable, path + ": cannot open: " + std::strerror(reason),
                    std::strerror(reason));
    }
    ::close(descriptor);
    return true;
}

bool CalibrationAccepted(const std::string& path, SetUpError* error) {
    CalibrationValues values;
    const CalibrationVerdict verdict = ExplainCalibration(path.c_str(), values);
    if (verdict.accepted) {
        return true;
    }
    error->line = verdict.line;
    error->lineText = verdict.lineText;
    std::string message = PointAtLine(path, verdict.line, verdict.lineText, verdict.reason);
    if (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return Fail(error, SetUpFailure::kCalibration, message, verdict.reason);
}

// Why the library's set-up returned -1 with a calibration that was just accepted: its thread
// builders could not start, its tables or images did not fit in memory, or the file changed
// between the two reads. Asked again the same way, the system says which.
std::string SetUpFailureCause(int eyeWidth, int eyeHeight) {
    try {
        std::thread probe([] {});
        probe.join();
    } catch (const std::system_error& failure) {
        return std::string("no thread could be started for the table builders (") + failure.code().message() + ")";
    }
    const std::size_t entries = static_cast<std::size_t>(eyeWidth) * static_cast<std::size_t>(eyeHeight);
    // The four tables at once, as the library holds them.
    int* tables = new (std::nothrow) int[entries * 4];
    if (tables == nullptr) {
        return "out of memory for the tables (" + std::to_string(entries * 16 / (1024 * 1024)) + " MB)";
    }
    delete[] tables;
    return "the calibration file changed or could not be read again";
}

// One eye's tables from its camera, as the library's set-up builds them.
struct TableJob {
    EyeCamera camera;
    int width = 0;
    int height = 0;
    int* xTable = nullptr;
    int* yTable = nullptr;
    bool failed = false;

    void Run() {
        try {
            nuvrel_fisheye(camera.model, camera.distort, width, height, &xTable, &yTable, 0, 0, 1.0);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    void Release() {
        delete[] xTable;
        delete[] yTable;
        xTable = nullptr;
        yTable = nullptr;
    }
};

}  // namespace

bool ParseOutside(const std::string& text, Outside* outsideOut) {
    if (text == "edge") {
        *outsideOut = Outside::kEdge;
    } else if (text == "black") {
        *outsideOut = Outside::kBlack;
    } else {
        return false;
    }
    return true;
}

const char* OutsideName(Outside outside) {
    return outside == Outside::kBlack ? "black" : "edge";
}

std::uint8_t BlackLuma(Range range) {
    return range == Range::kFull ? 0 : kBlackLuma;
}

bool HalfCameras(const std::string& calibration, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf) {
    EyeCamera left;
    EyeCamera right;
    if (nuvrel_read_param(calibration.c_str(), left.model, left.distort, right.model, right.distort, eyeWidth,
                          eyeHeight) < 0) {
        return false;
    }
    TurnOrientation(left.distort.orientation, options.rotation);
    TurnOrientation(right.distort.orientation, options.rotation);
    // With the eyes exchanged on the sensor, the left half is the right eye's image.
    *leftHalf = options.swapEyes ? right : left;
    *rightHalf = options.swapEyes ? left : right;
    return true;
}

bool CheckCalibration(const std::string& calibration, SetUpError* error) {
    *error = SetUpError();
    return CalibrationOpens(calibration, error) && CalibrationAccepted(calibration, error);
}

StereoDewarper::~StereoDewarper() {
    TearDown();
}

void StereoDewarper::TearDown() {
    if (!setUp_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(libraryLock);
        nuvrel_deinit();
    }
    setUp_ = false;
    leftEyeMask_ = OutsideMask();
    rightEyeMask_ = OutsideMask();
    halfChroma_[0] = ChromaPositions();
    halfChroma_[1] = ChromaPositions();
    // Give the frame buffers back: a dewarper parked between set-ups holds no frame memory.
    std::vector<std::uint8_t>().swap(packed_);
    std::vector<std::uint8_t>().swap(left_);
    std::vector<std::uint8_t>().swap(right_);
}

bool StereoDewarper::SetUp(const std::string& calibration, int frameWidth, int frameHeight,
                           const DewarpOptions& options, SetUpError* error) {
    TearDown();
    *error = SetUpError();
    const std::string sizeProblem = StereoSizeProblem(frameWidth, frameHeight);
    if (!sizeProblem.empty()) {
        return Fail(error, SetUpFailure::kSize, sizeProblem);
    }
    const std::string rotationProblem = ViewRotationProblem(options.rotation);
    if (!rotationProblem.empty()) {
        return Fail(error, SetUpFailure::kOptions, "rotation: " + rotationProblem);
    }
    if (!CheckCalibration(calibration, error)) {
        return false;
    }
    const int eyeWidth = frameWidth / 2;
    {
        std::lock_guard<std::mutex> lock(libraryLock);
        if (LibraryIsSetUp()) {
            return Fail(error, SetUpFailure::kBusy,
                        "libnuvrel is already set up in this process: it keeps one set-up per process, so a second "
                        "dewarp must wait for the first to end or run in a process of its own");
        }
        if (nuvrel_init_mapping(calibration.c_str(), frameWidth, frameHeight) != 0) {
            const std::string cause = SetUpFailureCause(eyeWidth, frameHeight);
            return Fail(error, SetUpFailure::kLibrary,
                        "libnuvrel's set-up failed for " + std::to_string(frameWidth) + "x" +
                            std::to_string(frameHeight) + " frames: " + cause,
                        cause);
        }
    }
    setUp_ = true;
    calibration_ = calibration;
    frameWidth_ = frameWidth;
    frameHeight_ = frameHeight;
    options_ = options;

    EyeCamera leftHalf;
    EyeCamera rightHalf;
    if (!HalfCameras(calibration, eyeWidth, frameHeight, options, &leftHalf, &rightHalf)) {
        TearDown();
        return Fail(error, SetUpFailure::kLibrary, calibration + ": the file could not be read again");
    }
    leftEye_ = options.swapEyes ? rightHalf : leftHalf;
    rightEye_ = options.swapEyes ? leftHalf : rightHalf;
    if ((options.swapEyes || !options.rotation.IsZero()) && !ReplaceTables(leftHalf, rightHalf, error)) {
        TearDown();
        return false;
    }
    try {
        // The library's left tables make the view of whichever eye the left half holds.
        OutsideMask leftHalfMask(lmap_yx, lmap_yy, eyeWidth, frameHeight);
        OutsideMask rightHalfMask(rmap_yx, rmap_yy, eyeWidth, frameHeight);
        leftEyeMask_ = options.swapEyes ? std::move(rightHalfMask) : std::move(leftHalfMask);
        rightEyeMask_ = options.swapEyes ? std::move(leftHalfMask) : std::move(rightHalfMask);
        if (options.sampling.chroma == ChromaSampling::kSited) {
            halfChroma_[0] = ChromaSitesOf(lmap_yx, lmap_yy, eyeWidth, frameHeight, Grid420(options.sampling.output),
                                           Grid420(options.sampling.source));
            halfChroma_[1] = ChromaSitesOf(rmap_yx, rmap_yy, eyeWidth, frameHeight, Grid420(options.sampling.output),
                                           Grid420(options.sampling.source));
        }
        kernels_ = ChooseSamplingKernels<std::uint8_t>(options.sampling.interpolation, false);
        packed_.resize(PackedFrameBytes(frameWidth, frameHeight));
        left_.resize(EyeBytes());
        right_.resize(EyeBytes());
    } catch (const std::bad_alloc&) {
        TearDown();
        return Fail(error, SetUpFailure::kLibrary,
                    "out of memory for " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + " frames");
    }
    return true;
}

// The library's tables built again from the halves' cameras, two threads as its own set-up does,
// in place of the ones it built.
bool StereoDewarper::ReplaceTables(const EyeCamera& leftHalf, const EyeCamera& rightHalf, SetUpError* error) {
    TableJob jobs[2];
    jobs[0].camera = leftHalf;
    jobs[1].camera = rightHalf;
    for (TableJob& job : jobs) {
        job.width = EyeWidth();
        job.height = frameHeight_;
    }
    std::thread rightBuilder;
    try {
        rightBuilder = std::thread([&jobs] { jobs[1].Run(); });
    } catch (const std::system_error&) {
        // No second thread: the right half is built here after the left.
    }
    jobs[0].Run();
    if (rightBuilder.joinable()) {
        rightBuilder.join();
    } else {
        jobs[1].Run();
    }
    if (jobs[0].failed || jobs[1].failed) {
        jobs[0].Release();
        jobs[1].Release();
        return Fail(error, SetUpFailure::kLibrary,
                    "out of memory for the tables of " + std::to_string(frameWidth_) + "x" +
                        std::to_string(frameHeight_) + " frames");
    }
    std::lock_guard<std::mutex> lock(libraryLock);
    delete[] lmap_yx;
    delete[] lmap_yy;
    delete[] rmap_yx;
    delete[] rmap_yy;
    lmap_yx = jobs[0].xTable;
    lmap_yy = jobs[0].yTable;
    rmap_yx = jobs[1].xTable;
    rmap_yy = jobs[1].yTable;
    return true;
}

void StereoDewarper::SetOutside(Outside outside, Range range) {
    options_.outside = outside;
    options_.range = range;
}

void StereoDewarper::DewarpEyes(const FrameView& in, std::uint8_t* leftEye, std::uint8_t* rightEye) {
    LibraryFrame frame;
    if (!ReadableInPlace(in, frameWidth_, frameHeight_, &frame)) {
        PackFrame(in, frameWidth_, frameHeight_, packed_.data());
        frame = LibraryFrame{packed_.data(), frameWidth_, frameHeight_};
    }
    // The library writes its left destination from the left half: with the eyes exchanged on the
    // sensor that is the right eye's view.
    std::uint8_t* leftHalfView = options_.swapEyes ? rightEye : leftEye;
    std::uint8_t* rightHalfView = options_.swapEyes ? leftEye : rightEye;
    // The library reads the frame only; its entry point predates const.
    nuvrel_main(const_cast<std::uint8_t*>(frame.frame), frameWidth_, frameHeight_, frame.rowStride, frame.chromaRow,
                leftHalfView, rightHalfView);
    if (!options_.sampling.IsExact()) {
        Resample(frame, 0, leftHalfView);
        Resample(frame, 1, rightHalfView);
    }
    if (options_.outside == Outside::kBlack) {
        const std::uint8_t black = BlackLuma(options_.range);
        leftEyeMask_.PaintBlack(leftEye, black);
        rightEyeMask_.PaintBlack(rightEye, black);
    }
}

void StereoDewarper::Resample(const LibraryFrame& frame, int half, std::uint8_t* eye) {
    const int width = EyeWidth(), height = frameHeight_;
    const std::uint8_t* luma = frame.frame + static_cast<std::ptrdiff_t>(half) * width;
    const std::uint8_t* chroma = frame.frame + static_cast<std::ptrdiff_t>(frame.chromaRow) * frame.rowStride +
                                 static_cast<std::ptrdiff_t>(half) * width;
    EyePlanes<const std::uint8_t> in;
    in.luma = luma, in.lumaStride = frame.rowStride;
    in.v = chroma, in.u = chroma + 1, in.vStride = in.uStride = frame.rowStride, in.chromaStep = 2;
    in.width = width, in.height = height, in.grid = Grid420(options_.sampling.source);
    EyePlanes<std::uint8_t> out;
    out.luma = eye, out.lumaStride = width;
    out.v = eye + static_cast<std::size_t>(width) * height, out.u = out.v + 1;
    out.vStride = out.uStride = width, out.chromaStep = 2;
    out.width = width, out.height = height, out.grid = Grid420(options_.sampling.output);
    if (options_.sampling.interpolation != Interpolation::kBilinear) {
        SampleLumaRows(kernels_, in, half == 0 ? lmap_yx : rmap_yx, half == 0 ? lmap_yy : rmap_yy, width, out, 0,
                       height);
    }
    if (options_.sampling.chroma == ChromaSampling::kSited) {
        SampleChromaRows(kernels_, in, halfChroma_[half], out, 0, height / 2);
    }
}

void StereoDewarper::Dewarp(const FrameView& in, Layout layout, const FrameView& out) {
    DewarpEyes(in, left_.data(), right_.data());
    JoinEyes(left_.data(), right_.data(), EyeWidth(), frameHeight_, layout, out);
}

void StereoDewarper::DewarpSeparate(const FrameView& in, const FrameView& leftOut, const FrameView& rightOut) {
    DewarpEyes(in, left_.data(), right_.data());
    PlaceEye(left_.data(), EyeWidth(), frameHeight_, leftOut, 0, 0);
    PlaceEye(right_.data(), EyeWidth(), frameHeight_, rightOut, 0, 0);
}

}  // namespace nuvrel::stereo
