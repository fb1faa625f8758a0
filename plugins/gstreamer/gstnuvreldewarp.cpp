// nuvreldewarp: side-by-side stereo fisheye frames (NV21, NV12 or I420) in, both eyes dewarped out.
//
// The element runs the stereo layer's dewarper (src/stereo, an engine instance with its own plan
// and worker threads, so any number of elements share a process) from the GstVideoFilter life
// cycle:
//   start (READY -> PAUSED)  reads the calibration file, refusing it with its line and reason and
//                            posting what `nuvrel check` warns about (refused under strict), and
//                            starts the element's planner thread
//   set_info                 checks the negotiated caps and sets up for the frame size and output
//                            eye size, on the streaming thread (the first time, or a new size)
//   set_property             a new calibration, swap-eyes, turn, chroma or interp while a set-up
//                            runs is built
//                            on the planner thread: a new plan, or a new dewarper for another file;
//                            a calibration that cannot be used is a warning, the running one stays
//   before_transform         controlled properties (the turn) take their values at the frame's time
//   transform_frame          takes what the planner finished between frames (a change shows within
//                            three frames: the third waits for its build), then one engine frame,
//                            read where the input lies and written straight into the output
//   stop (PAUSED -> READY)   ends the planner and tears down, so that an element parked in READY
//                            holds no tables
//
// Caps: the output is in any of the three formats (the input's when downstream takes it), has the
// layout's size (derived from the negotiated caps, so the layout may change while playing) and says
// what it is: multiview-mode side-by-side or top-bottom, no multiview flags, square pixels,
// progressive, and with sited chroma (the default) chroma-site mpeg2, where its chroma samples lie.
// An input whose flags put the right view first is dewarped as with swap-eyes. The input's chroma
// is taken as MPEG-2 sited (video's default for 4:2:0).
//
// Everything that belongs to one set-up lives in a C++ Session owned by the element and touched
// from the streaming thread and state changes, which GstBaseTransform never runs at the same time,
// and from the planner thread while the streaming thread is not setting up (set_info waits for the
// planner first); the planner's hand-over is guarded by its lock. Properties are guarded by the
// object lock.
#include "gstnuvreldewarp.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "kernels/eye_sampling.h"
#include "nuvrel.h"
#include "platform/log.h"
#include "stereo/stereo_dewarper.h"

GST_DEBUG_CATEGORY_STATIC(gst_nuvrel_dewarp_debug);
#define GST_CAT_DEFAULT gst_nuvrel_dewarp_debug

namespace {

using nuvrel::stereo::Layout;
using nuvrel::stereo::PixelFormat;
using nuvrel::stereo::SetUpError;
using nuvrel::stereo::SetUpFailure;
using Clock = std::chrono::steady_clock;

// The element whose set-up runs on this thread: the camera lines it logs are that element's.
thread_local GstNuvrelDewarp* settingUpElement = nullptr;

// Where the time of the frames went, reported at stop.
struct FrameCosts {
    long long frames = 0;
    Clock::duration dewarp{};  // the engine's frame, reading the input and writing the output
};

// A change of the settings while playing (the calibration, swap-eyes, the turn) is built off the
// streaming thread: a new plan for the running dewarper, or a new dewarper for another calibration
// file. Frames go on through the running plan; the first frame after the build uses the new one,
// whole. The latest settings win: a change during a build is built after it.
struct Planner {
    std::mutex lock;
    std::condition_variable wake;  // work, or the end
    std::condition_variable idle;  // the work is done
    bool stopping = false;
    bool wanted = false;    // settings changed since the last build started
    bool building = false;
    long long requestedAtFrame = 0;  // the frame count when the oldest unbuilt change came
    // A dewarper set up for a new calibration, for the streaming thread to take between frames.
    std::unique_ptr<nuvrel::stereo::StereoDewarper> replacement;
    std::thread thread;
};

// Frames after a change that may still show the running plan: a change shows within this many
// frames, the last of them waiting for its plan when the build has not ended by then.
constexpr long long kFramesToShowAChange = 3;

struct Session {
    std::unique_ptr<nuvrel::stereo::StereoDewarper> dewarper = std::make_unique<nuvrel::stereo::StereoDewarper>();
    Planner planner;
    long long framesDone = 0;  // frames since start, guarded by planner.lock
    // The output eye negotiated (the input eye's unless downstream asks for another).
    nuvrel::stereo::EyeSize outputEye;
    Layout layout = Layout::kSideBySide;
    PixelFormat inFormat = PixelFormat::kNV21;
    PixelFormat outFormat = PixelFormat::kNV21;
    // The input caps say the right eye's view comes first (multiview-flags right-view-first): the
    // same as swap-eyes.
    bool inputRightViewFirst = false;
    FrameCosts costs;
    // The input caps whose refusal has been posted: GstBaseTransform offers refused caps again at
    // every buffer, and one failure gets one error.
    std::string refusedCaps;
    // The calibration file whose warnings (or refusal) have been posted in this run: each file
    // taken into use is checked, and spoken about, once.
    std::string checkedCalibration;
    // A calibration set while playing that could not be used: refused once with a warning, and the
    // running set-up's file kept until the property names another.
    std::optional<std::string> refusedCalibration;
};

enum {
    PROP_0,
    PROP_CALIBRATION,
    PROP_LAYOUT,
    PROP_OUTSIDE,
    PROP_SWAP_EYES,
    PROP_YAW,
    PROP_PITCH,
    PROP_ROLL,
    PROP_STRICT,
    PROP_CHROMA,
    PROP_INTERP,
    PROP_LEFT_CAMERA,
    PROP_RIGHT_CAMERA,
};

constexpr GstNuvrelDewarpLayout kDefaultLayout = GST_NUVREL_DEWARP_LAYOUT_SBS;
constexpr GstNuvrelDewarpOutside kDefaultOutside = GST_NUVREL_DEWARP_OUTSIDE_EDGE;
// Live video: chroma at its site, and the cheapest interpolation, as the tool does for video.
constexpr nuvrel::ChromaSampling kDefaultChroma = nuvrel::ChromaSampling::kSited;
constexpr nuvrel::Interpolation kDefaultInterp = nuvrel::Interpolation::kBilinear;
// A turn beyond a full one says nothing more (view_rotation.h).
constexpr double kMaxDegrees = 360.0;

// Sink: whole stereo frames, at least 2 x 2 per eye. Source: either layout's output, described as
// what it is.
#define NUVREL_FORMATS "format = (string) { NV21, NV12, I420 }, "
#define NUVREL_SINK_CAPS \
    "video/x-raw, " NUVREL_FORMATS "width = (int) [ 4, 2147483647 ], height = (int) [ 2, 2147483647 ], " \
    "framerate = (fraction) [ 0/1, 2147483647/1 ]"
#define NUVREL_SRC_CAPS \
    "video/x-raw, " NUVREL_FORMATS "width = (int) [ 2, 2147483647 ], height = (int) [ 2, 2147483647 ], " \
    "framerate = (fraction) [ 0/1, 2147483647/1 ], multiview-mode = (string) { side-by-side, top-bottom }, " \
    "pixel-aspect-ratio = (fraction) 1/1, interlace-mode = (string) progressive"

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(NUVREL_SINK_CAPS));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(NUVREL_SRC_CAPS));

GType LayoutType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_NUVREL_DEWARP_LAYOUT_SBS, "Side by side: one WxH frame, the left eye's view left of the right eye's",
         "sbs"},
        {GST_NUVREL_DEWARP_LAYOUT_TB, "Top/bottom: one (W/2)x(2H) frame, the left eye's view above the right eye's",
         "tb"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstNuvrelDewarpLayout", values));
    }
    return type;
}

GType OutsideType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_NUVREL_DEWARP_OUTSIDE_EDGE,
         "The library's output as it is: where a view looks past the fisheye image, the image's edge stretched "
         "outwards",
         "edge"},
        {GST_NUVREL_DEWARP_OUTSIDE_BLACK, "Video black (luma 16, chroma 128) where a view looks past the fisheye image",
         "black"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstNuvrelDewarpOutside", values));
    }
    return type;
}

// The sampling choices as GEnums: the values are the kernels' own, their nicks the kernels' names
// (the tool's --chroma and --interp words).
GType ChromaType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {static_cast<gint>(nuvrel::ChromaSampling::kExact),
             "The library's own bytes: each 2x2 block's colour from the source block under its top-left pixel",
             nuvrel::ChromaSamplingName(nuvrel::ChromaSampling::kExact)},
            {static_cast<gint>(nuvrel::ChromaSampling::kSited),
             "Each chroma sample taken at its own site (MPEG-2 siting in and out): no colour fringes",
             nuvrel::ChromaSamplingName(nuvrel::ChromaSampling::kSited)},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstNuvrelDewarpChroma", values));
    }
    return type;
}

GType InterpType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {static_cast<gint>(nuvrel::Interpolation::kBilinear), "Bilinear (2x2 taps): the fastest",
             nuvrel::InterpolationName(nuvrel::Interpolation::kBilinear)},
            {static_cast<gint>(nuvrel::Interpolation::kBicubic), "Bicubic, Catmull-Rom (4x4 taps): sharper",
             nuvrel::InterpolationName(nuvrel::Interpolation::kBicubic)},
            {static_cast<gint>(nuvrel::Interpolation::kLanczos), "Lanczos-3 (6x6 taps): the sharpest, the slowest",
             nuvrel::InterpolationName(nuvrel::Interpolation::kLanczos)},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstNuvrelDewarpInterp", values));
    }
    return type;
}

