// nuvreldewarp: side-by-side stereo fisheye NV21 frames in, both eyes dewarped out.
//
// The element drives libnuvrel's three entry points, through the stereo layer's dewarper
// (src/stereo), from the GstVideoFilter life cycle:
//   NULL -> READY     claims the library for this element (its state is one per process)
//   READY -> PAUSED   reads the calibration file and refuses it, with its line and reason, when it
//                     is rejected
//   set_info          set-up (nuvrel_init_mapping) for the negotiated frame size, again when the
//                     size or the calibration changes; sizes the per-frame buffers
//   transform_frame   one nuvrel_main call per frame, with copies only where GStreamer's frame
//                     layout is not the library's
//   READY -> NULL     tear-down (nuvrel_deinit) and release of the claim
// The library takes one stride and writes gapless per-eye images, so the layer packs an input frame
// only when its two planes cannot be described by one stride and a chroma row; the eyes are always
// joined into the output frame, honouring its strides. Everything the frame path needs is
// allocated in set_info.
//
// Everything that belongs to one set-up (buffers, outside masks, cost counters) lives in a C++
// Session owned by the element and touched only from the streaming thread and state changes, which
// GstBaseTransform never runs at the same time. Properties are guarded by the object lock.
#include "gstnuvreldewarp.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "calibration/calibration_explanation.h"
#include "nuvrel.h"
#include "stereo/frame_convert.h"
#include "stereo/stereo_dewarper.h"

GST_DEBUG_CATEGORY_STATIC(gst_nuvrel_dewarp_debug);
#define GST_CAT_DEFAULT gst_nuvrel_dewarp_debug

namespace {

using nuvrel::stereo::Layout;
using Clock = std::chrono::steady_clock;

// The library's process-wide state allows one set-up at a time: the element that holds it, and its
// name for the error that refuses another (the holder may be freed meanwhile; its name stays).
std::mutex libraryClaimLock;
GstNuvrelDewarp* libraryOwner = nullptr;
std::string libraryOwnerName;

// Where the time of the frames went, reported at stop: the copies next to the library's own work.
struct FrameCosts {
    long long frames = 0;
    long long packedFrames = 0;  // inputs that had to be packed for the library
    Clock::duration library{};   // packing, the library's frame call and black paint
    Clock::duration join{};
};

struct Session {
    nuvrel::stereo::StereoDewarper dewarper;
    Layout layout = Layout::kSideBySide;
    std::vector<std::uint8_t> left;  // the library's two eye images
    std::vector<std::uint8_t> right;
    FrameCosts costs;
};

enum {
    PROP_0,
    PROP_CALIBRATION,
    PROP_LAYOUT,
    PROP_OUTSIDE,
    PROP_LEFT_CAMERA,
    PROP_RIGHT_CAMERA,
};

constexpr GstNuvrelDewarpLayout kDefaultLayout = GST_NUVREL_DEWARP_LAYOUT_SBS;
constexpr GstNuvrelDewarpOutside kDefaultOutside = GST_NUVREL_DEWARP_OUTSIDE_EDGE;

// Sink: whole stereo frames, at least 2 x 2 per eye. Source: either layout's output.
#define NUVREL_SINK_CAPS \
    "video/x-raw, format = (string) NV21, width = (int) [ 4, 2147483647 ], height = (int) [ 2, 2147483647 ], " \
    "framerate = (fraction) [ 0/1, 2147483647/1 ]"
#define NUVREL_SRC_CAPS \
    "video/x-raw, format = (string) NV21, width = (int) [ 2, 2147483647 ], height = (int) [ 2, 2147483647 ], " \
    "framerate = (fraction) [ 0/1, 2147483647/1 ]"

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

// A mapped NV21 frame as the stereo layer reads and writes it.
nuvrel::stereo::FrameView FrameViewOf(GstVideoFrame* frame) {
    nuvrel::stereo::FrameView view;
    view.format = nuvrel::stereo::PixelFormat::kNV21;
    for (int p = 0; p < 2; ++p) {
        view.plane[p] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
        view.stride[p] = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
    }
    return view;
}

long long Microseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

}  // namespace

