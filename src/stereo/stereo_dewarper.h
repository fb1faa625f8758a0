// The dewarp of a stereo frame as the tool, the GStreamer element and the Python module use it:
// set-up from a calibration file, the frame geometry and the view options; one call per frame
// from an input view into output views; tear-down.
//
// A dewarper is an engine instance (engine/engine.h) with the layer's options: it holds its plan
// and its own worker threads, so a process may hold any number of dewarpers, of any rigs and
// sizes, on any threads. The calibration file is opened and read once per set-up
// (ReadRigCalibration); the cameras, the coverage and the plan all come from that one reading.
//
// Options, all applied when the plan is built so that a frame costs the same whatever they are:
//   outside   what a view shows where it looks past the fisheye image: the library's own output
//             (the image's edge stretched outwards), or black, which is luma 16 in limited range
//             and 0 in full range, chroma 128 (this one may change between frames: SetOutside);
//   swap      the input's left half holds the right eye's image (dual-fisheye lenses on one
//             sensor): the calibration still describes the cameras as they are ([Left] is the
//             left eye), the tables of each half are built from its own eye's camera, and the
//             output puts the left eye where VR180 expects it;
//   rotation  one turn of the view for both eyes (view_rotation.h);
//   eyeSize   the size of each output eye, the input eye's by default; the view stays 180 x 180
//             degrees whatever its size.
//   sampling  chroma exact (the library's) or sited, and the interpolation (kernels/eye_sampling.h).
// Without swap, rotation and another eye size the tables are the library's own, byte for byte.
//
// A frame is read where it lies, in NV21, NV12 or I420 at any stride, and written straight into
// the output views in any of the formats: no packing, no staging copy, nothing allocated.
// Replan builds a new plan for other options while frames go on through the old one; the first
// frame that starts after it returns uses the new one whole.
#ifndef NUVREL_STEREO_STEREO_DEWARPER_H
#define NUVREL_STEREO_STEREO_DEWARPER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calibration/calibration_reader.h"
#include "calibration/calibration_warnings.h"
#include "engine/engine.h"
#include "mapping/outside_mask.h"
#include "stereo/frame_view.h"
#include "stereo/stereo_geometry.h"
#include "stereo/view_rotation.h"

namespace nuvrel::stereo {

using engine::Outside;
// "edge", "black".
bool ParseOutside(const std::string& text, Outside* outsideOut);
const char* OutsideName(Outside outside);

// The output's sample range, for the level of black: limited (video) range puts black at luma 16,
// full range at 0.
using engine::BlackLuma;
using engine::EyeSize;
using engine::Range;

struct DewarpOptions {
    Outside outside = Outside::kEdge;
    Range range = Range::kLimited;
    bool swapEyes = false;
    ViewRotation rotation;
    EyeSize eyeSize;  // each output eye; {0, 0}: the input eye's size
    Sampling sampling;  // chroma and interpolation (kernels/eye_sampling.h): the library's own bytes by default
};

// One eye's camera as the tables of one half of the input are built from it.
using engine::EyeCamera;

// A calibration file as read once: its path and its values (an accepted file).
struct RigCalibration {
    std::string path;
    CalibrationValues values{};
    // What `nuvrel check` warns about in it (a misspelt key read as a principal point of 0, 0 ...),
    // for a host to show once at start: the tool on standard error, the element on the bus, the
    // module through warnings.warn. Each is shown as PointAtLine (calibration_explanation.h) words it.
    std::vector<CalibrationWarning> warnings;
};

// The cameras for the left and the right half of the input, from the calibration file, for an eye
// image of eyeWidth x eyeHeight: exchanged when the halves hold the other eye's image, turned by
// the rotation. False when the file cannot be read as a calibration.
bool HalfCameras(const std::string& calibration, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf);
// The same from a file already read.
void HalfCameras(const RigCalibration& rig, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf);

enum class SetUpFailure {
    kNone,
    kSize,          // the frame size cannot be dewarped (StereoSizeProblem)
    kOptions,       // an option's value cannot be used
    kUnreadable,    // the calibration file cannot be opened (missing, a directory, no permission)
    kCalibration,   // the file was read and rejected: line and reason below
    kBusy,          // no longer reported: dewarpers share nothing (kept for the faces' switches)
    kMemory,        // the tables or the frame buffers do not fit in memory
    kLibrary,       // the set-up failed with an accepted calibration for another reason
};

struct SetUpError {
    SetUpFailure kind = SetUpFailure::kNone;
    std::string message;   // one line or two, as the tool prints it: everything below, in words
    int systemError = 0;   // kUnreadable: the errno of the open
    int line = 0;          // kCalibration: the 1-based line at fault, 0 when no one line is
    std::string lineText;  // that line as read
    std::string reason;    // kCalibration: the reason in plain words; otherwise the message's cause
};

// Whether a calibration file can be set up from: it opens for reading and the reader accepts it.
// False with *error as SetUp reports the same file (kUnreadable with the system's reason, or
// kCalibration with the line at fault), for a host that checks the file before the frame size is
// known.
bool CheckCalibration(const std::string& calibration, SetUpError* error);

// What `nuvrel check` warns about in a file that set-up accepts (calibration_warnings.h), in the
// order it prints them (RigCalibration's warnings, from a reading of its own); empty when there is
// nothing to say or the file is rejected or unreadable.
std::vector<CalibrationWarning> CalibrationWarnings(const std::string& calibration);

// Opens and reads a calibration file once: true with *rig for an accepted file, false with *error
// as CheckCalibration reports it.
bool ReadRigCalibration(const std::string& calibration, RigCalibration* rig, SetUpError* error);

// The engine's settings for side-by-side frames of frameWidth x frameHeight with the options.
engine::PlanSettings PlanSettingsFor(const RigCalibration& rig, int frameWidth, int frameHeight,
                                     const DewarpOptions& options);

// A calibration file that cannot be opened (kUnreadable), as every face says it: "Calibration
// file not found: FILE: cannot open: No such file or directory" for a missing file, "Cannot read
// the calibration file: FILE: is a directory, not a calibration file" (or the system's reason)
// otherwise.
std::string UnreadableCalibrationText(const SetUpError& error);

class StereoDewarper {
public:
    StereoDewarper() = default;
    ~StereoDewarper();
    StereoDewarper(const StereoDewarper&) = delete;
    StereoDewarper& operator=(const StereoDewarper&) = delete;