const char* MultiviewMode(Layout layout) {
    return layout == Layout::kTopBottom ? "top-bottom" : "side-by-side";
}

bool FormatOf(GstVideoFormat format, PixelFormat* out) {
    switch (format) {
        case GST_VIDEO_FORMAT_NV21:
            *out = PixelFormat::kNV21;
            return true;
        case GST_VIDEO_FORMAT_NV12:
            *out = PixelFormat::kNV12;
            return true;
        case GST_VIDEO_FORMAT_I420:
            *out = PixelFormat::kI420;
            return true;
        default:
            return false;
    }
}

// A mapped frame as the stereo layer reads and writes it.
nuvrel::stereo::FrameView FrameViewOf(GstVideoFrame* frame, PixelFormat format) {
    nuvrel::stereo::FrameView view;
    view.format = format;
    for (int p = 0; p < nuvrel::stereo::PlaneCount(format); ++p) {
        view.plane[p] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
        view.stride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
    }
    return view;
}

long long Microseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// The library's log lines, into the element's debug category at their priority: info by default,
// so GST_DEBUG=nuvreldewarp:4 shows them and nothing reaches stderr otherwise.
void LibraryLogLine(int priority, const char* tag, const char* message) {
    std::size_t length = std::strlen(message);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) {
        --length;
    }
    GstDebugLevel level = GST_LEVEL_INFO;
    if (priority >= 6) {  // error, fatal
        level = GST_LEVEL_ERROR;
    } else if (priority == 5) {
        level = GST_LEVEL_WARNING;
    } else if (priority == 3) {
        level = GST_LEVEL_DEBUG;
    } else if (priority == 2) {
        level = GST_LEVEL_LOG;
    }
    GST_CAT_LEVEL_LOG(gst_nuvrel_dewarp_debug, level, settingUpElement, "%s: %.*s", tag, static_cast<int>(length),
                      message);
}

}  // namespace

struct _GstNuvrelDewarp {
    GstVideoFilter parent;

    // Properties, under the object lock.
    gchar* calibration;
    GstNuvrelDewarpLayout layout;
    GstNuvrelDewarpOutside outside;
    gboolean swapEyes;
    gdouble yaw;
    gdouble pitch;
    gdouble roll;
    gboolean strict;
    nuvrel::ChromaSampling chroma;
    nuvrel::Interpolation interp;
    gchar* leftCamera;  // summaries of the current set-up's camera records
    gchar* rightCamera;
    // The calibration, swap-eyes, the rotation or the sampling changed after the current set-up: the next frame
    // sets up again first.
    gboolean setUpStale;
    // A controller gave the turn a new value for the coming frame, which then waits for its plan.
    gboolean controlledChange;
    // Between start and stop; a negotiation that cannot succeed is explained only then.
    gboolean running;
    // The last explanation of refused downstream caps, posted once.
    std::string* refusedDownstream;

    Session* session;
};

G_DEFINE_TYPE(GstNuvrelDewarp, gst_nuvrel_dewarp, GST_TYPE_VIDEO_FILTER)
GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(nuvreldewarp, "nuvreldewarp", GST_RANK_NONE, GST_TYPE_NUVREL_DEWARP,
                                      GST_DEBUG_CATEGORY_INIT(gst_nuvrel_dewarp_debug, "nuvreldewarp", 0,
                                                              "libnuvrel stereo fisheye dewarping"))