struct _GstNuvrelDewarp {
    GstVideoFilter parent;

    // Properties, under the object lock.
    gchar* calibration;
    GstNuvrelDewarpLayout layout;
    GstNuvrelDewarpOutside outside;
    gchar* leftCamera;   // summaries of the current set-up's camera records
    gchar* rightCamera;

    Session* session;
};

G_DEFINE_TYPE(GstNuvrelDewarp, gst_nuvrel_dewarp, GST_TYPE_VIDEO_FILTER)
GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(nuvreldewarp, "nuvreldewarp", GST_RANK_NONE, GST_TYPE_NUVREL_DEWARP,
                                      GST_DEBUG_CATEGORY_INIT(gst_nuvrel_dewarp_debug, "nuvreldewarp", 0,
                                                              "libnuvrel stereo fisheye dewarping"))

namespace {

GParamSpec* leftCameraSpec = nullptr;
GParamSpec* rightCameraSpec = nullptr;

std::string CalibrationPath(GstNuvrelDewarp* self) {
    GST_OBJECT_LOCK(self);
    std::string path = self->calibration != nullptr ? self->calibration : "";
    GST_OBJECT_UNLOCK(self);
    return path;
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

void SetCameraSummaries(GstNuvrelDewarp* self, gchar* left, gchar* right) {
    GST_OBJECT_LOCK(self);
    g_free(self->leftCamera);
    g_free(self->rightCamera);
    self->leftCamera = left;
    self->rightCamera = right;
    GST_OBJECT_UNLOCK(self);
    g_object_notify_by_pspec(G_OBJECT(self), leftCameraSpec);
    g_object_notify_by_pspec(G_OBJECT(self), rightCameraSpec);
}

// The element error for a calibration file that the reader rejects, in the words `nuvrel check FILE`
// prints after "rejected: ": "FILE:LINE: reason" and the line itself as "  LINE | <line>", or
// "FILE: reason" when no one line is at fault (the test compares the two).
bool CalibrationAcceptedOrPost(GstNuvrelDewarp* self, const std::string& path) {
    nuvrel::CalibrationValues values;
    const nuvrel::CalibrationVerdict verdict = nuvrel::ExplainCalibration(path.c_str(), values);
    if (verdict.accepted) {
        return true;
    }
    std::string explanation = path + ": " + verdict.reason;
    if (verdict.line > 0) {
        const std::string line = std::to_string(verdict.line);
        explanation = path + ":" + line + ": " + verdict.reason + "\n  " + line + " | " +
                      nuvrel::VisibleText(verdict.lineText);
    }
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Calibration file rejected: %s", explanation.c_str()),
                      ("`nuvrel check %s` shows the same; fix the file or set calibration to another one",
                       path.c_str()));
    return false;
}

bool ClaimLibrary(GstNuvrelDewarp* self) {
    gchar* name = gst_object_get_path_string(GST_OBJECT(self));
    std::string holder;
    {
        std::lock_guard<std::mutex> lock(libraryClaimLock);
        if (libraryOwner == nullptr || libraryOwner == self) {
            libraryOwner = self;
            libraryOwnerName = name;
        } else {
            holder = libraryOwnerName;
        }
    }
    g_free(name);
    if (holder.empty()) {
        return true;
    }
    GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("Another nuvreldewarp element already uses libnuvrel in this process"),
                      ("%s holds the library until it goes back to the NULL state; libnuvrel keeps one set-up per "
                       "process, so a second dewarp must run in a process of its own",
                       holder.c_str()));
    return false;
}

void ReleaseLibrary(GstNuvrelDewarp* self) {
    std::lock_guard<std::mutex> lock(libraryClaimLock);
    if (libraryOwner == self) {
        libraryOwner = nullptr;
        libraryOwnerName.clear();
    }
}

