// The library's dewarp of a stereo frame as the tool, the GStreamer element and the Python module
// use it: set-up from a calibration file, the frame geometry and the view options; one call per
// frame from an input view into output views; tear-down.
//
// The library holds one set-up per process in its exported state, so one dewarper at a time can be
// set up; set-up refuses while the library is set up by anyone else.
//
// Options, all applied at set-up so that a frame costs the same whatever they are:
//   outside   what a view shows where it looks past the fisheye image: the library's own output
//             (the image's edge stretched outwards), or black, which is luma 16 in limited range
//             and 0 in full range, chroma 128;
//   swap      the input's left half holds the right eye's image (dual-fisheye lenses on one
//             sensor): the calibration still describes the cameras as they are ([Left] is the
//             left eye), the tables of each half are built from its own eye's camera, and the
//             output puts the left eye where VR180 expects it;
//   rotation  one turn of the view for both eyes (view_rotation.h);
//   sampling  chroma exact (the library's) or sited, and the interpolation (kernels/eye_sampling.h);
//             anything but exact bilinear resamples the eyes the library wrote, plane by plane,
//             from the input's halves through the same tables.
// Without swap and rotation the tables are the library's own, byte for byte. With either, set-up
// builds the library's tables again from the turned or exchanged camera records and puts them in
// place of the ones nuvrel_init_mapping built.
//
// A frame: the input is read in place when the library can (NV21 at one stride), packed otherwise
// (converting NV12 or I420 on the way); the library writes the two eye images; black is painted on
// them; they are joined into the output (converting on the way). The per-frame path allocates
// nothing.
#ifndef NUVREL_STEREO_STEREO_DEWARPER_H
#define NUVREL_STEREO_STEREO_DEWARPER_H

#include <cstdint>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "kernels/eye_sampling.h"
#include "mapping/outside_mask.h"
#include "stereo/frame_view.h"
#include "stereo/stereo_geometry.h"
#include "stereo/view_rotation.h"

namespace nuvrel::stereo {

enum class Outside { kEdge, kBlack };
// "edge", "black".
bool ParseOutside(const std::string& text, Outside* outsideOut);
const char* OutsideName(Outside outside);

// The output's sample range, for the level of black: limited (video) range puts black at luma 16,
// full range at 0.
enum class Range { kLimited, kFull };
std::uint8_t BlackLuma(Range range);

struct DewarpOptions {
    Outside outside = Outside::kEdge;
    Range range = Range::kLimited;
    bool swapEyes = false;
    ViewRotation rotation;
    Sampling sampling;  // the library's own bytes by default
};

// One eye's camera as the tables of one half of the input are built from it.
struct EyeCamera {
    CameraModel model{};
    CameraDistort distort{};
};

// The cameras for the left and the right half of the input, from the calibration file, for an eye
// image of eyeWidth x eyeHeight: exchanged when the halves hold the other eye's image, turned by
// the rotation. False when the file cannot be read as a calibration.
bool HalfCameras(const std::string& calibration, int eyeWidth, int eyeHeight, const DewarpOptions& options,
                 EyeCamera* leftHalf, EyeCamera* rightHalf);

enum class SetUpFailure {
    kNone,
    kSize,          // the frame size cannot be dewarped (StereoSizeProblem)
    kOptions,       // an option's value cannot be used
    kUnreadable,    // the calibration file cannot be opened (missing, a directory, no permission)
    kCalibration,   // the file was read and rejected: line and reason below
    kBusy,          // the library is already set up in this process
    kLibrary,       // the library's set-up failed with an accepted calibration (memory, threads)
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
    void TearDown();

    bool IsSetUp() const { return setUp_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    int EyeWidth() const { return frameWidth_ / 2; }
    std::size_t EyeBytes() const { return PackedFrameBytes(EyeWidth(), frameHeight_); }
    const std::string& Calibration() const { return calibration_; }
    const DewarpOptions& Options() const { return options_; }

    // Which output pixels of each eye's view look past the fisheye image.
    const OutsideMask& LeftEyeMask() const { return leftEyeMask_; }
    const OutsideMask& RightEyeMask() const { return rightEyeMask_; }
    // The cameras each eye's view was built from (after the turn).
    const EyeCamera& LeftEyeCamera() const { return leftEye_; }
    const EyeCamera& RightEyeCamera() const { return rightEye_; }

    // The outside choice may change between frames without a new set-up.
    void SetOutside(Outside outside, Range range);

    // One frame into the left and the right eye's gapless NV21 images of EyeBytes() each.
    void DewarpEyes(const FrameView& in, std::uint8_t* leftEye, std::uint8_t* rightEye);
    // One frame into an output of a joined layout (OutputSize gives its size).
    void Dewarp(const FrameView& in, Layout layout, const FrameView& out);
    // One frame into two outputs, one eye each.
    void DewarpSeparate(const FrameView& in, const FrameView& leftOut, const FrameView& rightOut);

private:
    bool ReplaceTables(const EyeCamera& leftHalf, const EyeCamera& rightHalf, SetUpError* error);
    // The planes the library wrote for the input half `half` into `eye`, resampled with the
    // options' sampling from that half of `frame`.
    void Resample(const LibraryFrame& frame, int half, std::uint8_t* eye);

    bool setUp_ = false;
    std::string calibration_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    DewarpOptions options_;
    EyeCamera leftEye_;
    EyeCamera rightEye_;
    OutsideMask leftEyeMask_;
    OutsideMask rightEyeMask_;
    ChromaPositions halfChroma_[2];     // sited chroma: per input half, its tables' chroma sites
    SamplingKernels<std::uint8_t> kernels_;
    std::vector<std::uint8_t> packed_;  // an input frame the library cannot read in place
    std::vector<std::uint8_t> left_;    // the eye images of Dewarp and DewarpSeparate
    std::vector<std::uint8_t> right_;
};

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_STEREO_DEWARPER_H