namespace {

GParamSpec* leftCameraSpec = nullptr;
GParamSpec* rightCameraSpec = nullptr;

// What a set-up is made from: the properties that need one, and what the input caps say.
struct SetUpSettings {
    std::string calibration;
    bool strict = false;
    nuvrel::stereo::DewarpOptions options;
};

// The settings as they stand; marks them as taken, so that a change after this needs a new set-up.
// The eyes are exchanged when swap-eyes says so or the input caps put the right view first: both
// say that the left half holds the right eye's image.
SetUpSettings TakeSettings(GstNuvrelDewarp* self) {
    SetUpSettings settings;
    GST_OBJECT_LOCK(self);
    settings.calibration = self->calibration != nullptr ? self->calibration : "";
    settings.strict = self->strict != FALSE;
    settings.options.swapEyes = self->swapEyes != FALSE || self->session->inputRightViewFirst;
    settings.options.rotation.yaw = self->yaw;
    settings.options.rotation.pitch = self->pitch;
    settings.options.rotation.roll = self->roll;
    settings.options.outside = self->outside == GST_NUVREL_DEWARP_OUTSIDE_BLACK ? nuvrel::stereo::Outside::kBlack
                                                                              : nuvrel::stereo::Outside::kEdge;
    // MPEG-2 siting in and out (sampling's default sitings), as the tool for video and raw frames.
    settings.options.sampling.chroma = self->chroma;
    settings.options.sampling.interpolation = self->interp;
    self->setUpStale = FALSE;
    GST_OBJECT_UNLOCK(self);
    return settings;
}

// The eye size to ask for: none (the input eye's) when the output eyes are the input's.
nuvrel::stereo::EyeSize WantedEyeSize(const nuvrel::stereo::EyeSize& output, int frameWidth, int frameHeight) {
    if (output.width == frameWidth / 2 && output.height == frameHeight) {
        return nuvrel::stereo::EyeSize{};
    }
    return output;
}

// Whether the running set-up is the one these settings ask for.
bool SetUpMatches(const nuvrel::stereo::StereoDewarper& dewarper, const SetUpSettings& settings, int frameWidth,
                  int frameHeight) {
    const nuvrel::stereo::DewarpOptions running = dewarper.Options();
    const nuvrel::stereo::ViewRotation& turn = settings.options.rotation;
    return dewarper.IsSetUp() && dewarper.FrameWidth() == frameWidth && dewarper.FrameHeight() == frameHeight &&
           dewarper.Calibration() == settings.calibration && running.swapEyes == settings.options.swapEyes &&
           running.rotation.yaw == turn.yaw && running.rotation.pitch == turn.pitch &&
           running.rotation.roll == turn.roll && running.eyeSize == settings.options.eyeSize &&
           running.sampling == settings.options.sampling;
}

// One camera record as a line: the intrinsics in pixels of the eye image, the lens, the turn.
gchar* CameraSummary(const CameraModel& model, const CameraDistort& distort, int eyeWidth, int eyeHeight) {
    return g_strdup_printf(
        "eye %dx%d, fx %.4f, fy %.4f, cx %.4f, cy %.4f, k1 %.6g, k2 %.6g, k3 %.6g, p1 %.6g, p2 %.6g, "
        "orientation %.6g %.6g %.6g, calibrated at %dx%d",
        eyeWidth, eyeHeight, model.fx, model.fy, model.cx, model.cy, distort.k1, distort.k2, distort.k3, distort.p1,
        distort.p2, distort.orientation[0], distort.orientation[1], distort.orientation[2], model.size_x,
        model.size_y);
}

// Replaces the camera summaries, notifying each property once, and only when it changed.
void SetCameraSummaries(GstNuvrelDewarp* self, gchar* left, gchar* right) {
    GST_OBJECT_LOCK(self);
    const bool leftChanged = g_strcmp0(self->leftCamera, left) != 0;
    const bool rightChanged = g_strcmp0(self->rightCamera, right) != 0;
    g_free(self->leftCamera);
    g_free(self->rightCamera);
    self->leftCamera = left;
    self->rightCamera = right;
    GST_OBJECT_UNLOCK(self);
    if (leftChanged) {
        g_object_notify_by_pspec(G_OBJECT(self), leftCameraSpec);
    }
    if (rightChanged) {
        g_object_notify_by_pspec(G_OBJECT(self), rightCameraSpec);
    }
}

// A failure as the bus carries it: its GStreamer domain and code, the words for the user, and
// what to do about it.
struct Problem {
    GQuark domain;
    gint code;
    std::string text;
    std::string debug;
};

// Posts a problem: an error, which ends the stream, or a warning when the element goes on with
// what it had (a calibration refused while playing leaves the running set-up in place).
void PostProblem(GstNuvrelDewarp* self, GstMessageType type, const Problem& problem, const char* function, int line) {
    gst_element_message_full(GST_ELEMENT(self), type, problem.domain, problem.code, g_strdup(problem.text.c_str()),
                             problem.debug.empty() ? nullptr : g_strdup(problem.debug.c_str()), __FILE__, function,
                             line);
}
#define NUVREL_POST_ERROR(self, problem) PostProblem(self, GST_MESSAGE_ERROR, problem, GST_FUNCTION, __LINE__)
#define NUVREL_POST_WARNING(self, problem) PostProblem(self, GST_MESSAGE_WARNING, problem, GST_FUNCTION, __LINE__)

std::string Sized(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A set-up or a calibration check that failed, classified as a GStreamer user acts on it. A
// rejected file reads as `nuvrel check FILE` prints it after "rejected: ": "FILE:LINE: reason" and
// the line itself, or "FILE: reason" when no one line is at fault.
Problem SetUpProblem(const SetUpError& error, const std::string& path, int frameWidth, int frameHeight) {
    switch (error.kind) {
        case SetUpFailure::kUnreadable:
            if (error.systemError == ENOENT) {
                return {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "Calibration file not found: " + error.message,
                        "set the calibration property to the rig's calibration file"};
            }
            return {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                    "Cannot read the calibration file: " + error.message,
                    "set the calibration property to a readable calibration file"};
        case SetUpFailure::kCalibration:
            return {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS, "Calibration file rejected: " + error.message,
                    "`nuvrel check " + path + "` shows the same; fix the file or set calibration to another one"};
        case SetUpFailure::kSize:
            return {GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
                    "Input frames of " + Sized(frameWidth, frameHeight) + ": " + error.message,
                    "nuvreldewarp takes stereo frames with both fisheye eyes side by side, each eye one half of "
                    "every row"};
        case SetUpFailure::kBusy:
            return {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, error.message, ""};
        case SetUpFailure::kOptions:
            return {GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_SETTINGS, "Cannot dewarp with these settings: " + error.message,
                    ""};
        case SetUpFailure::kMemory:
        case SetUpFailure::kLibrary:
        case SetUpFailure::kNone:
            break;
    }
    return {GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, error.message,
            "the calibration " + path + " was accepted; the set-up for " + Sized(frameWidth, frameHeight) +
                " frames could not be made"};
}

void PostSetUpError(GstNuvrelDewarp* self, const SetUpError& error, const std::string& path, int frameWidth,
                    int frameHeight) {
    NUVREL_POST_ERROR(self, SetUpProblem(error, path, frameWidth, frameHeight));
}

Problem NoCalibration() {
    return {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "No calibration file given",
            "set the calibration property to the rig's calibration file"};
}

// Whether the calibration file can be taken into use: it opens, it is accepted, and under strict
// it draws no warning. Its warnings are posted on the bus, each once, as `nuvrel check` prints
// them; *problem says why a file cannot be used.
bool CalibrationUsable(GstNuvrelDewarp* self, const std::string& path, bool strict, Problem* problem) {
    if (path.empty()) {
        *problem = NoCalibration();
        return false;
    }
    SetUpError error;
    nuvrel::stereo::RigCalibration rig;
    if (!nuvrel::stereo::ReadRigCalibration(path, &rig, &error)) {
        *problem = SetUpProblem(error, path, 0, 0);
        return false;
    }
    const std::vector<nuvrel::CalibrationWarning>& warnings = rig.warnings;
    std::string listed;
    for (const nuvrel::CalibrationWarning& warning : warnings) {
        std::string text = nuvrel::PointAtLine(path, warning.line, warning.lineText, warning.message);
        text.pop_back();  // the final line feed
        listed += text + "\n";
        NUVREL_POST_WARNING(self, (Problem{GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS,
                                           "Calibration file warning: " + text,
                                           "`nuvrel check " + path + "` lists the same; set strict to refuse such a "
                                           "file"}));
    }
    if (strict && !warnings.empty()) {
        const std::size_t count = warnings.size();
        *problem = {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SETTINGS,
                    "Calibration file rejected: " + path + ": " + std::to_string(count) +
                        (count == 1 ? " warning" : " warnings") + " under strict",
                    listed + "`nuvrel check " + path + "` lists the same; fix the file or unset strict"};
        return false;
    }
    return true;
}

void TearDown(GstNuvrelDewarp* self) {
    Session& session = *self->session;
    if (session.dewarper->IsSetUp()) {
        session.dewarper->TearDown();
        GST_DEBUG_OBJECT(self, "torn down");
    }
    SetCameraSummaries(self, g_strdup(""), g_strdup(""));
}

// After a dewarper took a plan: its cameras in the properties, and the set-up in the debug log.
void AnnounceSetUp(GstNuvrelDewarp* self, const nuvrel::stereo::StereoDewarper& dewarper,
                   const SetUpSettings& settings, Clock::time_point start, const char* how) {
    const nuvrel::stereo::EyeSize eye = dewarper.OutputEye();
    const nuvrel::stereo::EyeCamera& left = dewarper.LeftEyeCamera();
    const nuvrel::stereo::EyeCamera& right = dewarper.RightEyeCamera();
    const int inputEyeWidth = dewarper.EyeWidth();
    const int inputEyeHeight = dewarper.FrameHeight();
    SetCameraSummaries(self, CameraSummary(left.model, left.distort, inputEyeWidth, inputEyeHeight),
                       CameraSummary(right.model, right.distort, inputEyeWidth, inputEyeHeight));
    const nuvrel::stereo::ViewRotation& turn = settings.options.rotation;
    GST_INFO_OBJECT(self,
                    "set up for %dx%d frames from %s (output eyes %dx%d, swap-eyes %s, yaw %g, pitch %g, roll %g) in "
                    "%lld us, %s; views inside the lens: left %.1f %%, right %.1f %%",
                    dewarper.FrameWidth(), dewarper.FrameHeight(), settings.calibration.c_str(), eye.width,
                    eye.height, settings.options.swapEyes ? "on" : "off", turn.yaw, turn.pitch, turn.roll,
                    Microseconds(Clock::now() - start), how, 100.0 * dewarper.LeftEyeMask().InsideShare(),
                    100.0 * dewarper.RightEyeMask().InsideShare());
}

// Set-up for frameWidth x frameHeight frames with these settings, on the streaming thread (the
// first one, or another frame size); on failure an element error says why.
bool SetUp(GstNuvrelDewarp* self, int frameWidth, int frameHeight, const SetUpSettings& settings) {
    Session& session = *self->session;
    const Clock::time_point start = Clock::now();
    SetUpError error;
    settingUpElement = self;
    const bool setUp =
        session.dewarper->SetUp(settings.calibration, frameWidth, frameHeight, settings.options, &error);
    settingUpElement = nullptr;
    if (!setUp) {
        SetCameraSummaries(self, g_strdup(""), g_strdup(""));
        PostSetUpError(self, error, settings.calibration, frameWidth, frameHeight);
        return false;
    }
    AnnounceSetUp(self, *session.dewarper, settings, start, "before the frames");
    return true;
}

// The calibration file the settings can have while a set-up runs: theirs when it can be used (its
// warnings are posted when it is first taken), else, with a warning that says why, once, the
// running one's.
std::string UsableWhileRunning(GstNuvrelDewarp* self, const SetUpSettings& settings, const std::string& running) {
    Session& session = *self->session;
    if (settings.calibration == running) {
        return running;
    }
    if (session.refusedCalibration && settings.calibration == *session.refusedCalibration) {
        return running;  // refused already, and said so
    }
    if (settings.calibration == session.checkedCalibration) {
        return settings.calibration;
    }
    Problem problem;
    if (CalibrationUsable(self, settings.calibration, settings.strict, &problem)) {
        session.checkedCalibration = settings.calibration;
        session.refusedCalibration.reset();
        return settings.calibration;
    }
    problem.debug = "nuvreldewarp goes on with " + running + "; " + problem.debug;
    NUVREL_POST_WARNING(self, problem);
    session.refusedCalibration = settings.calibration;
    return running;
}

// Brings the set-up in line with the settings for frameWidth x frameHeight frames, on the streaming
// thread, and does nothing when it is already (a property set to the value it has costs no
// set-up). A calibration file is checked when it is first taken into use, its warnings posted
// then. One that cannot be used is an error before the first set-up; once a set-up runs, the
// element warns and goes on with the running set-up's file.
bool SetUpAsSettingsSay(GstNuvrelDewarp* self, int frameWidth, int frameHeight) {
    Session& session = *self->session;
    const nuvrel::stereo::StereoDewarper& dewarper = *session.dewarper;
    SetUpSettings settings = TakeSettings(self);
    settings.options.eyeSize = WantedEyeSize(session.outputEye, frameWidth, frameHeight);
    const bool running = dewarper.IsSetUp();
    if (running) {
        settings.calibration = UsableWhileRunning(self, settings, dewarper.Calibration());
    }
    if (SetUpMatches(dewarper, settings, frameWidth, frameHeight)) {
        return true;
    }
    if (!running && settings.calibration != session.checkedCalibration) {
        Problem problem;
        if (!CalibrationUsable(self, settings.calibration, settings.strict, &problem)) {
            NUVREL_POST_ERROR(self, problem);
            return false;
        }
        session.checkedCalibration = settings.calibration;
    }
    return SetUp(self, frameWidth, frameHeight, settings);
}

// One build of the planner thread, for the settings as they stand: nothing when the running set-up
// is theirs; a new plan for the running dewarper (frames go on through the old one until it is
// in place); or a dewarper of its own for another calibration file, which the streaming thread
// takes between frames. A failure leaves the running set-up working and is a warning.
void BuildForSettings(GstNuvrelDewarp* self) {
    Session& session = *self->session;
    nuvrel::stereo::StereoDewarper* latest = nullptr;
    {
        // The set-up frames will use: a replacement the streaming thread has not taken yet, or the
        // running one. The streaming thread swaps only to what this thread built.
        std::lock_guard<std::mutex> hold(session.planner.lock);
        latest = session.planner.replacement != nullptr ? session.planner.replacement.get() : session.dewarper.get();
    }
    nuvrel::stereo::StereoDewarper& dewarper = *latest;
    if (!dewarper.IsSetUp()) {
        return;
    }
    SetUpSettings settings = TakeSettings(self);
    const int frameWidth = dewarper.FrameWidth();
    const int frameHeight = dewarper.FrameHeight();
    settings.options.eyeSize = WantedEyeSize(session.outputEye, frameWidth, frameHeight);
    settings.calibration = UsableWhileRunning(self, settings, dewarper.Calibration());
    if (SetUpMatches(dewarper, settings, frameWidth, frameHeight)) {
        return;
    }
    const Clock::time_point start = Clock::now();
    SetUpError error;
    settingUpElement = self;
    if (settings.calibration == dewarper.Calibration()) {
        const bool built = dewarper.Replan(settings.options, &error);
        settingUpElement = nullptr;
        if (built) {
            AnnounceSetUp(self, dewarper, settings, start, "a new plan while playing");
            return;
        }
    } else {
        auto fresh = std::make_unique<nuvrel::stereo::StereoDewarper>();
        const bool built = fresh->SetUp(settings.calibration, frameWidth, frameHeight, settings.options, &error);
        settingUpElement = nullptr;
        if (built) {
            AnnounceSetUp(self, *fresh, settings, start, "a new calibration while playing");
            std::unique_ptr<nuvrel::stereo::StereoDewarper> superseded;
            std::lock_guard<std::mutex> hold(session.planner.lock);
            superseded = std::move(session.planner.replacement);
            session.planner.replacement = std::move(fresh);
            return;
        }
    }
    Problem problem = SetUpProblem(error, settings.calibration, frameWidth, frameHeight);
    problem.debug = "nuvreldewarp goes on with the running set-up; " + problem.debug;
    NUVREL_POST_WARNING(self, problem);
}

void PlannerLoop(GstNuvrelDewarp* self) {
    Planner& planner = self->session->planner;
    std::unique_lock<std::mutex> hold(planner.lock);
    while (true) {
        planner.wake.wait(hold, [&planner] { return planner.stopping || planner.wanted; });
        if (planner.stopping) {
            return;
        }
        planner.wanted = false;
        planner.building = true;
        hold.unlock();
        BuildForSettings(self);
        hold.lock();
        planner.building = false;
        if (!planner.wanted) {
            planner.idle.notify_all();
        }
    }
}

void StartPlanner(GstNuvrelDewarp* self) {
    Planner& planner = self->session->planner;
    planner.stopping = false;
    planner.wanted = false;
    planner.building = false;
    planner.thread = std::thread(PlannerLoop, self);
}

void StopPlanner(GstNuvrelDewarp* self) {
    Planner& planner = self->session->planner;
    {
        std::lock_guard<std::mutex> hold(planner.lock);
        planner.stopping = true;
    }
    planner.wake.notify_all();
    if (planner.thread.joinable()) {
        planner.thread.join();
    }
    planner.replacement.reset();
}

// Settings changed while a set-up runs: the planner builds for them.
void RequestBuild(GstNuvrelDewarp* self) {
    Session& session = *self->session;
    Planner& planner = session.planner;
    {
        std::lock_guard<std::mutex> hold(planner.lock);
        if (!planner.thread.joinable() || planner.stopping) {
            return;
        }
        if (!planner.wanted && !planner.building) {
            planner.requestedAtFrame = session.framesDone;
        }
        planner.wanted = true;
    }
    planner.wake.notify_all();
}

// Waits until the planner has built for every change made so far.
void WaitForPlanner(GstNuvrelDewarp* self) {
    Planner& planner = self->session->planner;
    std::unique_lock<std::mutex> hold(planner.lock);
    planner.idle.wait(hold, [&planner] { return planner.stopping || (!planner.wanted && !planner.building); });
}

// Between frames, on the streaming thread: takes a dewarper the planner set up for a new
// calibration; and when a change has waited for as many frames as a change may take to show,
// waits for its build (rare: a build takes a fraction of a frame interval).
void TakeBuiltSetUp(GstNuvrelDewarp* self, bool waitNow) {
    Session& session = *self->session;
    Planner& planner = session.planner;
    bool wait = waitNow;
    {
        std::lock_guard<std::mutex> hold(planner.lock);
        const bool pending = planner.wanted || planner.building;
        wait = pending && (waitNow || session.framesDone - planner.requestedAtFrame >= kFramesToShowAChange - 1);
    }
    if (wait) {
        WaitForPlanner(self);
    }
    std::unique_ptr<nuvrel::stereo::StereoDewarper> retired;
    {
        std::lock_guard<std::mutex> hold(planner.lock);
        if (planner.replacement != nullptr) {
            retired = std::move(session.dewarper);
            session.dewarper = std::move(planner.replacement);
        }
    }
    // The retired dewarper's workers end here, between frames.
}

void LogCosts(GstNuvrelDewarp* self) {
    const FrameCosts& costs = self->session->costs;
    if (costs.frames == 0) {
        return;
    }
    const long long n = costs.frames;
    GST_INFO_OBJECT(self,
                    "%lld frames; per frame %lld us (reading the input, the dewarp, black paint, writing the "
                    "output)",
                    n, Microseconds(costs.dewarp) / n);
}

// ---- caps ----

// The caps dimensions of the top/bottom layout: an input W x H gives (W/2) x 2H. A field holds an
// int, an int range (possibly with a step, whose ends GStreamer keeps multiples of the step) or a
// list of them. Each function writes the values that correspond, and returns false when none does;
// a field of another type is left out (any value).
enum class Mapped { kValues, kNone, kAny };

int DoubledLimit(int value) {
    return value > G_MAXINT / 2 ? G_MAXINT / 2 : value;
}

void SetRange(GValue* out, int low, int high, int step) {
    if (low == high) {
        g_value_init(out, G_TYPE_INT);
        g_value_set_int(out, low);
    } else {
        g_value_init(out, GST_TYPE_INT_RANGE);
        gst_value_set_int_range_step(out, low, high, step);
    }
}

// v -> 2v, for every v whose double is an int.
Mapped Doubled(const GValue* value, GValue* out) {
    if (G_VALUE_HOLDS_INT(value)) {
        const int v = g_value_get_int(value);
        if (v > G_MAXINT / 2) {
            return Mapped::kNone;
        }
        g_value_init(out, G_TYPE_INT);
        g_value_set_int(out, 2 * v);
        return Mapped::kValues;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int low = gst_value_get_int_range_min(value);
        const int step = gst_value_get_int_range_step(value);
        const int high = DoubledLimit(gst_value_get_int_range_max(value)) / step * step;
        if (low > high) {
            return Mapped::kNone;
        }
        // 2 * step would overflow only for a range of one value.
        SetRange(out, 2 * low, 2 * high, low == high ? 1 : 2 * step);
        return Mapped::kValues;
    }
    return Mapped::kAny;
}

// v -> v/2. Exact: for the even v only (a top/bottom output's width, read back as an input's, and
// its height of two eyes); otherwise v/2 rounded down, at least 1, so that an odd input size still
// reaches set_info, which names the size rule it breaks.
Mapped Halved(const GValue* value, bool exact, GValue* out) {
    if (G_VALUE_HOLDS_INT(value)) {
        const int v = g_value_get_int(value);
        if (exact && v % 2 != 0) {
            return Mapped::kNone;
        }
        g_value_init(out, G_TYPE_INT);
        g_value_set_int(out, v / 2 > 1 ? v / 2 : 1);
        return Mapped::kValues;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        int low = gst_value_get_int_range_min(value);
        int high = gst_value_get_int_range_max(value);
        int step = gst_value_get_int_range_step(value);
        if (step % 2 != 0) {
            if (!exact && step == 1) {
                SetRange(out, low / 2 > 1 ? low / 2 : 1, high / 2 > 1 ? high / 2 : 1, 1);
                return Mapped::kValues;
            }
            // The even values of an odd step are the multiples of twice the step.
            const long long doubleStep = 2LL * step;
            const long long evenLow = (low + doubleStep - 1) / doubleStep * doubleStep;
            const long long evenHigh = high / doubleStep * doubleStep;
            if (evenLow > evenHigh || doubleStep > G_MAXINT) {
                return exact ? Mapped::kNone : Mapped::kAny;
            }
            low = static_cast<int>(evenLow);
            high = static_cast<int>(evenHigh);
            step = static_cast<int>(doubleStep);
        }
        SetRange(out, low / 2, high / 2, step / 2);
        return Mapped::kValues;
    }
    return Mapped::kAny;
}

// Maps one dimension field, through lists too. False when the field keeps no value.
bool MapField(GstStructure* structure, const char* field, bool doubled, bool exact) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr) {
        return true;
    }
    GValue mapped = G_VALUE_INIT;
    Mapped result = Mapped::kAny;
    if (GST_VALUE_HOLDS_LIST(value)) {
        g_value_init(&mapped, GST_TYPE_LIST);
        result = Mapped::kNone;
        for (guint i = 0; i < gst_value_list_get_size(value) && result != Mapped::kAny; ++i) {
            GValue item = G_VALUE_INIT;
            const GValue* original = gst_value_list_get_value(value, i);
            const Mapped itemResult = doubled ? Doubled(original, &item) : Halved(original, exact, &item);
            if (itemResult == Mapped::kValues) {
                gst_value_list_append_and_take_value(&mapped, &item);
                result = Mapped::kValues;
            } else if (itemResult == Mapped::kAny) {
                result = Mapped::kAny;
            }
        }
        if (result != Mapped::kValues) {
            g_value_unset(&mapped);
        }
    } else {
        result = doubled ? Doubled(value, &mapped) : Halved(value, exact, &mapped);
    }
    switch (result) {
        case Mapped::kValues:
            gst_structure_take_value(structure, field, &mapped);
            return true;
        case Mapped::kAny:
            gst_structure_remove_field(structure, field);
            return true;
        case Mapped::kNone:
            return false;
    }
    return false;
}