void TearDown(GstNuvrelDewarp* self) {
    Session& session = *self->session;
    if (!session.dewarper.IsSetUp()) {
        return;
    }
    // The costs cover the whole run, across set-ups for new caps.
    session.dewarper.TearDown();
    std::vector<std::uint8_t>().swap(session.left);
    std::vector<std::uint8_t>().swap(session.right);
    SetCameraSummaries(self, g_strdup(""), g_strdup(""));
    GST_DEBUG_OBJECT(self, "library torn down");
}

// Set-up for frameWidth x frameHeight frames; on failure an element error says why.
bool SetUp(GstNuvrelDewarp* self, const std::string& path, int frameWidth, int frameHeight) {
    Session& session = *self->session;
    TearDown(self);
    const Clock::time_point start = Clock::now();
    nuvrel::stereo::SetUpError error;
    if (!session.dewarper.SetUp(path, frameWidth, frameHeight, nuvrel::stereo::DewarpOptions(), &error)) {
        switch (error.kind) {
            case nuvrel::stereo::SetUpFailure::kCalibration:
            case nuvrel::stereo::SetUpFailure::kUnreadable:
                GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("Calibration file rejected: %s", error.message.c_str()),
                                  ("`nuvrel check %s` shows the same; fix the file or set calibration to another one",
                                   path.c_str()));
                break;
            case nuvrel::stereo::SetUpFailure::kBusy:
                GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("%s", error.message.c_str()), (nullptr));
                break;
            default:
                GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("libnuvrel set-up failed for %dx%d frames", frameWidth,
                                                        frameHeight),
                                  ("%s", error.message.c_str()));
                break;
        }
        return false;
    }
    try {
        session.left.resize(session.dewarper.EyeBytes());
        session.right.resize(session.dewarper.EyeBytes());
    } catch (const std::bad_alloc&) {
        session.dewarper.TearDown();
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, ("Out of memory for %dx%d frames", frameWidth, frameHeight),
                          (nullptr));
        return false;
    }
    const int eyeWidth = frameWidth / 2;
    const nuvrel::stereo::EyeCamera& left = session.dewarper.LeftEyeCamera();
    const nuvrel::stereo::EyeCamera& right = session.dewarper.RightEyeCamera();
    SetCameraSummaries(self, CameraSummary(left.model, left.distort, eyeWidth, frameHeight),
                       CameraSummary(right.model, right.distort, eyeWidth, frameHeight));
    GST_INFO_OBJECT(self, "set up for %dx%d frames from %s in %lld us; views inside the lens: left %.1f %%, right %.1f %%",
                    frameWidth, frameHeight, path.c_str(), Microseconds(Clock::now() - start),
                    100.0 * session.dewarper.LeftEyeMask().InsideShare(),
                    100.0 * session.dewarper.RightEyeMask().InsideShare());
    return true;
}

void LogCosts(GstNuvrelDewarp* self) {
    const FrameCosts& costs = self->session->costs;
    if (costs.frames == 0) {
        return;
    }
    const long long n = costs.frames;
    GST_INFO_OBJECT(self,
                    "%lld frames (%lld packed for the library); per frame: dewarp %lld us (packing, the library, "
                    "black paint), join into the output %lld us",
                    n, costs.packedFrames, Microseconds(costs.library) / n, Microseconds(costs.join) / n);
}

// ---- caps ----

// Halves or doubles a caps dimension: an int, an int range or a list of them. False for anything
// else, whose field is then left out (any value).
int ScaledDimension(int value, bool doubled) {
    if (doubled) {
        return value > G_MAXINT / 2 ? G_MAXINT : value * 2;
    }
    return value / 2 > 1 ? value / 2 : 1;
}

