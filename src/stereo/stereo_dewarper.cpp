// The stereo dewarper: an engine instance with the layer's options; see stereo_dewarper.h.
#include "stereo/stereo_dewarper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "calibration/calibration_explanation.h"
#include "calibration/camera_log.h"
#include "stereo/frame_convert.h"

namespace nuvrel::stereo {
namespace {

// Returns false so that a caller can report and leave in one statement. Only kind, reason and
// message are set; line, lineText and systemError keep what the caller put there.
bool Fail(SetUpError* error, SetUpFailure kind, std::string message, std::string reason = std::string()) {
    error->kind = kind;
    // The reason must be filled before the message is moved away, because it falls back to a copy
    // of the message.
    error->reason = reason.empty() ? message : std::move(reason);
    error->message = std::move(message);
    return false;
}

// The file could not be read at all: why, in the calibration explanation's words (a directory, a
// missing file, no permission), which say more than a parser's "cannot open". Asked only once the
// reading has failed to open it.
bool Unopenable(const std::string& path, SetUpError* error) {
    int reason = 0;
    std::string problem = CalibrationOpenProblem(path.c_str(), &reason);
    if (problem.empty()) {
        reason = EIO;  // it opens now: it changed between the two looks
        problem = std::string("cannot open: ") + std::strerror(reason);
    }
    // Kept beside the text because UnreadableCalibrationText chooses its wording by this number.
    error->systemError = reason;
    return Fail(error, SetUpFailure::kUnreadable, path + ": " + problem,
                reason == EISDIR ? "is a directory" : std::strerror(reason));
}

}  // namespace

// The match is exact and case-sensitive; for other text the function returns false and leaves
// *outsideOut untouched.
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

// Gives back the words ParseOutside accepts, so a name can be parsed again.
const char* OutsideName(Outside outside) {
    return outside == Outside::kBlack ? "black" : "edge";
}

bool ReadRigCalibration(const std::string& calibration, RigCalibration* rig, SetUpError* error) {
    *error = SetUpError();
    // A directory opens as a stream on this platform and reads as an empty file: it is told apart
    // before the reading, without opening it.
    struct stat status = {};
    // A failing stat, as for a missing file, is not reported here: the reading below then finds
    // that it cannot open the path and takes the same exit.
    if (::stat(calibration.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return Unopenable(calibration, error);
    }
    // Filled locally and moved into *rig only on acceptance, so a rejected file leaves the
    // caller's record as it was.
    RigCalibration read;
    read.path = calibration;
    const CalibrationReading reading = ReadCalibration(calibration.c_str(), read.values);
    if (reading.fault == CalibrationFault::kCannotOpen) {
        return Unopenable(calibration, error);
    }
    const CalibrationVerdict verdict = ExplainReading(reading, calibration.c_str());
    if (verdict.accepted) {
        // Warnings are drawn up once, from the reading just made, and travel with the values;
        // CalibrationWarnings simply returns them.
        read.warnings = WarnAbout(reading, read.values, calibration.c_str());
        *rig = std::move(read);
        return true;
    }
    error->line = verdict.line;
    error->lineText = verdict.lineText;
    std::string message = PointAtLine(calibration, verdict.line, verdict.lineText, verdict.reason);
    // The text is used as one message, so the line break that may end it is removed.
    if (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    // The message carries the path and the marked line, the reason only the verdict's own words.
    return Fail(error, SetUpFailure::kCalibration, message, verdict.reason);
}

// Runs the whole reading and throws the values away, so it accepts exactly what ReadRigCalibration
// accepts.
bool CheckCalibration(const std::string& calibration, SetUpError* error) {
    RigCalibration rig;
    return ReadRigCalibration(calibration, &rig, error);
}

// Works by eye first and by half last: both cameras get the same turn, then swapEyes decides which
// half each belongs to. With swapEyes set, *leftHalf is the right eye's turned camera.
void HalfCameras(const RigCalibration& rig, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf) {
    engine::StereoCameras cameras = engine::CamerasFromValues(rig.values, EyeSize{eyeWidth, eyeHeight});
    TurnOrientation(cameras.left.distort.orientation, options.rotation);
    TurnOrientation(cameras.right.distort.orientation, options.rotation);
    // With the eyes exchanged on the sensor, the left half is the right eye's image.
    *leftHalf = options.swapEyes ? cameras.right : cameras.left;
    *rightHalf = options.swapEyes ? cameras.left : cameras.right;
}

bool HalfCameras(const std::string& calibration, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf) {
    RigCalibration rig;
    SetUpError error;
    if (!ReadRigCalibration(calibration, &rig, &error)) {
        // The cause is dropped, and neither output camera has been written.
        return false;
    }
    HalfCameras(rig, eyeWidth, eyeHeight, options, leftHalf, rightHalf);
    return true;
}

// Turns the layer's options into the engine's: a 3840x1920 frame gives an input eye of 1920x1920.
// The cameras are derived for the input eye even when the output eye has another size. Unlike in
// HalfCameras, they are neither turned nor exchanged here; rotation and swapEyes are handed on as
// settings.
engine::PlanSettings PlanSettingsFor(const RigCalibration& rig, int frameWidth, int frameHeight,
                                     const DewarpOptions& options) {
    engine::PlanSettings settings;
    settings.inputEye = EyeSize{frameWidth / 2, frameHeight};
    settings.outputEye = options.eyeSize;
    settings.cameras = engine::CamerasFromValues(rig.values, settings.inputEye);
    settings.swapEyes = options.swapEyes;
    settings.rotation = options.rotation;
    settings.sampling = options.sampling;
    return settings;
}

std::string UnreadableCalibrationText(const SetUpError& error) {
    // Only ENOENT gets the "not found" wording; a directory or a refused permission gets the
    // general one.
    return (error.systemError == ENOENT ? "Calibration file not found: " : "Cannot read the calibration file: ") +
           error.message;
}

std::vector<CalibrationWarning> CalibrationWarnings(const std::string& calibration) {
    RigCalibration rig;
    SetUpError error;
    // An empty list means either no warnings or an unreadable file; a caller that must tell them
    // apart needs ReadRigCalibration.
    return ReadRigCalibration(calibration, &rig, &error) ? rig.warnings : std::vector<CalibrationWarning>();
}

StereoDewarper::~StereoDewarper() {
    TearDown();
}

void StereoDewarper::TearDown() {
    // Makes a repeated tear-down do nothing, which the two SetUp overloads and the destructor rely
    // on.
    if (!setUp_) {
        return;
    }
    // The wait comes first because the callback of a requested plan captures `this` and writes the
    // masks, cameras and options. Clearing the plan or the masks earlier would let a late callback
    // fill them again, or reach an object being destroyed.
    engine_->WaitForPlans();
    engine_->SetPlan(nullptr);
    setUp_ = false;
    leftEyeMask_ = OutsideMask();
    rightEyeMask_ = OutsideMask();
}

EyeSize StereoDewarper::OutputEye() const {
    const std::lock_guard<std::mutex> lock(optionsMutex_);
    // An eyeSize width of 0 means that the output eye has the input eye's size. InputEye() is
    // called with the lock held, so it must not take optionsMutex_ itself: std::mutex is not
    // recursive.
    return options_.eyeSize.width > 0 ? options_.eyeSize : InputEye();
}

DewarpOptions StereoDewarper::Options() const {
    const std::lock_guard<std::mutex> lock(optionsMutex_);
    return options_;
}

bool StereoDewarper::SetUp(const std::string& calibration, int frameWidth, int frameHeight,
                           const DewarpOptions& options, SetUpError* error) {
    // The previous set-up goes before anything is checked, so a failed call leaves the dewarper
    // not set up rather than running on the old calibration.
    TearDown();
    *error = SetUpError();
    const std::string sizeProblem = StereoSizeProblem(frameWidth, frameHeight);
    if (!sizeProblem.empty()) {
        return Fail(error, SetUpFailure::kSize, sizeProblem);
    }
    // Checked before the file is read, so a bad rotation is reported even when the calibration is
    // bad too.
    const std::string rotationProblem = ViewRotationProblem(options.rotation);
    if (!rotationProblem.empty()) {
        return Fail(error, SetUpFailure::kOptions, "rotation: " + rotationProblem);
    }
    RigCalibration rig;
    if (!ReadRigCalibration(calibration, &rig, error)) {
        return false;
    }
    return SetUp(rig, frameWidth, frameHeight, options, error);
}

bool StereoDewarper::SetUp(const RigCalibration& rig, int frameWidth, int frameHeight, const DewarpOptions& options,
                           SetUpError* error) {
    // Does nothing when the path overload has already torn down; it is needed when this overload
    // is called directly.
    TearDown();
    *error = SetUpError();
    const std::string sizeProblem = StereoSizeProblem(frameWidth, frameHeight);
    if (!sizeProblem.empty()) {
        return Fail(error, SetUpFailure::kSize, sizeProblem);
    }
    // Replan reads the frame size and refuses to work while setUp_ is false, so the rig, the size
    // and the flag must be in place before it is called.
    rig_ = rig;
    frameWidth_ = frameWidth;
    frameHeight_ = frameHeight;
    setUp_ = true;
    if (!Replan(options, error)) {
        // Takes back the flag set above, so that a failed first plan does not leave a dewarper
        // that counts as set up.
        TearDown();
        return false;
    }
    const engine::PlanSettings& settings = CurrentPlan()->Settings();
    LogCameraLines(settings.cameras.left.model, settings.cameras.right.model);
    return true;
}

bool StereoDewarper::Replan(const DewarpOptions& options, SetUpError* error) {
    // Passes rig_ itself, not a copy; Adopt recognises it by its address and skips the assignment.
    return Replan(rig_, options, error);
}

namespace {

// A plan that could not be built for settings that were planned (PlanSettingsProblem said
// nothing): what is left to fail is memory.
SetUpError PlanningFailure(int frameWidth, int frameHeight, const std::string& cause) {
    // Fail is used only to fill the record, so its result is ignored. The cause appears twice:
    // within the message, and alone as the reason.
    SetUpError error;
    Fail(&error, SetUpFailure::kMemory,
         "libnuvrel's set-up failed for " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight) +
             " frames: " + cause,
         cause);
    return error;
}

}  // namespace

bool StereoDewarper::KeepCurrent(const engine::PlanSettings& settings, const DewarpOptions& options) {
    const std::shared_ptr<const engine::Plan> current = engine_->CurrentPlan();
    // Settings that lead to the same plan need no new tables; only what lies outside the image and
    // the stored options can differ. False means that nothing has been changed.
    if (current == nullptr || !current->Settings().SamePlanAs(settings)) {
        return false;
    }
    // SetOutside takes optionsMutex_ itself, so it has to run before the lock below; with the
    // order reversed the thread would deadlock.
    SetOutside(options.outside, options.range);
    const std::lock_guard<std::mutex> lock(optionsMutex_);
    options_ = options;
    return true;
}

// Plans on the calling thread. Until the last step the engine keeps its current plan, so frames
// still have a plan when the settings are refused or memory runs out.
bool StereoDewarper::Replan(const RigCalibration& rig, const DewarpOptions& options, SetUpError* error) {
    *error = SetUpError();
    if (!setUp_) {
        return Fail(error, SetUpFailure::kOptions, "the dewarper is not set up");
    }
    const engine::PlanSettings settings = PlanSettingsFor(rig, frameWidth_, frameHeight_, options);
    // Settings are checked before the comparison and the build, so PlanningFailure is left with
    // failures of the build itself.
    const std::string problem = engine::PlanSettingsProblem(settings);
    if (!problem.empty()) {
        return Fail(error, SetUpFailure::kOptions, problem);
    }
    if (KeepCurrent(settings, options)) {
        return true;
    }
    std::string buildError;
    std::shared_ptr<const engine::Plan> plan = engine::Plan::Build(settings, &buildError);
    if (plan == nullptr) {
        *error = PlanningFailure(frameWidth_, frameHeight_, buildError);
        return false;
    }
    // The masks are the last thing that can fail, so Adopt comes before the plan is handed over:
    // if it fails, the engine goes on with the old plan. It must also come before the move below
    // empties `plan`.
    if (!Adopt(*plan, rig, options, error)) {
        return false;
    }
    engine_->SetPlan(std::move(plan));
    return true;
}

// Like Replan, but the build is left to the engine. `done` may be empty. When the dewarper is not
// set up, a setting is refused or the current plan will do, it is called before this function
// returns; otherwise the planner's callback calls it.
void StereoDewarper::RequestReplan(const RigCalibration& rig, const DewarpOptions& options, ReplanDone done) {
    SetUpError error;
    if (!setUp_) {
        Fail(&error, SetUpFailure::kOptions, "the dewarper is not set up");
        if (done) done(false, error);
        return;
    }
    const engine::PlanSettings settings = PlanSettingsFor(rig, frameWidth_, frameHeight_, options);
    const std::string problem = engine::PlanSettingsProblem(settings);
    if (!problem.empty()) {
        Fail(&error, SetUpFailure::kOptions, problem);
        if (done) done(false, error);
        return;
    }
    if (KeepCurrent(settings, options)) {
        if (done) done(true, error);
        return;
    }
    // The callback can outlive this call, so the sizes, rig, options and done are captured by
    // value. The captured rig is therefore never rig_ itself, and Adopt stores it.
    const int frameWidth = frameWidth_;
    const int frameHeight = frameHeight_;
    // The planner makes the plan current before it calls back; the masks, cameras and options
    // follow it here.
    engine_->RequestPlan(settings, [this, rig, options, done, frameWidth, frameHeight](
                                       std::shared_ptr<const engine::Plan> plan, const std::string& buildError) {
        SetUpError outcome;
        bool replanned = false;
        // Three outcomes: a plan is adopted, which may still fail for want of memory; a build
        // error becomes a planning failure; no plan and no error text reports false with a default
        // error.
        if (plan != nullptr) {
            replanned = Adopt(*plan, rig, options, &outcome);
        } else if (!buildError.empty()) {
            outcome = PlanningFailure(frameWidth, frameHeight, buildError);
        }
        if (done) done(replanned, outcome);
    });
}

// Brings the dewarper's own state into line with a plan: masks from its tables, cameras, options,
// rig, and the engine's handling of the outside. Handing the plan to the engine is left to the
// callers.
bool StereoDewarper::Adopt(const engine::Plan& plan, const RigCalibration& rig, const DewarpOptions& options,
                           SetUpError* error) {
    const EyeSize in = plan.InputEye();
    const EyeSize out = plan.OutputEye();
    try {
        // Both masks are built as locals before either member is replaced, so running out of
        // memory on the second leaves the old pair together.
        OutsideMask left(plan.XTable(engine::kLeftEye), plan.YTable(engine::kLeftEye), out.width, out.height,
                         in.width, in.height);
        OutsideMask right(plan.XTable(engine::kRightEye), plan.YTable(engine::kRightEye), out.width, out.height,
                          in.width, in.height);
        leftEyeMask_ = std::move(left);
        rightEyeMask_ = std::move(right);
    } catch (const std::bad_alloc&) {
        return Fail(error, SetUpFailure::kMemory,
                    "out of memory for " + std::to_string(frameWidth_) + "x" + std::to_string(frameHeight_) + " frames");
    }
    {
        // Cameras, options and rig change under one lock, so the getters that take it never see a
        // camera half written.
        const std::lock_guard<std::mutex> lock(optionsMutex_);
        leftEye_ = plan.Camera(engine::kLeftEye);
        rightEye_ = plan.Camera(engine::kRightEye);
        options_ = options;
        if (&rig != &rig_) {
            rig_ = rig;
        }
    }
    // Called after the lock's scope has ended, as in SetOutside.
    engine_->SetOutside(options.outside, options.range);
    return true;
}

EyeCamera StereoDewarper::LeftEyeCamera() const {
    // Returns a copy made under the lock, as a planner callback may be replacing the camera.
    const std::lock_guard<std::mutex> lock(optionsMutex_);
    return leftEye_;
}

EyeCamera StereoDewarper::RightEyeCamera() const {
    const std::lock_guard<std::mutex> lock(optionsMutex_);
    return rightEye_;
}

void StereoDewarper::SetOutside(Outside outside, Range range) {
    {
        // The inner scope ends the lock before the engine is called, so optionsMutex_ is not held
        // during that call.
        const std::lock_guard<std::mutex> lock(optionsMutex_);
        options_.outside = outside;
        options_.range = range;
    }
    engine_->SetOutside(outside, range);
}

bool StereoDewarper::DewarpEyes(const FrameView& in, std::uint8_t* leftEye, std::uint8_t* rightEye) {
    // The plan is fetched for the output size. Each eye buffer must hold a gapless NV21 image of
    // it: 1920x1920 needs 5,529,600 bytes.
    const std::shared_ptr<const engine::Plan> plan = engine_->CurrentPlan();
    if (plan == nullptr) {
        return false;
    }
    const EyeSize out = plan->OutputEye();
    const engine::StereoViews eyes{{PackedFrame(leftEye, PixelFormat::kNV21, out.width, out.height),
                                    PackedFrame(rightEye, PixelFormat::kNV21, out.width, out.height)}};
    return engine_->Run(engine::SideBySide(in, InputEye()), eyes);
}

namespace {

// A gapless P010 image of width x height in one buffer: luma rows, then the UV rows.
engine::FrameView16 PackedP010(const std::uint16_t* image, int width, int height) {
    engine::FrameView16 view;
    view.format = engine::Format16::kP010;
    // The view has only writable pointers, so const is cast away for inputs as well; whoever uses
    // the view of an input must not write through it.
    view.plane[0] = const_cast<std::uint16_t*>(image);
    // Counted in 16-bit samples, not bytes: for a 4x2 image the UV rows begin at sample 8, byte
    // 16.
    view.plane[1] = const_cast<std::uint16_t*>(image) + static_cast<std::size_t>(width) * height;
    // Strides are in bytes. Both planes share one, since a UV row holds width / 2 pairs of two
    // samples and so is as long as a luma row.
    view.stride[0] = view.stride[1] = static_cast<std::ptrdiff_t>(width) * 2;
    return view;
}

}  // namespace

// The raw pointers carry no size or stride: `in` must be a gapless P010 frame of the set-up's
// frame size, and each eye buffer a gapless P010 image of the plan's output eye.
bool StereoDewarper::DewarpEyes16(const std::uint16_t* in, std::uint16_t* leftEye, std::uint16_t* rightEye) {
    const std::shared_ptr<const engine::Plan> plan = engine_->CurrentPlan();
    if (plan == nullptr) {
        return false;
    }
    const EyeSize out = plan->OutputEye();
    const engine::StereoViews16 eyes{{PackedP010(leftEye, out.width, out.height),
                                      PackedP010(rightEye, out.width, out.height)}};
    // The engine only reads the input.
    return engine_->Run16(engine::SideBySide16(PackedP010(in, frameWidth_, frameHeight_), InputEye()), eyes);
}

bool StereoDewarper::Dewarp(const FrameView& in, Layout layout, const FrameView& out) {
    const std::shared_ptr<const engine::Plan> plan = engine_->CurrentPlan();
    if (plan == nullptr) {
        return false;
    }
    const EyeSize eye = plan->OutputEye();
    // Every layout other than kTopBottom is written side by side. Both eyes are views into `out`,
    // so the engine writes straight into the joined frame and no joining pass follows.
    const engine::StereoViews eyes =
        layout == Layout::kTopBottom ? engine::TopBottom(out, eye) : engine::SideBySide(out, eye);
    return engine_->Run(engine::SideBySide(in, InputEye()), eyes);
}

bool StereoDewarper::DewarpSeparate(const FrameView& in, const FrameView& leftOut, const FrameView& rightOut) {
    // The two outputs come as complete views, so the plan's output size is not needed to place
    // them.
    return engine_->Run(engine::SideBySide(in, InputEye()), engine::StereoViews{{leftOut, rightOut}});
}

}  // namespace nuvrel::stereo