// What every output frame is, besides its size and format; sited chroma says where it lies
// (MPEG-2's siting), the library's own chroma sits at no one site and says nothing.
GstStructure* OutputDescription(const char* name, Layout layout, nuvrel::ChromaSampling chroma) {
    GstStructure* fields = gst_structure_new(name, "multiview-mode", G_TYPE_STRING, MultiviewMode(layout),
                                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode",
                                             G_TYPE_STRING, "progressive", nullptr);
    gst_structure_set(fields, "multiview-flags", GST_TYPE_VIDEO_MULTIVIEW_FLAGSET, 0, GST_FLAG_SET_MASK_EXACT,
                      nullptr);
    if (chroma == nuvrel::ChromaSampling::kSited) {
        gchar* site = gst_video_chroma_site_to_string(GST_VIDEO_CHROMA_SITE_MPEG2);
        gst_structure_set(fields, "chroma-site", G_TYPE_STRING, site, nullptr);
        g_free(site);
    }
    return fields;
}

// Any of the element's formats, the one given first (fixation then keeps it where it can): the
// element converts as it joins the eyes, so each input format gives every output format and back.
void SetFormats(GstStructure* structure) {
    const char* first = gst_structure_get_string(structure, "format");
    GValue formats = G_VALUE_INIT;
    g_value_init(&formats, GST_TYPE_LIST);
    std::vector<std::string> names;
    if (first != nullptr) {
        names.emplace_back(first);
    }
    for (const char* name : {"NV21", "NV12", "I420"}) {
        if (first == nullptr || std::strcmp(first, name) != 0) {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        GValue item = G_VALUE_INIT;
        g_value_init(&item, G_TYPE_STRING);
        g_value_set_string(&item, name.c_str());
        gst_value_list_append_and_take_value(&formats, &item);
    }
    gst_structure_take_value(structure, "format", &formats);
}

// The output sizes a layout can have: each eye's sides even and at least 2, two eyes across (sbs) or
// above each other (tb).
void SetSizeRanges(GstStructure* structure, Layout layout) {
    const int across = layout == Layout::kSideBySide ? 4 : 2;
    const int down = layout == Layout::kSideBySide ? 2 : 4;
    for (const auto& field : {std::make_pair("width", across), std::make_pair("height", down)}) {
        GValue range = G_VALUE_INIT;
        g_value_init(&range, GST_TYPE_INT_RANGE);
        gst_value_set_int_range_step(&range, field.second, G_MAXINT / field.second * field.second, field.second);
        gst_structure_take_value(structure, field.first, &range);
    }
}

// Input caps to the output caps they give: first the frames of eyes the input eye's size (what the
// element makes unless downstream asks for other sizes), then the same of any eye size.
GstCaps* OutputCaps(const GstCaps* caps, Layout layout, nuvrel::ChromaSampling chroma) {
    GstCaps* result = gst_caps_new_empty();
    GstStructure* fields = OutputDescription("video/x-raw", layout, chroma);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
        SetFormats(structure);
        if (layout == Layout::kTopBottom) {
            MapField(structure, "width", false, false);
            MapField(structure, "height", true, true);
        }
        for (const char* field : {"multiview-mode", "pixel-aspect-ratio", "interlace-mode", "multiview-flags"}) {
            gst_structure_set_value(structure, field, gst_structure_get_value(fields, field));
        }
        // The input's siting is not the output's.
        gst_structure_remove_field(structure, "chroma-site");
        if (const GValue* site = gst_structure_get_value(fields, "chroma-site")) {
            gst_structure_set_value(structure, "chroma-site", site);
        }
        GstStructure* anySize = gst_structure_copy(structure);
        SetSizeRanges(anySize, layout);
        GstCapsFeatures* features = gst_caps_features_copy(gst_caps_get_features(caps, i));
        gst_caps_append_structure_full(result, structure, gst_caps_features_copy(features));
        gst_caps_append_structure_full(result, anySize, features);
    }
    gst_structure_free(fields);
    return result;
}