bool ScaleDimension(const GValue* value, bool doubled, GValue* scaled) {
    if (G_VALUE_HOLDS_INT(value)) {
        g_value_init(scaled, G_TYPE_INT);
        g_value_set_int(scaled, ScaledDimension(g_value_get_int(value), doubled));
        return true;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int low = ScaledDimension(gst_value_get_int_range_min(value), doubled);
        const int high = ScaledDimension(gst_value_get_int_range_max(value), doubled);
        if (low == high) {
            g_value_init(scaled, G_TYPE_INT);
            g_value_set_int(scaled, low);
        } else {
            g_value_init(scaled, GST_TYPE_INT_RANGE);
            gst_value_set_int_range(scaled, low, high);
        }
        return true;
    }
    if (GST_VALUE_HOLDS_LIST(value)) {
        g_value_init(scaled, GST_TYPE_LIST);
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            GValue item = G_VALUE_INIT;
            if (!ScaleDimension(gst_value_list_get_value(value, i), doubled, &item)) {
                g_value_unset(scaled);
                return false;
            }
            gst_value_list_append_and_take_value(scaled, &item);
        }
        return true;
    }
    return false;
}

void ScaleField(GstStructure* structure, const char* field, bool doubled) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr) {
        return;
    }
    GValue scaled = G_VALUE_INIT;
    if (ScaleDimension(value, doubled, &scaled)) {
        gst_structure_take_value(structure, field, &scaled);
    } else {
        gst_structure_remove_field(structure, field);
    }
}

GstNuvrelDewarpLayout CurrentLayout(GstNuvrelDewarp* self) {
    GST_OBJECT_LOCK(self);
    const GstNuvrelDewarpLayout layout = self->layout;
    GST_OBJECT_UNLOCK(self);
    return layout;
}

}  // namespace

// ---- GstBaseTransform / GstVideoFilter ----

static GstCaps* gst_nuvrel_dewarp_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                                 GstCaps* filter) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    GstCaps* result = gst_caps_copy(caps);
    if (CurrentLayout(self) == GST_NUVREL_DEWARP_LAYOUT_TB) {
        // Top/bottom: W x H in, (W/2) x 2H out.
        const bool towardSource = direction == GST_PAD_SINK;
        for (guint i = 0; i < gst_caps_get_size(result); ++i) {
            GstStructure* structure = gst_caps_get_structure(result, i);
            ScaleField(structure, "width", !towardSource);
            ScaleField(structure, "height", towardSource);
        }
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

static gboolean gst_nuvrel_dewarp_start(GstBaseTransform* trans) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    const std::string path = CalibrationPath(self);
    if (path.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No calibration file given"),
                          ("set the calibration property to the rig's calibration file"));
        return FALSE;
    }
    self->session->costs = FrameCosts{};
    return CalibrationAcceptedOrPost(self, path) ? TRUE : FALSE;
}

static gboolean gst_nuvrel_dewarp_stop(GstBaseTransform* trans) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(trans);
    LogCosts(self);
    return TRUE;
}

// Copies the metadata that describes the buffer rather than the picture (timing, references,
// custom data). Metadata tied to the picture's geometry (crop, regions, orientation, the video
// layout) does not hold for the dewarped views and is left behind.
static gboolean gst_nuvrel_dewarp_transform_meta(GstBaseTransform*, GstBuffer*, GstMeta* meta, GstBuffer*) {
    const gchar* const* tags = gst_meta_api_type_get_tags(meta->info->api);
    return tags == nullptr || tags[0] == nullptr;
}