    // Set-up for side-by-side frames of frameWidth x frameHeight; an earlier set-up of this dewarper
    // is torn down first. False with *error.
    bool SetUp(const std::string& calibration, int frameWidth, int frameHeight, const DewarpOptions& options,
               SetUpError* error);
    // The same from a file already read (the caller's one reading).
    bool SetUp(const RigCalibration& rig, int frameWidth, int frameHeight, const DewarpOptions& options,
               SetUpError* error);
    void TearDown();

    // A new plan for other options (the same file and frame size) built on the calling thread,
    // while frames on other threads go on through the current one; frames that start after it
    // returns use it. False with *error, the current plan kept. Options that give the current
    // plan build nothing.
    bool Replan(const DewarpOptions& options, SetUpError* error);
    // The same with another calibration file's reading (a file changed while playing): on failure
    // the current plan and file stay.
    bool Replan(const RigCalibration& rig, const DewarpOptions& options, SetUpError* error);
    // Replan on the engine's planner thread: returns at once; frames go on through the current plan
    // until the new one is ready, and `done` is called on the planner thread (true, or false with
    // the error; a request overtaken by a later one reports false with an empty message). Options
    // that give the current plan change only the outside choice, and `done` is called at once.
    using ReplanDone = std::function<void(bool replanned, const SetUpError& error)>;
    void RequestReplan(const RigCalibration& rig, const DewarpOptions& options, ReplanDone done = ReplanDone());

    bool IsSetUp() const { return setUp_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    // One eye of the input.
    int EyeWidth() const { return frameWidth_ / 2; }
    EyeSize InputEye() const { return EyeSize{frameWidth_ / 2, frameHeight_}; }
    // One eye of the output, and its bytes as a gapless image.
    EyeSize OutputEye() const;
    std::size_t EyeBytes() const { return PackedFrameBytes(OutputEye().width, OutputEye().height); }
    // The file of the plan in use (a RequestReplan with another file changes it on the planner
    // thread: read it on the thread that replans, when no request is pending).
    const std::string& Calibration() const { return rig_.path; }
    const RigCalibration& Rig() const { return rig_; }
    DewarpOptions Options() const;

    // Which output pixels of each eye's view look past the fisheye image (read them on the thread
    // that sets up and replans, not while a RequestReplan is pending).
    const OutsideMask& LeftEyeMask() const { return leftEyeMask_; }
    const OutsideMask& RightEyeMask() const { return rightEyeMask_; }
    // The cameras each eye's view was built from (after the turn).
    EyeCamera LeftEyeCamera() const;
    EyeCamera RightEyeCamera() const;

    // The plan frames use now.
    std::shared_ptr<const engine::Plan> CurrentPlan() const { return engine_->CurrentPlan(); }
    // The engine instance, for a face that builds plans in the background (RequestPlan).
    engine::Instance& Engine() { return *engine_; }

    // The outside choice may change between frames without a new plan.
    void SetOutside(Outside outside, Range range);

    // One frame into the left and the right eye's gapless NV21 images of EyeBytes() each. False,
    // with nothing written, when a view does not fit.
    bool DewarpEyes(const FrameView& in, std::uint8_t* leftEye, std::uint8_t* rightEye);
    // The same for a gapless side-by-side P010 frame (10-bit video) into gapless P010 eyes of
    // 2 x EyeBytes() each: every plane through the 16-bit kernels, which needs sited chroma in the
    // options. False, with nothing written, when the plan cannot run it.
    bool DewarpEyes16(const std::uint16_t* in, std::uint16_t* leftEye, std::uint16_t* rightEye);
    // One frame into an output of a joined layout (OutputSize of the output eyes gives its size).
    bool Dewarp(const FrameView& in, Layout layout, const FrameView& out);
    // One frame into two outputs, one eye each.
    bool DewarpSeparate(const FrameView& in, const FrameView& leftOut, const FrameView& rightOut);

private:
    // Takes the plan's masks and cameras and the options; the caller then makes the plan current.
    bool Adopt(const engine::Plan& plan, const RigCalibration& rig, const DewarpOptions& options, SetUpError* error);
    // The same-plan test: true, with the options taken, when `settings` give the current plan.
    bool KeepCurrent(const engine::PlanSettings& settings, const DewarpOptions& options);

    bool setUp_ = false;
    RigCalibration rig_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    mutable std::mutex optionsMutex_;
    DewarpOptions options_;
    EyeCamera leftEye_;
    EyeCamera rightEye_;
    OutsideMask leftEyeMask_;
    OutsideMask rightEyeMask_;
    std::unique_ptr<engine::Instance> engine_ = std::make_unique<engine::Instance>(4);
};

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_STEREO_DEWARPER_H