// Output caps (what downstream takes) to the input caps that give them: any input size gives any
// output size, so only a structure downstream takes none of this layout's frames of (another
// multiview mode, pixel aspect ratio or interlacing; an eye of odd sides) gives no input.
GstCaps* InputCaps(const GstCaps* caps, Layout layout, nuvrel::ChromaSampling chroma) {
    GstCaps* result = gst_caps_new_empty();
    GstStructure* ours = OutputDescription("video/x-raw", layout, chroma);
    SetSizeRanges(ours, layout);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* original = gst_caps_get_structure(caps, i);
        gst_structure_set_name(ours, gst_structure_get_name(original));
        if (!gst_structure_can_intersect(original, ours)) {
            continue;
        }
        GstStructure* structure = gst_structure_copy(original);
        gst_structure_remove_fields(structure, "width", "height", "multiview-mode", "pixel-aspect-ratio",
                                    "interlace-mode", "multiview-flags", "chroma-site", nullptr);
        SetFormats(structure);
        gst_caps_append_structure_full(result, structure, gst_caps_features_copy(gst_caps_get_features(caps, i)));
    }
    gst_structure_free(ours);
    return result;
}

// Fixes a size field at the value nearest to `target` that it allows, on its range's step.
void FixateNearest(GstStructure* structure, const char* field, int target) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value != nullptr && GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int low = gst_value_get_int_range_min(value);
        const int high = gst_value_get_int_range_max(value);
        const int step = gst_value_get_int_range_step(value);
        long long nearest = (static_cast<long long>(target) + step / 2) / step * step;
        nearest = nearest < low ? low : (nearest > high ? high : nearest);
        gst_structure_set(structure, field, G_TYPE_INT, static_cast<int>(nearest), nullptr);
        return;
    }
    gst_structure_fixate_field_nearest_int(structure, field, target);
}

Layout CurrentLayout(GstNuvrelDewarp* self) {
    GST_OBJECT_LOCK(self);
    const GstNuvrelDewarpLayout layout = self->layout;
    GST_OBJECT_UNLOCK(self);
    return layout == GST_NUVREL_DEWARP_LAYOUT_TB ? Layout::kTopBottom : Layout::kSideBySide;
}

nuvrel::ChromaSampling CurrentChroma(GstNuvrelDewarp* self) {
    GST_OBJECT_LOCK(self);
    const nuvrel::ChromaSampling chroma = self->chroma;
    GST_OBJECT_UNLOCK(self);
    return chroma;
}

bool Running(GstNuvrelDewarp* self) {
    GST_OBJECT_LOCK(self);
    const bool running = self->running != FALSE;
    GST_OBJECT_UNLOCK(self);
    return running;
}

// Posts, once for the same words, why none of the input upstream offers can be dewarped into what
// downstream takes.
void ExplainRefusedDownstream(GstNuvrelDewarp* self, Layout layout, const GstCaps* downstream,
                              const GstCaps* input) {
    gchar* downstreamText = gst_caps_to_string(downstream);
    std::string details = std::string("layout ") + nuvrel::stereo::LayoutName(layout) + " makes " +
                          (layout == Layout::kTopBottom ? "frames of two eyes above each other, (W/2)x(2H) of WxH input"
                                                        : "frames of two eyes side by side, WxH of WxH input") +
                          " unless downstream asks for another eye size (each eye's sides even), progressive, "
                          "pixel-aspect-ratio 1/1, multiview-mode " +
                          MultiviewMode(layout) + "; downstream takes " + downstreamText;
    g_free(downstreamText);
    {
        GstCaps* made = OutputCaps(input, layout, CurrentChroma(self));
        gchar* inputText = gst_caps_to_string(input);
        gchar* madeText = gst_caps_to_string(made);
        details += std::string("; the input ") + inputText + " gives " + madeText;
        g_free(inputText);
        g_free(madeText);
        gst_caps_unref(made);
    }
    GST_OBJECT_LOCK(self);
    const bool post = self->running && *self->refusedDownstream != details;
    if (post) {
        *self->refusedDownstream = details;
    }
    GST_OBJECT_UNLOCK(self);
    if (post) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream takes none of the frames nuvreldewarp can make here"),
                          ("%s", details.c_str()));
    }
}