static gboolean gst_nuvrel_dewarp_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* inInfo, GstCaps*,
                                           GstVideoInfo* outInfo) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(filter);
    Session& session = *self->session;
    const int frameWidth = GST_VIDEO_INFO_WIDTH(inInfo);
    const int frameHeight = GST_VIDEO_INFO_HEIGHT(inInfo);
    const std::string problem = nuvrel::stereo::StereoSizeProblem(frameWidth, frameHeight);
    if (!problem.empty()) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Input frames of %dx%d: %s", frameWidth, frameHeight, problem.c_str()),
                          ("nuvreldewarp takes stereo NV21 frames with both fisheye eyes side by side, each eye "
                           "one half of every row"));
        return FALSE;
    }
    const Layout layout = CurrentLayout(self) == GST_NUVREL_DEWARP_LAYOUT_TB ? Layout::kTopBottom : Layout::kSideBySide;
    const nuvrel::stereo::FrameSize outSize = nuvrel::stereo::OutputSize(frameWidth, frameHeight, layout);
    const int outWidth = outSize.width;
    const int outHeight = outSize.height;
    if (GST_VIDEO_INFO_WIDTH(outInfo) != outWidth || GST_VIDEO_INFO_HEIGHT(outInfo) != outHeight) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Output caps do not fit the layout"),
                          ("%dx%d in needs %dx%d out, not %dx%d", frameWidth, frameHeight, outWidth, outHeight,
                           GST_VIDEO_INFO_WIDTH(outInfo), GST_VIDEO_INFO_HEIGHT(outInfo)));
        return FALSE;
    }
    const std::string path = CalibrationPath(self);
    const nuvrel::stereo::StereoDewarper& dewarper = session.dewarper;
    if (!(dewarper.IsSetUp() && dewarper.FrameWidth() == frameWidth && dewarper.FrameHeight() == frameHeight &&
          dewarper.Calibration() == path)) {
        if (!SetUp(self, path, frameWidth, frameHeight)) {
            return FALSE;
        }
    }
    session.layout = layout;
    return TRUE;
}

static GstFlowReturn gst_nuvrel_dewarp_transform_frame(GstVideoFilter* filter, GstVideoFrame* in,
                                                       GstVideoFrame* out) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(filter);
    Session& session = *self->session;
    GST_OBJECT_LOCK(self);
    const bool black = self->outside == GST_NUVREL_DEWARP_OUTSIDE_BLACK;
    GST_OBJECT_UNLOCK(self);

    nuvrel::stereo::StereoDewarper& dewarper = session.dewarper;
    dewarper.SetOutside(black ? nuvrel::stereo::Outside::kBlack : nuvrel::stereo::Outside::kEdge,
                        nuvrel::stereo::Range::kLimited);
    FrameCosts& costs = session.costs;
    const Clock::time_point start = Clock::now();
    const nuvrel::stereo::FrameView input = FrameViewOf(in);
    nuvrel::stereo::LibraryFrame inPlace;
    if (!nuvrel::stereo::ReadableInPlace(input, dewarper.FrameWidth(), dewarper.FrameHeight(), &inPlace)) {
        ++costs.packedFrames;
    }
    dewarper.DewarpEyes(input, session.left.data(), session.right.data());
    const Clock::time_point dewarped = Clock::now();
    nuvrel::stereo::JoinEyes(session.left.data(), session.right.data(), dewarper.EyeWidth(), dewarper.FrameHeight(),
                             session.layout, FrameViewOf(out));
    const Clock::time_point joined = Clock::now();

    ++costs.frames;
    costs.library += dewarped - start;
    costs.join += joined - dewarped;
    return GST_FLOW_OK;
}

// ---- GstElement ----

static GstStateChangeReturn gst_nuvrel_dewarp_change_state(GstElement* element, GstStateChange transition) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !ClaimLibrary(self)) {
        return GST_STATE_CHANGE_FAILURE;
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_nuvrel_dewarp_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && result == GST_STATE_CHANGE_FAILURE) {
        ReleaseLibrary(self);
    }
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        TearDown(self);
        ReleaseLibrary(self);
    }
    return result;
}

// ---- GObject ----