// Why the negotiated input cannot be dewarped, or "": the format, interlacing, multiview mode.
std::string InputProblem(const GstVideoInfo* info) {
    PixelFormat format;
    if (!FormatOf(GST_VIDEO_INFO_FORMAT(info), &format)) {
        return std::string("the format ") + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)) +
               " is not NV21, NV12 or I420";
    }
    if (GST_VIDEO_INFO_IS_INTERLACED(info)) {
        return std::string("interlace-mode ") +
               gst_video_interlace_mode_to_string(GST_VIDEO_INFO_INTERLACE_MODE(info)) +
               ": the lenses' images must be whole progressive frames (deinterlace them first)";
    }
    const GstVideoMultiviewMode mode = GST_VIDEO_INFO_MULTIVIEW_MODE(info);
    if (mode != GST_VIDEO_MULTIVIEW_MODE_NONE && mode != GST_VIDEO_MULTIVIEW_MODE_MONO &&
        mode != GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE) {
        const gchar* name = gst_video_multiview_mode_to_caps_string(mode);
        return std::string("multiview-mode ") + (name != nullptr ? name : "unknown") +
               ": the two fisheye eyes must lie side by side in every frame (multiview-mode side-by-side, mono or "
               "none)";
    }
    // Right view first is the eye swap and is honoured as such; a mirrored or squeezed view would
    // need tables for another lens picture than the calibration describes.
    const GstVideoMultiviewFlags flags = GST_VIDEO_INFO_MULTIVIEW_FLAGS(info);
    const struct {
        GstVideoMultiviewFlags flag;
        const char* name;
    } refused[] = {
        {GST_VIDEO_MULTIVIEW_FLAGS_LEFT_FLIPPED, "left-flipped"},
        {GST_VIDEO_MULTIVIEW_FLAGS_LEFT_FLOPPED, "left-flopped"},
        {GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLIPPED, "right-flipped"},
        {GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLOPPED, "right-flopped"},
    };
    for (const auto& view : refused) {
        if ((flags & view.flag) != 0) {
            return std::string("multiview-flags ") + view.name +
                   ": each eye's image must be the lens's picture as the camera took it, not mirrored (undo the "
                   "flip upstream, e.g. with videoflip on the whole frame before the eyes are split)";
        }
    }
    if ((flags & GST_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT) != 0) {
        return "multiview-flags half-aspect: each eye's image must have the lens's own proportions, not be "
               "squeezed to half its width (scale the frame to full width upstream)";
    }
    return "";
}

}  // namespace

// ---- GstBaseTransform / GstVideoFilter ----

static GstCaps* gst_nuvrel_dewarp_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                                 GstCaps* filter) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    const Layout layout = CurrentLayout(self);
    GstCaps* result = nullptr;
    if (gst_caps_is_any(caps) || !Running(self)) {
        // Anything on one side, or a pipeline being linked: whatever the other side's template
        // allows. While linking, the exact answer waits for the caps that flow after start, so that
        // a refusal comes with its reason instead of as a link that cannot be made.
        result = gst_static_pad_template_get_caps(direction == GST_PAD_SINK ? &srcTemplate : &sinkTemplate);
    } else if (direction == GST_PAD_SINK) {
        result = OutputCaps(caps, layout, CurrentChroma(self));
    } else {
        result = InputCaps(caps, layout, CurrentChroma(self));
    }
    if (filter != nullptr) {
        GstCaps* intersected = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = intersected;
    }
    GST_DEBUG_OBJECT(self, "%s caps %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
                     direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

// The output caps as GstBaseTransform fixates them, in the input's format when downstream takes it
// (the NV21 output is then `nuvrel dewarp`'s byte for byte), else in the first it takes.
static GstCaps* gst_nuvrel_dewarp_fixate_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                              GstCaps* othercaps) {
    const GstStructure* given = gst_caps_get_structure(caps, 0);
    const char* format = given != nullptr ? gst_structure_get_string(given, "format") : nullptr;
    if (format != nullptr && !gst_caps_is_empty(othercaps)) {
        GstCaps* same = gst_caps_copy(othercaps);
        gst_caps_set_simple(same, "format", G_TYPE_STRING, format, nullptr);
        GstCaps* kept = gst_caps_intersect(othercaps, same);
        gst_caps_unref(same);
        if (!gst_caps_is_empty(kept)) {
            gst_caps_unref(othercaps);
            othercaps = kept;
        } else {
            gst_caps_unref(kept);
        }
    }
    // The output's size: the eyes the input's size where downstream leaves it open, else the
    // nearest it takes.
    int width = 0;
    int height = 0;
    if (direction == GST_PAD_SINK && given != nullptr && gst_structure_get_int(given, "width", &width) &&
        gst_structure_get_int(given, "height", &height)) {
        othercaps = gst_caps_make_writable(othercaps);
        for (guint i = 0; i < gst_caps_get_size(othercaps); ++i) {
            GstStructure* structure = gst_caps_get_structure(othercaps, i);
            const char* mode = gst_structure_get_string(structure, "multiview-mode");
            const Layout layout =
                mode != nullptr && std::strcmp(mode, "top-bottom") == 0 ? Layout::kTopBottom : Layout::kSideBySide;
            const nuvrel::stereo::FrameSize size = nuvrel::stereo::OutputSize(width, height, layout);
            FixateNearest(structure, "width", size.width);
            FixateNearest(structure, "height", size.height);
        }
    }
    return GST_BASE_TRANSFORM_CLASS(gst_nuvrel_dewarp_parent_class)->fixate_caps(trans, direction, caps, othercaps);
}

// Caps queries as GstBaseTransform answers them; when upstream asks what it may send and no input
// it offers can become what downstream takes, the element says why (upstream would otherwise fail
// with a bare not-negotiated). Offers of other formats are probes, not failures.
static gboolean gst_nuvrel_dewarp_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    const gboolean answered = GST_BASE_TRANSFORM_CLASS(gst_nuvrel_dewarp_parent_class)->query(trans, direction, query);
    if (!answered || direction != GST_PAD_SINK || GST_QUERY_TYPE(query) != GST_QUERY_CAPS || !Running(self)) {
        return answered;
    }
    GstCaps* offered = nullptr;
    GstCaps* result = nullptr;
    gst_query_parse_caps(query, &offered);
    gst_query_parse_caps_result(query, &result);
    if (offered == nullptr || result == nullptr || !gst_caps_is_empty(result)) {
        return answered;
    }
    GstCaps* sinkTemplateCaps = gst_static_pad_template_get_caps(&sinkTemplate);
    const bool ours = gst_caps_can_intersect(offered, sinkTemplateCaps);
    gst_caps_unref(sinkTemplateCaps);
    if (ours) {
        GstCaps* downstream = gst_pad_peer_query_caps(GST_BASE_TRANSFORM_SRC_PAD(trans), nullptr);
        ExplainRefusedDownstream(self, CurrentLayout(self), downstream, offered);
        gst_caps_unref(downstream);
    }
    return answered;
}

// Frames as GstBaseTransform takes them. A new layout while playing renegotiates at the next frame;
// when downstream takes none of the new frames, the element says why (the base class would only
// warn "not negotiated" and leave the source with a bare not-negotiated). Only after a first
// negotiation: at start the caps query above explains.
static GstFlowReturn gst_nuvrel_dewarp_submit_input_buffer(GstBaseTransform* trans, gboolean discont,
                                                           GstBuffer* input) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    const GstFlowReturn result =
        GST_BASE_TRANSFORM_CLASS(gst_nuvrel_dewarp_parent_class)->submit_input_buffer(trans, discont, input);
    if (result != GST_FLOW_NOT_NEGOTIATED || !Running(self) ||
        !gst_pad_has_current_caps(GST_BASE_TRANSFORM_SRC_PAD(trans))) {
        return result;
    }
    GstCaps* inputCaps = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
    if (inputCaps == nullptr) {
        return result;
    }
    const Layout layout = CurrentLayout(self);
    GstCaps* made = OutputCaps(inputCaps, layout, CurrentChroma(self));
    GstCaps* downstream = gst_pad_peer_query_caps(GST_BASE_TRANSFORM_SRC_PAD(trans), nullptr);
    if (!gst_caps_can_intersect(made, downstream)) {  // otherwise the caps handling refused, and said why
        ExplainRefusedDownstream(self, layout, downstream, inputCaps);
    }
    gst_caps_unref(downstream);
    gst_caps_unref(made);
    gst_caps_unref(inputCaps);
    return result;
}

static gboolean gst_nuvrel_dewarp_start(GstBaseTransform* trans) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    GST_OBJECT_LOCK(self);
    const std::string path = self->calibration != nullptr ? self->calibration : "";
    const bool strict = self->strict != FALSE;
    GST_OBJECT_UNLOCK(self);
    // The file as it is now, with its warnings: set-up reads it again when the caps arrive.
    Session& session = *self->session;
    session.costs = FrameCosts{};
    session.refusedCaps.clear();
    session.checkedCalibration.clear();
    session.refusedCalibration.reset();
    session.inputRightViewFirst = false;
    Problem problem;
    if (!CalibrationUsable(self, path, strict, &problem)) {
        NUVREL_POST_ERROR(self, problem);
        return FALSE;
    }
    session.checkedCalibration = path;
    session.framesDone = 0;
    session.outputEye = nuvrel::stereo::EyeSize{};
    StartPlanner(self);
    GST_OBJECT_LOCK(self);
    self->running = TRUE;
    self->setUpStale = FALSE;  // nothing is set up yet: the caps set up with the settings as they are then
    self->refusedDownstream->clear();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean gst_nuvrel_dewarp_stop(GstBaseTransform* trans) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    GST_OBJECT_LOCK(self);
    self->running = FALSE;
    GST_OBJECT_UNLOCK(self);
    StopPlanner(self);
    LogCosts(self);
    TearDown(self);
    return TRUE;
}

// Copies the metadata that describes the buffer rather than the picture (timing, references,
// custom data). Metadata tied to the picture's geometry (crop, regions, orientation, the video
// layout) does not hold for the dewarped views and is left behind.
static gboolean gst_nuvrel_dewarp_transform_meta(GstBaseTransform*, GstBuffer*, GstMeta* meta, GstBuffer*) {
    const gchar* const* tags = gst_meta_api_type_get_tags(meta->info->api);
    return tags == nullptr || tags[0] == nullptr;
}

static gboolean gst_nuvrel_dewarp_set_info(GstVideoFilter* filter, GstCaps* incaps, GstVideoInfo* inInfo,
                                           GstCaps* outcaps, GstVideoInfo* outInfo) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(filter);
    Session& session = *self->session;
    gchar* inText = gst_caps_to_string(incaps);
    gchar* outText = gst_caps_to_string(outcaps);
    const std::string inputCaps = std::string(inText) + " -> " + outText;
    g_free(inText);
    g_free(outText);
    GST_OBJECT_LOCK(self);
    const bool stale = self->setUpStale != FALSE;
    GST_OBJECT_UNLOCK(self);
    if (inputCaps == session.refusedCaps && !stale) {
        return FALSE;  // refused, and said so, already; nothing changed since
    }
    session.refusedCaps.clear();
    const int frameWidth = GST_VIDEO_INFO_WIDTH(inInfo);
    const int frameHeight = GST_VIDEO_INFO_HEIGHT(inInfo);
    const std::string problem = InputProblem(inInfo);
    if (!problem.empty()) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Input frames of %dx%d cannot be dewarped: %s", frameWidth,
                                                 frameHeight, problem.c_str()),
                          ("caps %s", inputCaps.c_str()));
        session.refusedCaps = inputCaps;
        return FALSE;
    }
    const std::string sizeProblem = nuvrel::stereo::StereoSizeProblem(frameWidth, frameHeight);
    if (!sizeProblem.empty()) {
        SetUpError error;
        error.kind = SetUpFailure::kSize;
        error.message = sizeProblem;
        PostSetUpError(self, error, "", frameWidth, frameHeight);
        session.refusedCaps = inputCaps;
        return FALSE;
    }
    // The layout is the one the output caps were made for (their multiview mode), whatever the
    // property says by now; each output eye is half of the output, across or down.
    const int outWidth = GST_VIDEO_INFO_WIDTH(outInfo);
    const int outHeight = GST_VIDEO_INFO_HEIGHT(outInfo);
    const Layout layout = GST_VIDEO_INFO_MULTIVIEW_MODE(outInfo) == GST_VIDEO_MULTIVIEW_MODE_TOP_BOTTOM
                              ? Layout::kTopBottom
                              : Layout::kSideBySide;
    const int eyeWidth = layout == Layout::kSideBySide ? outWidth / 2 : outWidth;
    const int eyeHeight = layout == Layout::kSideBySide ? outHeight : outHeight / 2;
    const nuvrel::stereo::FrameSize joined = nuvrel::stereo::OutputSizeOfEyes(eyeWidth, eyeHeight, layout);
    const bool fits = joined.width == outWidth && joined.height == outHeight && eyeWidth >= 2 && eyeHeight >= 2 &&
                      eyeWidth % 2 == 0 && eyeHeight % 2 == 0;
    PixelFormat inFormat = PixelFormat::kNV21;
    PixelFormat outFormat = PixelFormat::kNV21;
    FormatOf(GST_VIDEO_INFO_FORMAT(inInfo), &inFormat);
    if (!fits || !FormatOf(GST_VIDEO_INFO_FORMAT(outInfo), &outFormat)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Output caps fit no layout of the input"),
                          ("%dx%d %s in gives two eyes of even sides, side by side or above each other, in NV21, "
                           "NV12 or I420, not %dx%d %s",
                           frameWidth, frameHeight, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(inInfo)),
                           outWidth, outHeight, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(outInfo))));
        session.refusedCaps = inputCaps;
        return FALSE;
    }
    const bool rightViewFirst =
        (GST_VIDEO_INFO_MULTIVIEW_FLAGS(inInfo) & GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST) != 0;
    if (rightViewFirst != session.inputRightViewFirst) {
        GST_INFO_OBJECT(self, "the input puts the %s view first", rightViewFirst ? "right" : "left");
    }
    GST_OBJECT_LOCK(self);
    session.inputRightViewFirst = rightViewFirst;
    GST_OBJECT_UNLOCK(self);
    // New caps are set up here, on the streaming thread: after whatever the planner is building.
    TakeBuiltSetUp(self, true);
    session.outputEye = nuvrel::stereo::EyeSize{eyeWidth, eyeHeight};
    if (!SetUpAsSettingsSay(self, frameWidth, frameHeight)) {
        session.refusedCaps = inputCaps;
        return FALSE;
    }
    session.inFormat = inFormat;
    session.outFormat = outFormat;
    if (layout != session.layout) {
        GST_INFO_OBJECT(self, "layout %s", nuvrel::stereo::LayoutName(layout));
    }
    session.layout = layout;
    return TRUE;
}

// Controlled properties (the turn) take their values at each frame's stream time, before the frame;
// a value a controller gives is shown at its frame, which waits for its plan.
static void gst_nuvrel_dewarp_before_transform(GstBaseTransform* trans, GstBuffer* buffer) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    const GstClockTime streamTime =
        gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_TIMESTAMP(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(streamTime) || !gst_object_has_active_control_bindings(GST_OBJECT(self))) {
        return;
    }
    GST_OBJECT_LOCK(self);
    self->controlledChange = FALSE;
    GST_OBJECT_UNLOCK(self);
    gst_object_sync_values(GST_OBJECT(self), streamTime);
}

static GstFlowReturn gst_nuvrel_dewarp_transform_frame(GstVideoFilter* filter, GstVideoFrame* in,
                                                       GstVideoFrame* out) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(filter);
    Session& session = *self->session;
    GST_OBJECT_LOCK(self);
    const bool black = self->outside == GST_NUVREL_DEWARP_OUTSIDE_BLACK;
    const bool controlled = self->controlledChange != FALSE;
    self->controlledChange = FALSE;
    GST_OBJECT_UNLOCK(self);
    TakeBuiltSetUp(self, controlled);
    nuvrel::stereo::StereoDewarper& dewarper = *session.dewarper;
    if (!dewarper.IsSetUp()) {
        return GST_FLOW_ERROR;  // the set-up before this frame failed, and said why
    }
    const nuvrel::stereo::Outside outside = black ? nuvrel::stereo::Outside::kBlack : nuvrel::stereo::Outside::kEdge;
    if (dewarper.Options().outside != outside) {
        dewarper.SetOutside(outside, nuvrel::stereo::Range::kLimited);
    }
    FrameCosts& costs = session.costs;
    const Clock::time_point start = Clock::now();
    const bool done = dewarper.Dewarp(FrameViewOf(in, session.inFormat), session.layout,
                                      FrameViewOf(out, session.outFormat));
    costs.dewarp += Clock::now() - start;
    if (!done) {
        GST_ELEMENT_ERROR(self, CORE, FAILED, ("The frame does not fit the dewarp's set-up"),
                          ("%dx%d frames set up for output eyes of %dx%d", dewarper.FrameWidth(),
                           dewarper.FrameHeight(), dewarper.OutputEye().width, dewarper.OutputEye().height));
        return GST_FLOW_ERROR;
    }
    ++costs.frames;
    {
        std::lock_guard<std::mutex> hold(session.planner.lock);
        ++session.framesDone;
    }
    return GST_FLOW_OK;
}

// ---- GObject ----

// A property that needs a new set-up: only a new value makes the set-up stale.
template <typename Value>
static void SetIfChanged(Value* property, Value value, gboolean* stale) {
    if (*property != value) {
        *property = value;
        *stale = TRUE;
    }
}

static void gst_nuvrel_dewarp_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(object);
    bool layoutChanged = false;
    bool chromaChanged = false;
    gboolean needsSetUp = FALSE;
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CALIBRATION:
            if (g_strcmp0(self->calibration, g_value_get_string(value)) != 0) {
                g_free(self->calibration);
                self->calibration = g_value_dup_string(value);
                needsSetUp = TRUE;
            }
            break;
        case PROP_LAYOUT: {
            const auto layout = static_cast<GstNuvrelDewarpLayout>(g_value_get_enum(value));
            layoutChanged = layout != self->layout;
            self->layout = layout;
            break;
        }
        case PROP_OUTSIDE:
            self->outside = static_cast<GstNuvrelDewarpOutside>(g_value_get_enum(value));
            break;
        case PROP_SWAP_EYES:
            SetIfChanged(&self->swapEyes, g_value_get_boolean(value) != FALSE ? TRUE : FALSE, &needsSetUp);
            break;
        case PROP_YAW:
            SetIfChanged(&self->yaw, g_value_get_double(value), &needsSetUp);
            break;
        case PROP_PITCH:
            SetIfChanged(&self->pitch, g_value_get_double(value), &needsSetUp);
            break;
        case PROP_ROLL:
            SetIfChanged(&self->roll, g_value_get_double(value), &needsSetUp);
            break;
        case PROP_STRICT:
            self->strict = g_value_get_boolean(value);
            break;
        case PROP_CHROMA: {
            const auto chroma = static_cast<nuvrel::ChromaSampling>(g_value_get_enum(value));
            // The output caps say where chroma lies: they change with it.
            chromaChanged = chroma != self->chroma;
            SetIfChanged(&self->chroma, chroma, &needsSetUp);
            break;
        }
        case PROP_INTERP:
            SetIfChanged(&self->interp, static_cast<nuvrel::Interpolation>(g_value_get_enum(value)), &needsSetUp);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
    const bool stale = needsSetUp != FALSE;
    if (stale) {
        self->setUpStale = TRUE;
    }
    GST_OBJECT_UNLOCK(self);
    if (stale && (spec->flags & GST_PARAM_CONTROLLABLE) != 0 &&
        gst_object_has_active_control_bindings(GST_OBJECT(self))) {
        GST_OBJECT_LOCK(self);
        self->controlledChange = TRUE;
        GST_OBJECT_UNLOCK(self);
    }
    // New output caps at the next buffer; set_info takes the layout from them (and waits for the
    // plan of a new chroma, built off the streaming thread, so that caps and frames agree).
    if (layoutChanged || chromaChanged) {
        gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
    }
    // A change while a set-up runs is built off the streaming thread.
    if (stale) {
        RequestBuild(self);
    }
}