static void gst_nuvrel_dewarp_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstNuvrelDewarp* self = GST_NUVREL_DEWARP(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CALIBRATION:
            g_free(self->calibration);
            self->calibration = g_value_dup_string(value);
            break;
        case PROP_LAYOUT:
            self->layout = static_cast<GstNuvrelDewarpLayout>(g_value_get_enum(value));
            break;
        case PROP_OUTSIDE:
            self->outside = static_cast<GstNuvrelDewarpOutside>(g_value_get_enum(value));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
    if (id == PROP_LAYOUT) {
        gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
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
    // An element is disposed in NULL, after tear-down; this only guards against a claim left behind.
    ReleaseLibrary(self);
    delete self->session;
    g_free(self->calibration);
    g_free(self->leftCamera);
    g_free(self->rightCamera);
    G_OBJECT_CLASS(gst_nuvrel_dewarp_parent_class)->finalize(object);
}

static void gst_nuvrel_dewarp_init(GstNuvrelDewarp* self) {
    self->calibration = nullptr;
    self->layout = kDefaultLayout;
    self->outside = kDefaultOutside;
    self->leftCamera = g_strdup("");
    self->rightCamera = g_strdup("");
    self->session = new Session();
}

static void gst_nuvrel_dewarp_class_init(GstNuvrelDewarpClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

    objectClass->set_property = gst_nuvrel_dewarp_set_property;
    objectClass->get_property = gst_nuvrel_dewarp_get_property;
    objectClass->finalize = gst_nuvrel_dewarp_finalize;

    const auto readWrite = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    const auto readOnly = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_CALIBRATION,
        g_param_spec_string("calibration", "Calibration file",
                            "The rig's calibration file ([Left], [Right] and [IMU] sections); required. "
                            "`nuvrel check FILE` explains a rejected file",
                            nullptr, static_cast<GParamFlags>(readWrite | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_LAYOUT,
        g_param_spec_enum("layout", "Output layout",
                          "How the two dewarped views share the output frame: sbs keeps the input's WxH size, tb "
                          "gives (W/2)x(2H)",
                          LayoutType(), kDefaultLayout, static_cast<GParamFlags>(readWrite | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_OUTSIDE,
        g_param_spec_enum("outside", "Outside the lens",
                          "What the views show where they look past the fisheye image; may change while playing",
                          OutsideType(), kDefaultOutside,
                          static_cast<GParamFlags>(readWrite | GST_PARAM_MUTABLE_PLAYING)));
    leftCameraSpec = g_param_spec_string(
        "left-camera", "Left camera record",
        "The left eye's camera record of the current set-up (intrinsics in pixels of one eye's image, lens, "
        "orientation); empty before set-up",
        "", readOnly);
    rightCameraSpec = g_param_spec_string("right-camera", "Right camera record",
                                          "The right eye's camera record of the current set-up; empty before set-up",
                                          "", readOnly);
    g_object_class_install_property(objectClass, PROP_LEFT_CAMERA, leftCameraSpec);
    g_object_class_install_property(objectClass, PROP_RIGHT_CAMERA, rightCameraSpec);

    gst_element_class_set_static_metadata(
        elementClass, "Stereo fisheye dewarp", "Filter/Effect/Video",
        "Dewarps side-by-side stereo fisheye NV21 frames into 180 x 180 degree latitude/longitude views "
        "through libnuvrel",
        "libnuvrel");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    elementClass->change_state = gst_nuvrel_dewarp_change_state;

    transformClass->transform_caps = gst_nuvrel_dewarp_transform_caps;
    transformClass->start = gst_nuvrel_dewarp_start;
    transformClass->stop = gst_nuvrel_dewarp_stop;
    transformClass->transform_meta = gst_nuvrel_dewarp_transform_meta;
    // Never in place and never passed through: every frame is resampled.
    transformClass->passthrough_on_same_caps = FALSE;

    filterClass->set_info = gst_nuvrel_dewarp_set_info;
    filterClass->transform_frame = gst_nuvrel_dewarp_transform_frame;

    gst_type_mark_as_plugin_api(LayoutType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(OutsideType(), static_cast<GstPluginAPIFlags>(0));
}