static void gst_nuvrel_dewarp_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CALIBRATION:
            g_value_set_string(value, self->calibration);
            break;
        case PROP_LAYOUT:
            g_value_set_enum(value, self->layout);
            break;
        case PROP_OUTSIDE:
            g_value_set_enum(value, self->outside);
            break;
        case PROP_SWAP_EYES:
            g_value_set_boolean(value, self->swapEyes);
            break;
        case PROP_YAW:
            g_value_set_double(value, self->yaw);
            break;
        case PROP_PITCH:
            g_value_set_double(value, self->pitch);
            break;
        case PROP_ROLL:
            g_value_set_double(value, self->roll);
            break;
        case PROP_STRICT:
            g_value_set_boolean(value, self->strict);
            break;
        case PROP_CHROMA:
            g_value_set_enum(value, static_cast<gint>(self->chroma));
            break;
        case PROP_INTERP:
            g_value_set_enum(value, static_cast<gint>(self->interp));
            break;
        case PROP_LEFT_CAMERA:
            g_value_set_string(value, self->leftCamera);
            break;
        case PROP_RIGHT_CAMERA:
            g_value_set_string(value, self->rightCamera);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_nuvrel_dewarp_finalize(GObject* object) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(object);
    // An element dropped without going back to READY: the planner ends, then the session's
    // dewarper tears down as it goes.
    StopPlanner(self);
    delete self->session;
    delete self->refusedDownstream;
    g_free(self->calibration);
    g_free(self->leftCamera);
    g_free(self->rightCamera);
    G_OBJECT_CLASS(gst_nuvrel_dewarp_parent_class)->finalize(object);
}

static void gst_nuvrel_dewarp_init(GstNuvrelDewarp* self) {
    self->calibration = nullptr;
    self->layout = kDefaultLayout;
    self->outside = kDefaultOutside;
    self->swapEyes = FALSE;
    self->yaw = 0.0;
    self->pitch = 0.0;
    self->roll = 0.0;
    self->strict = FALSE;
    self->chroma = kDefaultChroma;
    self->interp = kDefaultInterp;
    self->leftCamera = g_strdup("");
    self->rightCamera = g_strdup("");
    self->setUpStale = FALSE;
    self->controlledChange = FALSE;
    self->running = FALSE;
    self->refusedDownstream = new std::string();
    self->session = new Session();
}

static void gst_nuvrel_dewarp_class_init(GstNuvrelDewarpClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

    // The library's log lines go to this element's debug category instead of stderr.
    nuvrel::RouteLog(LibraryLogLine);

    objectClass->set_property = gst_nuvrel_dewarp_set_property;
    objectClass->get_property = gst_nuvrel_dewarp_get_property;
    objectClass->finalize = gst_nuvrel_dewarp_finalize;

    const auto readWrite = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    const auto whilePlaying = static_cast<GParamFlags>(readWrite | GST_PARAM_MUTABLE_PLAYING);
    const auto readOnly = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_CALIBRATION,
        g_param_spec_string("calibration", "Calibration file",
                            "The rig's calibration file ([Left], [Right] and [IMU] sections); required. Read at "
                            "every start; set while playing, it is built off the streaming thread and a file that cannot be "
                            "used is a warning (the running one stays). `nuvrel check FILE` "
                            "explains a rejected file",
                            nullptr, whilePlaying));
    g_object_class_install_property(
        objectClass, PROP_LAYOUT,
        g_param_spec_enum("layout", "Output layout",
                          "How the two dewarped views share the output frame: sbs keeps the input's WxH size, tb "
                          "gives (W/2)x(2H); set while playing, the output caps change at the next frame",
                          LayoutType(), kDefaultLayout, whilePlaying));
    g_object_class_install_property(
        objectClass, PROP_OUTSIDE,
        g_param_spec_enum("outside", "Outside the lens",
                          "What the views show where they look past the fisheye image; may change while playing",
                          OutsideType(), kDefaultOutside, whilePlaying));
    g_object_class_install_property(
        objectClass, PROP_SWAP_EYES,
        g_param_spec_boolean("swap-eyes", "Eyes swapped on the sensor",
                             "The left half of each input frame holds the right eye's image (dual-fisheye lenses on "
                             "one sensor); the calibration still names the eyes as they are. Set while playing, a "
                             "new plan is built off the streaming thread",
                             FALSE, whilePlaying));
    const struct {
        guint id;
        const char* name;
        const char* nick;
        const char* blurb;
    } angles[] = {
        {PROP_YAW, "yaw", "Yaw", "Turns the view to the right by this many degrees (both eyes); set while playing, a "
                                 "new plan is built off the streaming thread"},
        {PROP_PITCH, "pitch", "Pitch", "Turns the view up by this many degrees (both eyes); set while playing, a new plan "
                                       "is built off the streaming thread"},
        {PROP_ROLL, "roll", "Roll", "Turns the view clockwise, as the viewer sees it, by this many degrees (both eyes); "
                                    "set while playing, a new plan is built off the streaming thread"},
    };
    // The turn may follow a controller (GstController), value by value at each frame's time.
    const auto controllable = static_cast<GParamFlags>(whilePlaying | GST_PARAM_CONTROLLABLE);
    for (const auto& angle : angles) {
        g_object_class_install_property(objectClass, angle.id,
                                        g_param_spec_double(angle.name, angle.nick, angle.blurb, -kMaxDegrees,
                                                            kMaxDegrees, 0.0, controllable));
    }
    g_object_class_install_property(
        objectClass, PROP_STRICT,
        g_param_spec_boolean("strict", "Refuse a calibration with warnings",
                             "Refuse a calibration file that `nuvrel check` warns about (a misspelt key, an "
                             "implausible value) as if it were rejected; without it each warning is posted once as "
                             "a warning message. Read when a calibration file is taken into use",
                             FALSE, whilePlaying));
    g_object_class_install_property(
        objectClass, PROP_CHROMA,
        g_param_spec_enum("chroma", "Chroma sampling",
                          "Where output colour comes from: sited samples each chroma sample at its own site (MPEG-2 "
                          "siting in and out; the output caps say chroma-site mpeg2), exact gives the library's own "
                          "bytes (`nuvrel dewarp --chroma`). Set while playing, a new plan is built off the "
                          "streaming thread and the output caps change at the next frame",
                          ChromaType(), static_cast<gint>(kDefaultChroma), whilePlaying));
    g_object_class_install_property(
        objectClass, PROP_INTERP,
        g_param_spec_enum("interp", "Interpolation",
                          "How luma and chroma are interpolated between source samples (`nuvrel dewarp --interp`): "
                          "bilinear keeps up with live video, bicubic (Catmull-Rom) and lanczos (Lanczos-3) are "
                          "sharper and cost more per frame. Set while playing, a new plan is built off the "
                          "streaming thread",
                          InterpType(), static_cast<gint>(kDefaultInterp), whilePlaying));
    leftCameraSpec = g_param_spec_string(
        "left-camera", "Left camera record",
        "The left eye's camera record of the current set-up (intrinsics in pixels of one eye's image, lens, "
        "orientation with the rotation); empty outside a set-up; notified once per set-up",
        "", readOnly);
    rightCameraSpec = g_param_spec_string("right-camera", "Right camera record",
                                          "The right eye's camera record of the current set-up; empty outside a "
                                          "set-up; notified once per set-up",
                                          "", readOnly);
    g_object_class_install_property(objectClass, PROP_LEFT_CAMERA, leftCameraSpec);
    g_object_class_install_property(objectClass, PROP_RIGHT_CAMERA, rightCameraSpec);

    gst_element_class_set_static_metadata(
        elementClass, "Stereo fisheye dewarp", "Filter/Effect/Video",
        "Dewarps side-by-side stereo fisheye frames (NV21, NV12, I420) into 180 x 180 degree latitude/longitude "
        "views through libnuvrel",
        "The libnuvrel developers");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);

    transformClass->transform_caps = gst_nuvrel_dewarp_transform_caps;
    transformClass->query = gst_nuvrel_dewarp_query;
    transformClass->submit_input_buffer = gst_nuvrel_dewarp_submit_input_buffer;
    transformClass->start = gst_nuvrel_dewarp_start;
    transformClass->stop = gst_nuvrel_dewarp_stop;
    transformClass->transform_meta = gst_nuvrel_dewarp_transform_meta;
    transformClass->before_transform = gst_nuvrel_dewarp_before_transform;
    transformClass->fixate_caps = gst_nuvrel_dewarp_fixate_caps;
    // Never in place and never passed through: every frame is resampled.
    transformClass->passthrough_on_same_caps = FALSE;

    filterClass->set_info = gst_nuvrel_dewarp_set_info;
    filterClass->transform_frame = gst_nuvrel_dewarp_transform_frame;

    gst_type_mark_as_plugin_api(LayoutType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(OutsideType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(ChromaType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(InterpType(), static_cast<GstPluginAPIFlags>(0));
}
