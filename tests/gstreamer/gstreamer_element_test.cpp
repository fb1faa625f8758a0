// The nuvreldewarp element in real pipelines, loaded from the build tree through GST_PLUGIN_PATH:
//   - gst-inspect-1.0 shows the element, its caps and its properties, and gst-launch-1.0 runs it
//     without a line of its own on stderr (the library's lines are in the debug category);
//   - raw NV21 frames from filesrc/rawvideoparse come out byte for byte as `nuvrel dewarp` writes
//     them, in both layouts, from packed and from padded input planes (one shared stride, or a
//     stride per plane), and into padded output planes; NV12 and I420 frames come out as the NV21
//     output after a plain conversion, in every pairing of input and output format, and a decoder's
//     frames (and NV21) reach an encoder with no videoconvert;
//   - outside=black gives the tool's --outside black, byte for byte; swap-eyes on exchanged halves
//     gives the unswapped frame; yaw, pitch and roll give the tool's --rotate;
//   - calibration changes take effect: a new path or an edited file at the next start, a new path,
//     swap-eyes or a rotation while playing at the next frame; the layout may change while playing;
//     a property set to its value costs no set-up; yaw follows a GstController;
//   - calibration warnings are posted once at start (strict refuses); a calibration that cannot be
//     used, set while playing, is a warning and the running one stays;
//   - the output caps say the layout (multiview-mode), no flags, square pixels, progressive; input
//     of another multiview mode, interlaced, flipped or half-aspect is refused with the reason, and
//     right-view-first is the eye swap; refused caps leave nothing behind;
//   - timestamps, durations and untagged metadata pass through;
//   - a rejected, missing or unreadable calibration, a size that is not a stereo geometry, downstream
//     caps no output fits each post one error of the element,
//     and the pipeline goes back to NULL cleanly;
//   - set-up runs once per negotiated size, again when the size changes, never per frame; READY
//     holds no tables; two elements run in one process, each as the tool; downstream caps of
//     another size give that output eye size, as the tool's --eye-size;
//   - a live 2560x960 source at 30 fps keeps up: frames reach the sink by the pipeline's latency;
//     its turn changed every half second loses no frame and shows within three frames;
//   - the plugin's origin is a URL.
// The library reaches this process through the plugin; the test reads its exported state (no
// tables in READY) through the same shared library.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesink.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nuvrel.h"
#include "support/scratch_files.h"

namespace {

const std::string kTool = NUVREL_TOOL_BINARY;
const std::string kRig = NUVREL_SAMPLE_RIG;
const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
const std::string kRejected = std::string(NUVREL_TEST_DATA_DIR) + "/bad_two_empty_lines.txt";
// Accepted, with two warnings: a misspelt key, and the principal point set-up then reads as 0, 0.
const std::string kMisspelt = std::string(NUVREL_TEST_DATA_DIR) + "/warn_misspelt_key.txt";
const std::string kWork = NUVREL_GST_WORK_DIR;

constexpr int kWidth = 256;
constexpr int kHeight = 128;
constexpr int kFrames = 3;
constexpr int kOutsideBlack = 1;  // the "black" value of the outside enum

using nuvrel::test::ReadFile;
using nuvrel::test::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Standard output of a shell command, and its exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// Packed NV21 side-by-side frames of pseudo-random bytes.
std::string Frames(int width, int height, int count, std::uint32_t seed) {
    std::string bytes(static_cast<std::size_t>(width) * height * 3 / 2 * count, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// What `nuvrel dewarp` writes for packed frames.
// `options`: more of the tool's options (--swap-eyes, --rotate). `sampling`: its sampling options;
// by default the library's own bytes, --chroma exact, which the element gives with chroma=exact.
std::string ToolDewarp(const std::string& calibration, const std::string& frames, int width, int height,
                       const std::string& layout, const std::string& outside = "edge",
                       const std::string& options = "", const std::string& sampling = "--chroma exact") {
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" + layout + "-" + outside;
    const std::string input = kWork + "/tool-in-" + name + ".nv21";
    const std::string output = kWork + "/tool-out-" + name + ".nv21";
    WriteFile(input, frames);
    std::remove(output.c_str());
    int status = 0;
    RunCommand(kTool + " dewarp " + sampling + " --calib " + calibration + " --size " + std::to_string(width) + "x" +
                   std::to_string(height) + " --layout " + layout + " --outside " + outside + " " + options + " " + input +
                   " " + output + " 2>/dev/null",
               &status);
    EXPECT_EQ(status, 0) << "nuvrel dewarp failed";
    return ReadFile(output);
}

// The input planes as rawvideoparse reads them from a file: each plane its own stride, the chroma
// plane at an offset; padding bytes hold a filler the element must never pass on.
struct InputLayout {
    int lumaStride;
    int chromaStride;
    int chromaOffset;  // bytes from the frame's start

    int FrameBytes(int height) const {
        const int chromaEnd = chromaOffset + chromaStride * (height / 2);
        const int lumaEnd = lumaStride * height;
        return chromaEnd > lumaEnd ? chromaEnd : lumaEnd;
    }
};

std::string PadFrames(const std::string& packed, int width, int height, const InputLayout& layout) {
    const std::size_t packedBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    const int frames = static_cast<int>(packed.size() / packedBytes);
    std::string padded;
    for (int f = 0; f < frames; ++f) {
        std::string frame(layout.FrameBytes(height), '\xEE');
        const char* source = packed.data() + f * packedBytes;
        for (int row = 0; row < height; ++row) {
            frame.replace(static_cast<std::size_t>(row) * layout.lumaStride, width, source + row * width, width);
        }
        for (int row = 0; row < height / 2; ++row) {
            frame.replace(static_cast<std::size_t>(layout.chromaOffset) + row * layout.chromaStride, width,
                          source + (height + row) * width, width);
        }
        padded += frame;
    }
    return padded;
}

std::string RawSource(const std::string& path, int width, int height, const InputLayout& layout) {
    return "filesrc location=" + path + " ! rawvideoparse use-sink-caps=false format=nv21 framerate=30/1 width=" +
           std::to_string(width) + " height=" + std::to_string(height) + " plane-strides=\"<" +
           std::to_string(layout.lumaStride) + "," + std::to_string(layout.chromaStride) + ">\" plane-offsets=\"<0," +
           std::to_string(layout.chromaOffset) + ">\" frame-size=" + std::to_string(layout.FrameBytes(height));
}

struct BusError {
    std::string source;  // name of the element that posted it
    std::string message;
    std::string debug;
    GQuark domain;
    int code;
};

struct PipelineRun {
    bool started = false;  // the change to PLAYING did not fail
    bool eos = false;
    std::vector<BusError> errors;
    std::vector<BusError> warnings;
    int qosFromElement = 0;  // QoS messages (dropped frames) posted by the dewarp element
    bool stoppedCleanly = false;
};

// An error or a warning message.
void TakeError(GstMessage* message, std::vector<BusError>* errors) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, &error, &debug);
    } else {
        gst_message_parse_error(message, &error, &debug);
    }
    errors->push_back(BusError{GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message, debug ? debug : "",
                               error->domain, error->code});
    g_clear_error(&error);
    g_free(debug);
}

// Plays a pipeline to its end (or its first error) and brings it back to NULL.
PipelineRun Play(GstElement* pipeline, GstClockTime timeout = 20 * GST_SECOND) {
    PipelineRun run;
    GstBus* bus = gst_element_get_bus(pipeline);
    run.started = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    const auto types =
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_QOS | GST_MESSAGE_WARNING);
    while (GstMessage* message = gst_bus_timed_pop_filtered(bus, run.started ? timeout : 0, types)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_WARNING) {
            TakeError(message, &run.warnings);
            gst_message_unref(message);
            continue;
        }
        if (type == GST_MESSAGE_QOS) {
            if (g_str_has_prefix(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "dewarp")) {
                ++run.qosFromElement;
            }
            gst_message_unref(message);
            continue;
        }
        if (type == GST_MESSAGE_ERROR) {
            TakeError(message, &run.errors);
        } else {
            run.eos = true;
        }
        gst_message_unref(message);
        break;
    }
    run.stoppedCleanly = gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS;
    // Errors and warnings posted while the state change failed, or on the way down.
    while (GstMessage* message =
               gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        TakeError(message, GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? &run.errors : &run.warnings);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return run;
}

GstElement* Parse(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << description << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return pipeline;
}

PipelineRun PlayDescription(const std::string& description) {
    GstElement* pipeline = Parse(description);
    if (pipeline == nullptr) {
        return PipelineRun{};
    }
    PipelineRun run = Play(pipeline);
    gst_object_unref(pipeline);
    return run;
}

// Every output frame from an appsink, with the padding of each plane's rows left out.
struct Collected {
    std::string bytes;
    std::vector<GstClockTime> pts;
    std::vector<GstClockTime> durations;
    int referenceMetas = 0;
    int paddedFrames = 0;  // frames whose planes had rows longer than the picture
    std::vector<std::pair<int, int>> sizes;  // each frame's width and height
    std::vector<std::string> chromaSites;    // each frame's caps' chroma-site, "" where they have none
    std::mutex lock;                          // while the pipeline runs, frames arrive on its thread

    std::size_t Frames() {
        std::lock_guard<std::mutex> hold(lock);
        return pts.size();
    }
};

GstFlowReturn CollectSample(GstAppSink* sink, gpointer data) {
    auto* collected = static_cast<Collected*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    std::lock_guard<std::mutex> hold(collected->lock);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    const gchar* site = gst_structure_get_string(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "chroma-site");
    collected->chromaSites.emplace_back(site != nullptr ? site : "");
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        const int width = GST_VIDEO_FRAME_WIDTH(&frame);
        const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
        const bool planar = GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_I420;
        bool padded = false;
        for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
            const int rows = plane == 0 ? height : height / 2;
            const int rowBytes = plane > 0 && planar ? width / 2 : width;
            const auto* data8 = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            padded = padded || stride != rowBytes;
            for (int row = 0; row < rows; ++row) {
                collected->bytes.append(data8 + static_cast<std::size_t>(row) * stride, rowBytes);
            }
        }
        collected->paddedFrames += padded ? 1 : 0;
        collected->sizes.emplace_back(width, height);
        gst_video_frame_unmap(&frame);
    }
    collected->pts.push_back(GST_BUFFER_PTS(buffer));
    collected->durations.push_back(GST_BUFFER_DURATION(buffer));
    gpointer state = nullptr;
    while (GstMeta* meta = gst_buffer_iterate_meta(buffer, &state)) {
        if (meta->info->api == GST_REFERENCE_TIMESTAMP_META_API_TYPE) {
            ++collected->referenceMetas;
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

PipelineRun PlayIntoAppSink(const std::string& description, Collected* collected) {
    GstElement* pipeline = Parse(description + " ! appsink name=out sync=false");
    if (pipeline == nullptr) {
        return PipelineRun{};
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = CollectSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, collected, nullptr);
    gst_object_unref(sink);
    PipelineRun run = Play(pipeline);
    gst_object_unref(pipeline);
    return run;
}

// The element giving the library's own bytes (chroma=exact), as ToolDewarp's default.
std::string Dewarp(const std::string& calibration, const std::string& layout, const std::string& outside = "edge") {
    return "nuvreldewarp name=dewarp calibration=" + calibration + " layout=" + layout + " outside=" + outside +
           " chroma=exact";
}

void ExpectClean(const PipelineRun& run) {
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.eos);
    for (const BusError& error : run.errors) {
        ADD_FAILURE() << error.source << ": " << error.message << "\n" << error.debug;
    }
    EXPECT_TRUE(run.stoppedCleanly);
}

// ---- GStreamer's own tools ----

// The plugin of a sanitizer build needs the sanitizer's runtime in GStreamer's uninstrumented tools
// (whose own leaks are not ours to report).
std::string ToolPreload() {
    const std::string runtime = NUVREL_SANITIZER_RUNTIME;
    return runtime.empty() ? "" : "LD_PRELOAD=" + runtime + " ASAN_OPTIONS=detect_leaks=0 ";
}

TEST(GstInspect, ListsTheElementItsCapsAndProperties) {
    int status = 0;
    RunCommand("command -v gst-inspect-1.0 >/dev/null", &status);
    if (status != 0) {
        GTEST_SKIP() << "gst-inspect-1.0 is not installed (Debian: gstreamer1.0-tools)";
    }
    const std::string text = RunCommand(ToolPreload() + "gst-inspect-1.0 nuvreldewarp 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    for (const char* expected :
         {"Long-name                Stereo fisheye dewarp", "Filter/Effect/Video", "Author                   The libnuvrel developers",
          "libgstnuvrel.so", "SINK template", "SRC template", "NV21", "NV12", "I420", "width: [ 4, 2147483647 ]",
          "multiview-mode: { (string)side-by-side, (string)top-bottom }", "pixel-aspect-ratio: 1/1",
          "interlace-mode: progressive", "calibration", "layout", "(0): sbs", "(1): tb", "outside", "(0): edge",
          "(1): black", "chroma", "(0): exact", "(1): sited", "interp", "(0): bilinear", "(1): bicubic",
          "(2): lanczos", "swap-eyes", "yaw", "pitch", "roll", "left-camera", "right-camera", "qos"}) {
        EXPECT_TRUE(Contains(text, expected)) << "missing '" << expected << "' in\n" << text;
    }
}

// gst-launch-1.0 is a C program: there GStreamer's libunwind.so.8 comes before libgcc_s in the
// symbol search order (in this C++ test process it comes after), the host that showed set-up's
// builder threads crashing as they ended. The README's pipelines run this way.
TEST(GstLaunch, DewarpsInACHost) {
    int status = 0;
    RunCommand("command -v gst-launch-1.0 >/dev/null", &status);
    if (status != 0) {
        GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian: gstreamer1.0-tools)";
    }
    const std::string output = kWork + "/out-gst-launch.nv21";
    const std::string launch = "gst-launch-1.0 -q videotestsrc num-buffers=3 ! "
                               "video/x-raw,format=NV21,width=256,height=128 ! nuvreldewarp calibration=" +
                               kRig + " layout=tb ! filesink location=" + output;
    // Standard output and error together: nothing at all, the library's lines included.
    const std::string text = RunCommand(ToolPreload() + launch + " 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "");
    EXPECT_FALSE(Contains(text, "I/QUIL")) << text;
    EXPECT_EQ(ReadFile(output).size(), static_cast<std::size_t>(kWidth) * kHeight * 3 / 2 * 3);

    // The library's two lines of each set-up, in the element's debug category.
    const std::string debug =
        RunCommand(ToolPreload() + "GST_DEBUG=nuvreldewarp:5 GST_DEBUG_NO_COLOR=1 " + launch + " 2>&1", &status);
    EXPECT_EQ(status, 0) << debug;
    EXPECT_TRUE(Contains(debug, "QUIL: left camera: size_x: 1280, size_y: 960")) << debug;
    EXPECT_TRUE(Contains(debug, "QUIL: right camera: size_x: 1280")) << debug;
    EXPECT_FALSE(Contains(debug, "I/QUIL")) << debug;
}

// A set-up the library cannot make says why: here its tables (1 GB for 16384x8192 frames) do not fit
// under the address-space limit.
TEST(GstLaunch, SetUpFailureSaysItsCause) {
    int status = 0;
    RunCommand("command -v gst-launch-1.0 >/dev/null", &status);
    if (status != 0) {
        GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian: gstreamer1.0-tools)";
    }
    if (NUVREL_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit";
    }
    const std::string text = RunCommand("sh -c 'ulimit -v 900000; gst-launch-1.0 -q videotestsrc num-buffers=1 ! "
                                        "video/x-raw,format=NV21,width=16384,height=8192 ! nuvreldewarp calibration=" +
                                            kRig + " ! fakesink' 2>&1",
                                        &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Contains(text, "libnuvrel's set-up failed for 16384x8192 frames: out of memory for the tables"))
        << text;
}

// The plugin names where it comes from as a URL (gst-inspect-1.0's "Origin URL"), not a bare word.
TEST(GstInspect, TheOriginIsAUrl) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "nuvrel");
    ASSERT_NE(plugin, nullptr);
    const gchar* origin = gst_plugin_get_origin(plugin);
    EXPECT_TRUE(origin != nullptr && g_uri_is_valid(origin, G_URI_FLAGS_NONE, nullptr)) << (origin ? origin : "");
    gst_object_unref(plugin);
}

// ---- the tool's bytes ----

struct ByteCase {
    const char* name;
    const char* layout;
    InputLayout input;
    bool viaFileSink;
};

class MatchesTool : public ::testing::TestWithParam<ByteCase> {};

TEST_P(MatchesTool, ByteForByte) {
    const ByteCase& c = GetParam();
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x1234567u);
    const std::string expected = ToolDewarp(kRig, frames, kWidth, kHeight, c.layout);
    ASSERT_EQ(expected.size(), frames.size());

    const std::string input = kWork + "/in-" + c.name + ".nv21";
    WriteFile(input, PadFrames(frames, kWidth, kHeight, c.input));
    const std::string pipeline = RawSource(input, kWidth, kHeight, c.input) + " ! " + Dewarp(kRig, c.layout);
    if (c.viaFileSink) {
        const std::string output = kWork + "/out-" + c.name + ".nv21";
        ExpectClean(PlayDescription(pipeline + " ! filesink location=" + output));
        EXPECT_TRUE(ReadFile(output) == expected) << "output differs from nuvrel dewarp";
    } else {
        Collected collected;
        ExpectClean(PlayIntoAppSink(pipeline, &collected));
        EXPECT_TRUE(collected.bytes == expected) << "output differs from nuvrel dewarp";
    }
}

struct SamplingCase {
    const char* name;
    const char* element;  // the element's sampling properties
    const char* tool;     // the tool's options for the same
    const char* site;     // the output caps' chroma-site, "" for none
};

class Sampling : public ::testing::TestWithParam<SamplingCase> {};

// Each sampling choice gives the tool's bytes with the same options, the defaults the tool's
// defaults for raw frames; sited output says where its chroma lies.
TEST_P(Sampling, MatchesTheToolsSamplingOptions) {
    const SamplingCase& c = GetParam();
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x5EEDu);
    const std::string expected = ToolDewarp(kRig, frames, kWidth, kHeight, "sbs", "edge", "", c.tool);
    ASSERT_EQ(expected.size(), frames.size());
    if (std::string(c.tool) != "--chroma exact") {
        ASSERT_FALSE(expected == ToolDewarp(kRig, frames, kWidth, kHeight, "sbs")) << "must differ from exact";
    }
    const std::string input = kWork + "/in-sampling-" + c.name + ".nv21";
    WriteFile(input, frames);
    Collected collected;
    ExpectClean(PlayIntoAppSink(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) +
                                    " ! nuvreldewarp calibration=" + kRig + " " + c.element,
                                &collected));
    EXPECT_TRUE(collected.bytes == expected) << "output differs from nuvrel dewarp " << c.tool;
    ASSERT_EQ(collected.chromaSites.size(), static_cast<std::size_t>(kFrames));
    for (const std::string& site : collected.chromaSites) {
        EXPECT_EQ(site, c.site);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Sampling,
    ::testing::Values(SamplingCase{"default_sited", "", "", "mpeg2"},
                      SamplingCase{"exact", "chroma=exact", "--chroma exact", ""},
                      SamplingCase{"bicubic", "interp=bicubic", "--interp bicubic", "mpeg2"},
                      SamplingCase{"lanczos", "interp=lanczos chroma=sited", "--interp lanczos", "mpeg2"}),
    [](const ::testing::TestParamInfo<SamplingCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Layouts, MatchesTool,
    ::testing::Values(
        // Packed input: the library reads the mapped frame in place.
        ByteCase{"sbs_packed", "sbs", {kWidth, kWidth, kWidth * kHeight}, true},
        ByteCase{"tb_packed", "tb", {kWidth, kWidth, kWidth * kHeight}, true},
        // One padded stride, chroma two rows after the luma: still read in place.
        ByteCase{"sbs_padded_stride", "sbs", {kWidth + 16, kWidth + 16, (kWidth + 16) * (kHeight + 2)}, true},
        // A stride per plane and a chroma offset off the row grid: packed for the library.
        ByteCase{"tb_plane_strides", "tb", {kWidth + 32, kWidth + 8, (kWidth + 32) * kHeight + 40}, true},
        ByteCase{"sbs_plane_strides", "sbs", {kWidth + 8, kWidth + 24, (kWidth + 8) * kHeight + 8}, false}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

// Output planes with padded rows: a top/bottom view 10 pixels wide has rows of 12 bytes in
// GStreamer's default layout, and the element must leave the padding alone.
TEST(MatchesToolPaddedOutput, TopBottomOfNarrowEyes) {
    constexpr int width = 20;
    constexpr int height = 16;
    const std::string frames = Frames(width, height, kFrames, 0xBADC0DEu);
    const std::string expected = ToolDewarp(kRig, frames, width, height, "tb");
    const std::string input = kWork + "/in-narrow.nv21";
    WriteFile(input, frames);
    Collected collected;
    ExpectClean(PlayIntoAppSink(RawSource(input, width, height, {width, width, width * height}) + " ! " +
                                    Dewarp(kRig, "tb"),
                                &collected));
    EXPECT_EQ(collected.paddedFrames, kFrames) << "the case needs padded output rows";
    EXPECT_TRUE(collected.bytes == expected) << "output differs from nuvrel dewarp";
}

// ---- outside=black ----

class OutsideBlack : public ::testing::TestWithParam<const char*> {};

TEST_P(OutsideBlack, MatchesTheToolsBlack) {
    // The example rig's lenses see only part of each view at this size: both eyes have outside pixels.
    const char* layout = GetParam();
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x5EEDu);
    const std::string edge = ToolDewarp(kExample, frames, kWidth, kHeight, layout);
    const std::string black = ToolDewarp(kExample, frames, kWidth, kHeight, layout, "black");
    ASSERT_NE(edge, black) << "the case needs pixels outside the lens";
    const std::string input = kWork + "/in-black.nv21";
    const std::string output = kWork + "/out-black.nv21";
    WriteFile(input, frames);
    ExpectClean(PlayDescription(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                Dewarp(kExample, layout, "black") + " ! filesink location=" + output));
    EXPECT_TRUE(ReadFile(output) == black) << "output differs from nuvrel dewarp --outside black";
}

INSTANTIATE_TEST_SUITE_P(Layouts, OutsideBlack, ::testing::Values("sbs", "tb"));

// ---- buffer metadata ----

GstPadProbeReturn AttachReference(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GstCaps* reference = gst_caps_new_empty_simple("timestamp/x-test");
    gst_buffer_add_reference_timestamp_meta(buffer, reference, GST_BUFFER_PTS(buffer) + 7, GST_CLOCK_TIME_NONE);
    gst_caps_unref(reference);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

TEST(Metadata, TimestampsDurationsAndUntaggedMetaPassThrough) {
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x77u);
    const std::string input = kWork + "/in-meta.nv21";
    WriteFile(input, frames);
    GstElement* pipeline = Parse(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                 Dewarp(kRig, "tb") + " ! appsink name=out sync=false");
    ASSERT_NE(pipeline, nullptr);
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    GstPad* sinkPad = gst_element_get_static_pad(dewarp, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, AttachReference, nullptr, nullptr);
    gst_object_unref(sinkPad);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    Collected collected;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = CollectSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &collected, nullptr);
    gst_object_unref(sink);
    ExpectClean(Play(pipeline));

    gchar* leftCamera = nullptr;
    g_object_get(dewarp, "left-camera", &leftCamera, nullptr);
    gst_object_unref(dewarp);
    gst_object_unref(pipeline);
    // Torn down at NULL: no record any more.
    EXPECT_STREQ(leftCamera, "");
    g_free(leftCamera);

    ASSERT_EQ(collected.pts.size(), static_cast<std::size_t>(kFrames));
    const GstClockTime frameDuration = gst_util_uint64_scale_int(GST_SECOND, 1, 30);
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(collected.pts[f], gst_util_uint64_scale_int(GST_SECOND, f, 30)) << "frame " << f;
        EXPECT_EQ(collected.durations[f], frameDuration) << "frame " << f;
    }
    EXPECT_EQ(collected.referenceMetas, kFrames);
}

TEST(Properties, CameraRecordsOfTheCurrentSetUp) {
    GstElement* pipeline = Parse("videotestsrc num-buffers=1 ! video/x-raw,format=NV21,width=2560,height=960 ! " +
                                 Dewarp(kRig, "sbs") + " ! fakesink");
    ASSERT_NE(pipeline, nullptr);
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    gchar* left = nullptr;
    gchar* right = nullptr;
    g_object_get(dewarp, "left-camera", &left, "right-camera", &right, nullptr);
    // The sample rig at its own size: one eye 1280x960, the file's intrinsics unscaled.
    EXPECT_STREQ(left,
                 "eye 1280x960, fx 292.4000, fy 292.4000, cx 641.8000, cy 478.6000, k1 0.0121, k2 -0.00207, "
                 "k3 9.4e-05, p1 0, p2 0, orientation 0.0124 -0.0211 0.0079, calibrated at 1280x960");
    EXPECT_TRUE(Contains(right, "fx 291.7000, fy 291.7000, cx 637.3000, cy 482.1000")) << right;
    g_free(left);
    g_free(right);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(dewarp);
    gst_object_unref(pipeline);
}

// ---- set-up per caps ----

// Every notification of left-camera, the empty ones (tear-down) included.
void RecordCamera(GObject* element, GParamSpec*, gpointer records) {
    gchar* record = nullptr;
    g_object_get(element, "left-camera", &record, nullptr);
    static_cast<std::vector<std::string>*>(records)->push_back(record != nullptr ? record : "");
    g_free(record);
}

// `fields`: more of the caps (multiview-mode, ...), as text.
void PushFrames(GstElement* source, const std::string& frames, int width, int height, int* frameNumber,
                const char* format = "NV21", const std::string& fields = "") {
    GstCaps* caps = gst_caps_from_string(("video/x-raw,format=" + std::string(format) + ",width=" +
                                          std::to_string(width) + ",height=" + std::to_string(height) +
                                          ",framerate=30/1" + (fields.empty() ? "" : "," + fields))
                                             .c_str());
    ASSERT_NE(caps, nullptr) << fields;
    gst_app_src_set_caps(GST_APP_SRC(source), caps);
    gst_caps_unref(caps);
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    for (std::size_t offset = 0; offset < frames.size(); offset += frameBytes) {
        GstBuffer* buffer = gst_buffer_new_memdup(frames.data() + offset, frameBytes);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(GST_SECOND, *frameNumber, 30);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(GST_SECOND, 1, 30);
        ++*frameNumber;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), buffer), GST_FLOW_OK);
    }
}

TEST(SetUp, OncePerCapsAndAgainWhenTheSizeChanges) {
    const std::string large = Frames(kWidth, kHeight, kFrames, 0xA11u);
    const std::string small = Frames(kWidth / 2, kHeight / 2, kFrames, 0xB22u);
    const std::string expected = ToolDewarp(kRig, large, kWidth, kHeight, "tb") +
                                 ToolDewarp(kRig, small, kWidth / 2, kHeight / 2, "tb");
    GstElement* pipeline = Parse("appsrc name=in format=time ! " + Dewarp(kRig, "tb") + " ! appsink name=out sync=false");
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    std::vector<std::string> setUps;
    g_signal_connect(dewarp, "notify::left-camera", G_CALLBACK(RecordCamera), &setUps);
    Collected collected;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = CollectSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &collected, nullptr);
    int frameNumber = 0;
    PushFrames(source, large, kWidth, kHeight, &frameNumber);
    PushFrames(source, small, kWidth / 2, kHeight / 2, &frameNumber);
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    ExpectClean(Play(pipeline));
    gst_object_unref(sink);
    gst_object_unref(dewarp);
    gst_object_unref(source);
    gst_object_unref(pipeline);

    EXPECT_TRUE(collected.bytes == expected) << "output differs from nuvrel dewarp at one of the sizes";
    // One notification per set-up, one more for the tear-down at stop.
    ASSERT_EQ(setUps.size(), 3u) << "one set-up per size, none per frame";
    EXPECT_TRUE(g_str_has_prefix(setUps[0].c_str(), "eye 128x128,")) << setUps[0];
    EXPECT_TRUE(g_str_has_prefix(setUps[1].c_str(), "eye 64x64,")) << setUps[1];
    EXPECT_EQ(setUps[2], "");
}

// outside may change while playing: the frames after the change are painted, those before not.
TEST(Properties, OutsideChangesWhilePlaying) {
    const std::string first = Frames(kWidth, kHeight, kFrames, 0xC33u);
    const std::string second = Frames(kWidth, kHeight, kFrames, 0xD44u);
    const std::string expected = ToolDewarp(kExample, first, kWidth, kHeight, "sbs", "edge") +
                                 ToolDewarp(kExample, second, kWidth, kHeight, "sbs", "black");
    GstElement* pipeline =
        Parse("appsrc name=in format=time block=true ! " + Dewarp(kExample, "sbs") + " ! appsink name=out sync=false");
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    Collected collected;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = CollectSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &collected, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    int frameNumber = 0;
    PushFrames(source, first, kWidth, kHeight, &frameNumber);
    // Wait until the first frames are through before the change.
    for (int i = 0; i < 500 && collected.Frames() < static_cast<std::size_t>(kFrames); ++i) {
        g_usleep(10000);
    }
    ASSERT_EQ(collected.pts.size(), static_cast<std::size_t>(kFrames));
    g_object_set(dewarp, "outside", kOutsideBlack, nullptr);
    PushFrames(source, second, kWidth, kHeight, &frameNumber);
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    ExpectClean(Play(pipeline));
    gst_object_unref(sink);
    gst_object_unref(dewarp);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    EXPECT_TRUE(collected.bytes == expected) << "edge before the change, black after it";
}

// ---- errors ----

// One error of the element, first on the bus. The only other error a pipeline may carry is its
// upstream source's "Internal data stream error", which GStreamer's sources post whenever
// downstream refuses their caps or their data.
void ExpectOneErrorFromElement(const PipelineRun& run, const std::string& part) {
    EXPECT_FALSE(run.eos);
    ASSERT_FALSE(run.errors.empty()) << "no error posted";
    EXPECT_EQ(run.errors[0].source, "dewarp");
    EXPECT_TRUE(Contains(run.errors[0].message, part)) << run.errors[0].message;
    int fromElement = 0;
    for (const BusError& error : run.errors) {
        if (error.source == "dewarp") {
            ++fromElement;
        } else {
            EXPECT_EQ(error.message, "Internal data stream error.") << error.source << ": " << error.debug;
        }
    }
    EXPECT_EQ(fromElement, 1) << "one failure, one error";
    EXPECT_LE(run.errors.size(), 2u);
    EXPECT_TRUE(run.stoppedCleanly);
}

struct RejectedCase {
    const char* name;
    std::string path;
    const char* where;  // the part of the message that points into the file
};

class RejectedCalibration : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedCalibration, SaysWhatNuvrelCheckSays) {
    const RejectedCase& c = GetParam();
    int status = 0;
    std::string check = RunCommand(kTool + " check " + c.path + " 2>/dev/null", &status);
    ASSERT_EQ(status, 1);
    ASSERT_TRUE(g_str_has_prefix(check.c_str(), "rejected: ")) << check;
    check = check.substr(std::string("rejected: ").size());
    check.pop_back();  // the final line feed

    const PipelineRun run = PlayDescription("videotestsrc num-buffers=1 ! video/x-raw,format=NV21,width=256,height=128 ! " +
                                            Dewarp(c.path, "sbs") + " ! fakesink");
    EXPECT_FALSE(run.started) << "the state change must fail";
    ExpectOneErrorFromElement(run, "Calibration file rejected");
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors[0].message, "Calibration file rejected: " + check);
    EXPECT_TRUE(Contains(run.errors[0].message, c.where)) << run.errors[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RejectedCalibration,
    ::testing::Values(RejectedCase{"at_a_line", kRejected, "bad_two_empty_lines.txt:12: "}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

// The warnings `nuvrel check FILE` prints, each with the line it shows, without "warning: ".
std::vector<std::string> CheckWarnings(const std::string& path) {
    int status = 0;
    const std::string text = RunCommand(kTool + " check " + path + " 2>/dev/null", &status);
    std::vector<std::string> warnings;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (g_str_has_prefix(line.c_str(), "warning: ")) {
            warnings.push_back(line.substr(std::string("warning: ").size()));
        } else if (!warnings.empty() && g_str_has_prefix(line.c_str(), "  ") && Contains(line, " | ")) {
            warnings.back() += "\n" + line;
        }
    }
    return warnings;
}

struct WarnedCase {
    const char* name;
    std::string path;
    bool strict;
};

class CalibrationWarnings : public ::testing::TestWithParam<WarnedCase> {};

// A file `nuvrel check` warns about: each warning once on the bus at start, in its words, as a
// warning message of the element; under strict the file is refused as a rejected one is.
TEST_P(CalibrationWarnings, PostedOnceAtStartOrRefusedUnderStrict) {
    const WarnedCase& c = GetParam();
    const std::vector<std::string> expected = CheckWarnings(c.path);
    ASSERT_EQ(expected.size(), c.path == kMisspelt ? 2u : 0u);
    const PipelineRun run = PlayDescription(
        "videotestsrc num-buffers=3 ! video/x-raw,format=NV21,width=256,height=128 ! " + Dewarp(c.path, "sbs") +
        (c.strict ? " strict=true" : "") + " ! fakesink");
    std::vector<std::string> posted;
    for (const BusError& warning : run.warnings) {
        EXPECT_EQ(warning.source, "dewarp");
        EXPECT_TRUE(g_str_has_prefix(warning.message.c_str(), "Calibration file warning: ")) << warning.message;
        posted.push_back(warning.message.substr(std::string("Calibration file warning: ").size()));
    }
    EXPECT_EQ(posted, expected);
    if (c.strict && !expected.empty()) {
        EXPECT_FALSE(run.started);
        ExpectOneErrorFromElement(run, "Calibration file rejected: " + c.path + ": " +
                                           std::to_string(expected.size()) + " warnings under strict");
        ASSERT_FALSE(run.errors.empty());
        EXPECT_EQ(run.errors[0].domain, GST_RESOURCE_ERROR);
        EXPECT_TRUE(Contains(run.errors[0].debug, expected[0])) << run.errors[0].debug;
    } else {
        ExpectClean(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, CalibrationWarnings,
                         ::testing::Values(WarnedCase{"warned_about", kMisspelt, false},
                                           WarnedCase{"warned_about_under_strict", kMisspelt, true},
                                           WarnedCase{"clean_under_strict", kRig, true}),
                         [](const ::testing::TestParamInfo<WarnedCase>& info) { return std::string(info.param.name); });

TEST(Errors, MissingCalibration) {
    const PipelineRun run = PlayDescription(
        "videotestsrc num-buffers=1 ! video/x-raw,format=NV21,width=256,height=128 ! nuvreldewarp name=dewarp ! "
        "fakesink");
    EXPECT_FALSE(run.started);
    ExpectOneErrorFromElement(run, "No calibration file given");
}

struct SizeCase {
    int width;
    int height;
    const char* reason;
};

class NotAStereoSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(NotAStereoSize, IsRefusedWithTheReason) {
    const SizeCase& c = GetParam();
    const PipelineRun run = PlayDescription("videotestsrc num-buffers=2 ! video/x-raw,format=NV21,width=" +
                                            std::to_string(c.width) + ",height=" + std::to_string(c.height) + " ! " +
                                            Dewarp(kRig, "sbs") + " ! fakesink");
    ExpectOneErrorFromElement(run, c.reason);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_TRUE(Contains(run.errors[0].message, std::to_string(c.width) + "x" + std::to_string(c.height)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NotAStereoSize,
                         ::testing::Values(SizeCase{250, 128, "multiple of 4"}, SizeCase{256, 127, "height must be even"}));

// One process, two elements: a tee into two dewarps of other rigs, turns and layouts, running at
// once; each output is the tool's with the same options.
TEST(Engine, TwoElementsInOneProcessEachAsTheTool) {
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x7EE7u);
    const std::string input = kWork + "/in-tee.nv21";
    WriteFile(input, frames);
    const std::string first = kWork + "/out-tee-first.nv21";
    const std::string second = kWork + "/out-tee-second.nv21";
    ExpectClean(PlayDescription(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) +
                                " ! tee name=t t. ! queue ! nuvreldewarp name=first calibration=" + kRig +
                                " yaw=20 chroma=exact ! filesink location=" + first +
                                " t. ! queue ! nuvreldewarp name=second chroma=exact "
                                "calibration=" + kExample + " layout=tb roll=-15 swap-eyes=true ! filesink location=" +
                                second));
    EXPECT_TRUE(ReadFile(first) == ToolDewarp(kRig, frames, kWidth, kHeight, "sbs", "edge", "--rotate 20,0,0"))
        << "the first element differs from nuvrel dewarp --rotate 20,0,0";
    EXPECT_TRUE(ReadFile(second) ==
                ToolDewarp(kExample, frames, kWidth, kHeight, "tb", "edge", "--rotate 0,0,-15 --swap-eyes"))
        << "the second element differs from nuvrel dewarp --layout tb --rotate 0,0,-15 --swap-eyes";
}

struct EyeSizeCase {
    const char* name;
    const char* layout;
    const char* downstream;  // the caps downstream asks for
    const char* eyeSize;     // the tool's --eye-size for the same output
    int width;               // the output frame
    int height;
};

class OutputEyeSize : public ::testing::TestWithParam<EyeSizeCase> {};

// Downstream caps of another size give that output eye size: the same bytes as the tool's
// --eye-size, in both layouts; the view stays 180 x 180 degrees.
TEST_P(OutputEyeSize, FromNegotiationAsTheToolsEyeSize) {
    const EyeSizeCase& c = GetParam();
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0xE7E5u);
    const std::string input = kWork + "/in-eye-size.nv21";
    WriteFile(input, frames);
    Collected collected;
    ExpectClean(PlayIntoAppSink(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                    Dewarp(kRig, c.layout) + " ! " + c.downstream,
                                &collected));
    ASSERT_EQ(collected.sizes.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(collected.sizes[0], std::make_pair(c.width, c.height));
    const std::string expected =
        ToolDewarp(kRig, frames, kWidth, kHeight, c.layout, "edge", std::string("--eye-size ") + c.eyeSize);
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(c.width) * c.height * 3 / 2 * kFrames);
    EXPECT_TRUE(collected.bytes == expected) << "differs from nuvrel dewarp --eye-size " << c.eyeSize;
}

INSTANTIATE_TEST_SUITE_P(
    Caps, OutputEyeSize,
    ::testing::Values(EyeSizeCase{"smaller_square_sbs", "sbs", "video/x-raw,width=128,height=64", "64x64", 128, 64},
                      EyeSizeCase{"wider_tb", "tb", "video/x-raw,width=160,height=192", "160x96", 160, 192},
                      EyeSizeCase{"larger_sbs_in_steps", "sbs", "video/x-raw,width=[300,400,100],height=[200,210,10]",
                                  "150x200", 300, 200},
                      EyeSizeCase{"the_input_eye_asked_for", "sbs", "video/x-raw,width=256,height=128", "128x128", 256,
                                  128}),
    [](const ::testing::TestParamInfo<EyeSizeCase>& info) { return std::string(info.param.name); });

// ---- formats ----

// NV21 frames in another of the element's formats, converted plainly: NV12 exchanges each chroma
// pair, I420 puts the U and the V samples into planes of their own.
std::string Converted(const std::string& nv21, int width, int height, const std::string& format) {
    if (format == "NV21") {
        return nv21;
    }
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t frameBytes = luma * 3 / 2;
    std::string out;
    for (std::size_t offset = 0; offset < nv21.size(); offset += frameBytes) {
        std::string frame = nv21.substr(offset, frameBytes);
        const std::string chroma = frame.substr(luma);
        for (std::size_t i = 0; i < chroma.size(); i += 2) {
            if (format == "NV12") {
                frame[luma + i] = chroma[i + 1];
                frame[luma + i + 1] = chroma[i];
            } else {  // I420
                frame[luma + i / 2] = chroma[i + 1];
                frame[luma + chroma.size() / 2 + i / 2] = chroma[i];
            }
        }
        out += frame;
    }
    return out;
}

bool HaveElements(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            return false;
        }
        gst_object_unref(factory);
    }
    return true;
}

struct FormatCase {
    const char* format;     // the input's
    const char* output;     // what downstream asks for; nullptr: any format
    const char* layout;
};

class OtherFormats : public ::testing::TestWithParam<FormatCase> {};

// The output is the NV21 output after a plain conversion into the format downstream asks for, the
// input's when it takes any.
TEST_P(OtherFormats, AreTheNv21OutputConverted) {
    const FormatCase& c = GetParam();
    const std::string output = c.output != nullptr ? c.output : c.format;
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0xF0F0u);
    const std::string expected = Converted(ToolDewarp(kRig, frames, kWidth, kHeight, c.layout), kWidth, kHeight, output);
    const std::string input = kWork + "/in-" + c.format + "-" + c.layout + ".yuv";
    WriteFile(input, Converted(frames, kWidth, kHeight, c.format));
    std::string format = c.format;
    for (char& letter : format) {
        letter = static_cast<char>(std::tolower(letter));
    }
    Collected collected;
    ExpectClean(PlayIntoAppSink("filesrc location=" + input + " ! rawvideoparse use-sink-caps=false format=" + format +
                                    " framerate=30/1 width=" + std::to_string(kWidth) +
                                    " height=" + std::to_string(kHeight) + " ! " + Dewarp(kRig, c.layout) +
                                    (c.output != nullptr ? std::string(" ! video/x-raw,format=") + c.output : ""),
                                &collected));
    EXPECT_EQ(collected.pts.size(), static_cast<std::size_t>(kFrames));
    EXPECT_TRUE(collected.bytes == expected) << output << " output differs from the converted NV21 output";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OtherFormats,
    ::testing::Values(FormatCase{"NV12", "NV12", "sbs"}, FormatCase{"NV12", nullptr, "tb"},
                      FormatCase{"I420", "I420", "sbs"}, FormatCase{"I420", nullptr, "tb"},
                      FormatCase{"NV21", nullptr, "sbs"}, FormatCase{"NV21", "I420", "sbs"},
                      FormatCase{"NV21", "NV12", "tb"}, FormatCase{"NV12", "NV21", "sbs"},
                      FormatCase{"I420", "NV12", "tb"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        return std::string(info.param.format) + "_to_" + (info.param.output ? info.param.output : "any") + "_" +
               info.param.layout;
    });

// The NV21 a camera gives links to x264enc, which takes no NV21, with no videoconvert.
TEST(OtherFormats, Nv21LinksToAnEncoder) {
    if (!HaveElements({"x264enc"})) {
        GTEST_SKIP() << "x264enc is not installed (gstreamer1.0-plugins-ugly)";
    }
    Collected collected;
    ExpectClean(PlayIntoAppSink("videotestsrc num-buffers=5 ! video/x-raw,format=NV21,width=256,height=128,"
                                "framerate=30/1 ! " + Dewarp(kRig, "tb") + " ! x264enc ! video/x-h264",
                                &collected));
    EXPECT_EQ(collected.pts.size(), 5u);
}

// Decoders and encoders speak I420 and NV12: a decoded file reaches x264enc with no videoconvert.
TEST(OtherFormats, DecoderToEncoderWithoutVideoconvert) {
    if (!HaveElements({"x264enc", "mp4mux", "qtdemux", "avdec_h264"})) {
        GTEST_SKIP() << "x264enc, mp4mux or the H.264 decoder is not installed (gstreamer1.0-plugins-ugly, -good, "
                        "gstreamer1.0-libav)";
    }
    const std::string source = kWork + "/decoded-source.mp4";
    const std::string result = kWork + "/decoded-dewarped.mp4";
    std::remove(result.c_str());
    ExpectClean(PlayDescription("videotestsrc num-buffers=10 ! video/x-raw,format=I420,width=256,height=128,"
                                "framerate=30/1 ! x264enc ! mp4mux ! filesink location=" + source));
    ExpectClean(PlayDescription("filesrc location=" + source + " ! decodebin ! " + Dewarp(kRig, "tb") +
                                " ! x264enc ! mp4mux ! filesink location=" + result));
    Collected collected;
    ExpectClean(PlayIntoAppSink("filesrc location=" + result + " ! decodebin", &collected));
    ASSERT_EQ(collected.sizes.size(), 10u);
    EXPECT_EQ(collected.sizes[0], std::make_pair(kWidth / 2, kHeight * 2));
}

// ---- eye swap and rotation ----

// A frame's two halves exchanged: the left half of every luma and chroma row becomes the right.
std::string SwapHalves(const std::string& frames, int width) {
    std::string swapped = frames;
    const int half = width / 2;
    for (std::size_t row = 0; row < frames.size(); row += width) {
        swapped.replace(row, half, frames, row + half, half);
        swapped.replace(row + half, half, frames, row, half);
    }
    return swapped;
}

std::string WithOptions(const std::string& element, const std::string& options) {
    return element + " " + options;
}

class SwapEyes : public ::testing::TestWithParam<const char*> {};

TEST_P(SwapEyes, ExchangedHalvesGiveTheUnswappedFrame) {
    const char* layout = GetParam();
    // The example rig's eyes differ, so a half dewarped with the other eye's tables would show.
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x5A5Au);
    const std::string expected = ToolDewarp(kExample, frames, kWidth, kHeight, layout);
    const std::string input = kWork + "/in-swapped-" + layout + ".nv21";
    WriteFile(input, SwapHalves(frames, kWidth));
    Collected swapped;
    ExpectClean(PlayIntoAppSink(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                    WithOptions(Dewarp(kExample, layout), "swap-eyes=true"),
                                &swapped));
    EXPECT_TRUE(swapped.bytes == expected) << "swap-eyes on exchanged halves differs from the unswapped frame";
    Collected unswapped;
    ExpectClean(PlayIntoAppSink(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                    Dewarp(kExample, layout),
                                &unswapped));
    EXPECT_FALSE(unswapped.bytes == expected) << "the case needs halves whose exchange shows";
}

INSTANTIATE_TEST_SUITE_P(Layouts, SwapEyes, ::testing::Values("sbs", "tb"));



TEST(Rotation, EqualsTheToolsTurnedViews) {
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x7070u);
    for (const char* layout : {"sbs", "tb"}) {
        const std::string expected =
            ToolDewarp(kRig, frames, kWidth, kHeight, layout, "edge", "--rotate 20,-10,5 --swap-eyes");
        ASSERT_FALSE(expected == ToolDewarp(kRig, frames, kWidth, kHeight, layout)) << "the turn must show";
        const std::string input = kWork + "/in-rotated.nv21";
        WriteFile(input, frames);
        Collected collected;
        ExpectClean(PlayIntoAppSink(RawSource(input, kWidth, kHeight, {kWidth, kWidth, kWidth * kHeight}) + " ! " +
                                        WithOptions(Dewarp(kRig, layout), "yaw=20 pitch=-10 roll=5 swap-eyes=true"),
                                    &collected));
        EXPECT_TRUE(collected.bytes == expected) << layout << ": differs from nuvrel dewarp --rotate --swap-eyes";
    }
}

// ---- changes that need a new set-up ----

// appsrc -> nuvreldewarp -> appsink, driven through state changes by the test.
class AppPipeline {
public:
    explicit AppPipeline(const std::string& element) {
        pipeline_ = Parse("appsrc name=in format=time block=true ! " + element + " ! appsink name=out sync=false");
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
        dewarp_ = gst_bin_get_by_name(GST_BIN(pipeline_), "dewarp");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = CollectSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &collected, nullptr);
        gst_object_unref(sink);
    }
    ~AppPipeline() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(source_);
        gst_object_unref(dewarp_);
        gst_object_unref(pipeline_);
    }

    GstElement* Dewarp() { return dewarp_; }
    // A fresh appsrc in READY or NULL (appsrc offers the last caps it sent again when it restarts).
    void NewSource() {
        gst_element_set_state(source_, GST_STATE_NULL);
        gst_element_unlink(source_, dewarp_);
        gst_bin_remove(GST_BIN(pipeline_), source_);
        gst_object_unref(source_);
        source_ = gst_element_factory_make("appsrc", "in");
        g_object_set(source_, "format", GST_FORMAT_TIME, "block", TRUE, nullptr);
        gst_object_ref(source_);
        gst_bin_add(GST_BIN(pipeline_), source_);
        gst_element_link(source_, dewarp_);
    }
    // The change to PLAYING completes with the first frame (preroll), so only its start is waited for.
    bool SetState(GstState state) { return gst_element_set_state(pipeline_, state) != GST_STATE_CHANGE_FAILURE; }
    void Push(const std::string& frames, int width, int height, const std::string& fields = "") {
        PushFrames(source_, frames, width, height, &frameNumber_, "NV21", fields);
    }
    // Pushes packed frames and waits until they are all out (or a new error ends the stream).
    void PushAndWait(const std::string& frames, int width, int height, const std::string& fields = "") {
        const std::size_t before = collected.Frames();
        const std::size_t errorsBefore = errors.size();
        const std::size_t count = frames.size() / (static_cast<std::size_t>(width) * height * 3 / 2);
        Push(frames, width, height, fields);
        for (int i = 0; i < 1000 && collected.Frames() < before + count && (TakeErrors(), errors.size() == errorsBefore);
             ++i) {
            g_usleep(10000);
        }
    }
    // Ends the stream and waits for its end (or an error).
    void EndStream() {
        gst_app_src_end_of_stream(GST_APP_SRC(source_));
        if (!errors.empty()) {
            return;  // the stream ended with the error
        }
        GstBus* bus = gst_element_get_bus(pipeline_);
        const auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_WARNING);
        while (GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, types)) {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            TakeMessage(message);
            gst_message_unref(message);
            if (type != GST_MESSAGE_WARNING) {
                break;
            }
        }
        gst_object_unref(bus);
    }
    // Errors (and warnings) on the bus so far; true when there are errors. Other messages posted
    // before them are dropped (gst_bus_pop_filtered), so this is not called while an end of stream
    // is awaited.
    bool TakeErrors() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        while (GstMessage* message =
                   gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
            TakeMessage(message);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return !errors.empty();
    }

    Collected collected;
    std::vector<BusError> errors;
    std::vector<BusError> warnings;

private:
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* dewarp_ = nullptr;
    int frameNumber_ = 0;

    void TakeMessage(GstMessage* message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            TakeError(message, &errors);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
            TakeError(message, &warnings);
        }
    }
};

// A change made while playing shows within three frames: from frame `from` on, each frame is wholly
// the one of `before` or of `after` at its index (never a mix of two plans), the frames of `before`
// come first, and from the third on every frame is `after`'s.
constexpr int kFramesToShowAChange = 3;

void ExpectChangeShows(const std::string& bytes, std::size_t frameBytes, int from, const std::string& before,
                       const std::string& after) {
    const int frames = static_cast<int>(bytes.size() / frameBytes);
    bool shown = false;
    for (int f = from; f < frames; ++f) {
        const std::size_t at = static_cast<std::size_t>(f) * frameBytes;
        const bool isAfter = bytes.compare(at, frameBytes, after, at, frameBytes) == 0;
        const bool isBefore = bytes.compare(at, frameBytes, before, at, frameBytes) == 0;
        EXPECT_TRUE(isAfter || isBefore) << "frame " << f << " is neither the old settings' nor the new ones'";
        if (isAfter && !isBefore) {
            shown = true;
        } else if (isBefore && !isAfter) {
            EXPECT_FALSE(shown) << "frame " << f << " went back to the old settings";
            EXPECT_LT(f - from, kFramesToShowAChange - 1) << "frame " << f << " still shows the old settings";
        }
    }
}

enum class Change {
    kNewPathInReady,
    kEditedInReady,
    kNewPathWhilePlaying,
    kSwapWhilePlaying,
    kTurnWhilePlaying,
    kChromaWhilePlaying,
    kInterpWhilePlaying,
};

struct ChangeCase {
    const char* name;
    Change change;
};

class CalibrationChange : public ::testing::TestWithParam<ChangeCase> {};

// The frames before a change come from the first set-up, those after it from the calibration and
// options in effect then, as the tool makes them.
TEST_P(CalibrationChange, TakesEffect) {
    const ChangeCase& c = GetParam();
    const std::string rig = kWork + "/rig-" + c.name + ".txt";
    WriteFile(rig, ReadFile(kRig));
    const std::string first = Frames(kWidth, kHeight, kFrames, 0x1111u);
    const std::string second = Frames(kWidth, kHeight, kFrames, 0x2222u);
    const std::string unchanged = ToolDewarp(kRig, first + second, kWidth, kHeight, "sbs");
    std::string expected = unchanged.substr(0, unchanged.size() / 2);
    switch (c.change) {
        case Change::kNewPathInReady:
        case Change::kEditedInReady:
        case Change::kNewPathWhilePlaying:
            expected += ToolDewarp(kExample, second, kWidth, kHeight, "sbs");
            break;
        case Change::kSwapWhilePlaying:
            expected += ToolDewarp(kRig, second, kWidth, kHeight, "sbs", "edge", "--swap-eyes");
            break;
        case Change::kTurnWhilePlaying:
            expected += ToolDewarp(kRig, second, kWidth, kHeight, "sbs", "edge", "--rotate 0,0,12.5");
            break;
        case Change::kChromaWhilePlaying:
            expected += ToolDewarp(kRig, second, kWidth, kHeight, "sbs", "edge", "", "--chroma sited");
            break;
        case Change::kInterpWhilePlaying:
            expected += ToolDewarp(kRig, second, kWidth, kHeight, "sbs", "edge", "", "--chroma exact --interp bicubic");
            break;
    }
    const bool whilePlaying = c.change != Change::kNewPathInReady && c.change != Change::kEditedInReady;

    AppPipeline app(Dewarp(rig, "sbs"));
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(first, kWidth, kHeight);
    ASSERT_EQ(app.collected.pts.size(), static_cast<std::size_t>(kFrames));
    switch (c.change) {
        case Change::kNewPathInReady:
            app.EndStream();
            ASSERT_TRUE(app.SetState(GST_STATE_READY));
            g_object_set(app.Dewarp(), "calibration", kExample.c_str(), nullptr);
            ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
            break;
        case Change::kEditedInReady:
            app.EndStream();
            ASSERT_TRUE(app.SetState(GST_STATE_READY));
            WriteFile(rig, ReadFile(kExample));
            ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
            break;
        case Change::kNewPathWhilePlaying:
            g_object_set(app.Dewarp(), "calibration", kExample.c_str(), nullptr);
            break;
        case Change::kSwapWhilePlaying:
            g_object_set(app.Dewarp(), "swap-eyes", TRUE, nullptr);
            break;
        case Change::kTurnWhilePlaying:
            g_object_set(app.Dewarp(), "roll", 12.5, nullptr);
            break;
        case Change::kChromaWhilePlaying:
            gst_util_set_object_arg(G_OBJECT(app.Dewarp()), "chroma", "sited");
            break;
        case Change::kInterpWhilePlaying:
            gst_util_set_object_arg(G_OBJECT(app.Dewarp()), "interp", "bicubic");
            break;
    }
    app.PushAndWait(second, kWidth, kHeight);
    app.EndStream();
    EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message << "\n" << app.errors[0].debug;
    ASSERT_EQ(app.collected.bytes.size(), expected.size());
    if (whilePlaying) {
        // Built off the streaming thread: the change shows within three frames.
        ExpectChangeShows(app.collected.bytes, expected.size() / (2 * kFrames), kFrames, unchanged, expected);
        if (c.change == Change::kChromaWhilePlaying) {
            // The output caps follow: the library's chroma says no site, sited chroma MPEG-2's.
            ASSERT_EQ(app.collected.chromaSites.size(), static_cast<std::size_t>(2 * kFrames));
            EXPECT_EQ(app.collected.chromaSites.front(), "");
            EXPECT_EQ(app.collected.chromaSites.back(), "mpeg2");
        }
    } else {
        EXPECT_TRUE(app.collected.bytes == expected) << "the frames after the change do not show it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, CalibrationChange,
    ::testing::Values(ChangeCase{"new_path_in_ready", Change::kNewPathInReady},
                      ChangeCase{"edited_in_ready", Change::kEditedInReady},
                      ChangeCase{"new_path_while_playing", Change::kNewPathWhilePlaying},
                      ChangeCase{"swap_while_playing", Change::kSwapWhilePlaying},
                      ChangeCase{"turn_while_playing", Change::kTurnWhilePlaying},
                      ChangeCase{"chroma_while_playing", Change::kChromaWhilePlaying},
                      ChangeCase{"interp_while_playing", Change::kInterpWhilePlaying}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

struct RightViewFirstCase {
    const char* name;
    const char* flags;  // the input's multiview-flags
    bool swapEyes;      // the property as well
    bool exchanged;     // the input's halves hold the other eye's image
};

class RightViewFirst : public ::testing::TestWithParam<RightViewFirstCase> {};

// Input caps that put the right view first say what swap-eyes says: the left half holds the right
// eye's image. The output is left first either way (its caps carry no flags: see OutputCaps).
TEST_P(RightViewFirst, IsTheEyeSwap) {
    const RightViewFirstCase& c = GetParam();
    const std::string frames = Frames(kWidth, kHeight, kFrames, 0x5A5Bu);
    const std::string expected = ToolDewarp(kExample, frames, kWidth, kHeight, "sbs");
    AppPipeline app(Dewarp(kExample, "sbs") + (c.swapEyes ? " swap-eyes=true" : ""));
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(c.exchanged ? SwapHalves(frames, kWidth) : frames, kWidth, kHeight,
                    std::string("multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)") + c.flags +
                        ":0xffffffff");
    app.EndStream();
    EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message;
    EXPECT_TRUE(app.collected.bytes == expected) << "the eyes are not where the caps say";
}

INSTANTIATE_TEST_SUITE_P(
    Caps, RightViewFirst,
    ::testing::Values(RightViewFirstCase{"right_view_first", "0x1", false, true},
                      RightViewFirstCase{"right_view_first_and_swap_eyes", "0x1", true, true},
                      RightViewFirstCase{"left_view_first", "0x0", false, false},
                      RightViewFirstCase{"mixed_mono", "0x8000", false, false}),
    [](const ::testing::TestParamInfo<RightViewFirstCase>& info) { return std::string(info.param.name); });

// The element's set-ups, counted from its debug lines ("set up for ..." at INFO) while it lives;
// those whose line says `how` (how they were made) when given.
class SetUpCounter {
public:
    explicit SetUpCounter(const char* how = "") : how_(how) {
        gst_debug_set_threshold_for_name("nuvreldewarp", GST_LEVEL_INFO);
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(Count, this, nullptr);
    }
    ~SetUpCounter() {
        gst_debug_remove_log_function(Count);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        gst_debug_set_threshold_for_name("nuvreldewarp", GST_LEVEL_NONE);
    }
    int SetUps() {
        std::lock_guard<std::mutex> hold(lock_);
        return setUps_;
    }

private:
    static void Count(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                      GstDebugMessage* message, gpointer data) {
        auto* self = static_cast<SetUpCounter*>(data);
        const gchar* text = gst_debug_message_get(message);
        if (level == GST_LEVEL_INFO && std::string(gst_debug_category_get_name(category)) == "nuvreldewarp" &&
            g_str_has_prefix(text, "set up for ") && Contains(text, self->how_)) {
            std::lock_guard<std::mutex> hold(self->lock_);
            ++self->setUps_;
        }
    }
    std::string how_;
    std::mutex lock_;
    int setUps_ = 0;
};

// A property set to the value it has changes nothing: one set-up for the whole run, the frames as
// the tool makes them.
TEST(Properties, SettingTheCurrentValueDoesNothing) {
    const std::string frames = Frames(kWidth, kHeight, 6, 0x5A11u);
    const std::string expected = ToolDewarp(kRig, frames, kWidth, kHeight, "sbs");
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
    SetUpCounter counter;
    AppPipeline app(Dewarp(kRig, "sbs"));
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(frames.substr(0, 2 * frameBytes), kWidth, kHeight);
    ASSERT_EQ(counter.SetUps(), 1);
    g_object_set(app.Dewarp(), "calibration", kRig.c_str(), "swap-eyes", FALSE, "yaw", 0.0, "pitch", 0.0, "roll", 0.0,
                 "layout", 0, "outside", 0, "strict", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(app.Dewarp()), "chroma", "exact");
    gst_util_set_object_arg(G_OBJECT(app.Dewarp()), "interp", "bilinear");
    app.PushAndWait(frames.substr(2 * frameBytes, 2 * frameBytes), kWidth, kHeight);
    g_object_set(app.Dewarp(), "yaw", 0.0, "calibration", kRig.c_str(), nullptr);
    app.PushAndWait(frames.substr(4 * frameBytes), kWidth, kHeight);
    app.EndStream();
    EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message;
    EXPECT_EQ(counter.SetUps(), 1) << "a set-up for values it already has";
    EXPECT_TRUE(app.collected.bytes == expected);
}

// yaw follows a controller: a step from 0 to 20 degrees at the third frame's time. The frames before
// it are the unturned views, those from it on the tool's --rotate 20,0,0, each wholly one or the
// other.
TEST(Properties, TurnFollowsAController) {
    constexpr int frames = 5;
    constexpr int changeAt = 2;
    const std::string all = Frames(kWidth, kHeight, frames, 0xC0C0u);
    const std::string unturned = ToolDewarp(kRig, all, kWidth, kHeight, "sbs");
    const std::string turned = ToolDewarp(kRig, all, kWidth, kHeight, "sbs", "edge", "--rotate 20,0,0");
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
    AppPipeline app(Dewarp(kRig, "sbs"));
    GstControlSource* control = gst_interpolation_control_source_new();
    g_object_set(control, "mode", GST_INTERPOLATION_MODE_NONE, nullptr);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(control), 0, 0.0);
    gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(control),
                                       gst_util_uint64_scale_int(GST_SECOND, changeAt, 30), 20.0);
    const gboolean bound = gst_object_add_control_binding(
        GST_OBJECT(app.Dewarp()), gst_direct_control_binding_new_absolute(GST_OBJECT(app.Dewarp()), "yaw", control));
    gst_object_unref(control);
    ASSERT_TRUE(bound) << "yaw is not controllable";
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    for (int f = 0; f < frames; ++f) {
        app.PushAndWait(all.substr(f * frameBytes, frameBytes), kWidth, kHeight);
    }
    app.EndStream();
    EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message;
    ASSERT_EQ(app.collected.pts.size(), static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const std::string& expected = f < changeAt ? unturned : turned;
        EXPECT_TRUE(app.collected.bytes.compare(f * frameBytes, frameBytes, expected, f * frameBytes, frameBytes) == 0)
            << "frame " << f << " is not the " << (f < changeAt ? "unturned" : "turned") << " view";
    }
}

struct PlayingCalibrationCase {
    const char* name;
    bool unset;              // calibration set to NULL instead of a path
    std::string path;
    bool strict;
    std::string message;     // the start of the element's warning
};

class CalibrationWhilePlaying : public ::testing::TestWithParam<PlayingCalibrationCase> {};

// A calibration that cannot be used, set while playing, is refused with a warning that gives the
// reason (a rejected file with its line, no file at all as such), once; the stream goes on with the
// running calibration, and a later change (a turn) is made with it.
TEST_P(CalibrationWhilePlaying, WarnsAndKeepsTheRunningCalibration) {
    const PlayingCalibrationCase& c = GetParam();
    const std::string first = Frames(kWidth, kHeight, 1, 0x3333u);
    const std::string second = Frames(kWidth, kHeight, 2, 0x4444u);
    const std::string third = Frames(kWidth, kHeight, kFramesToShowAChange, 0x5555u);
    const std::string unturned = ToolDewarp(kRig, first + second + third, kWidth, kHeight, "sbs");
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
    const std::string expected = unturned.substr(0, 3 * frameBytes) +
                                 ToolDewarp(kRig, third, kWidth, kHeight, "sbs", "edge", "--rotate 0,0,12.5");
    AppPipeline app(Dewarp(kRig, "sbs") + (c.strict ? " strict=true" : ""));
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(first, kWidth, kHeight);
    ASSERT_EQ(app.collected.pts.size(), 1u);
    g_object_set(app.Dewarp(), "calibration", c.unset ? nullptr : c.path.c_str(), nullptr);
    app.PushAndWait(second, kWidth, kHeight);
    g_object_set(app.Dewarp(), "roll", 12.5, nullptr);
    app.PushAndWait(third, kWidth, kHeight);
    app.EndStream();
    EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message << "\n" << app.errors[0].debug;
    EXPECT_EQ(app.collected.pts.size(), 3u + kFramesToShowAChange) << "every frame after the change";
    ASSERT_EQ(app.collected.bytes.size(), expected.size());
    EXPECT_TRUE(app.collected.bytes.compare(0, 3 * frameBytes, expected, 0, 3 * frameBytes) == 0)
        << "the frames after the refusal come from the running calibration";
    ExpectChangeShows(app.collected.bytes, frameBytes, 3, unturned, expected);
    std::vector<BusError> refusals;
    for (const BusError& warning : app.warnings) {
        if (warning.source == "dewarp" && !g_str_has_prefix(warning.message.c_str(), "Calibration file warning: ")) {
            refusals.push_back(warning);
        }
    }
    ASSERT_EQ(refusals.size(), 1u) << "one refusal, once";
    EXPECT_TRUE(g_str_has_prefix(refusals[0].message.c_str(), c.message.c_str())) << refusals[0].message;
    EXPECT_TRUE(Contains(refusals[0].debug, "nuvreldewarp goes on with " + kRig)) << refusals[0].debug;
}

INSTANTIATE_TEST_SUITE_P(
    Properties, CalibrationWhilePlaying,
    ::testing::Values(
        PlayingCalibrationCase{"rejected", false, kRejected, false, "Calibration file rejected: " + kRejected + ":12: "},
        PlayingCalibrationCase{"missing", false, kWork + "/no-such-rig.txt", false, "Calibration file not found: "},
        PlayingCalibrationCase{"warned_about_under_strict", false, kMisspelt, true,
                               "Calibration file rejected: " + kMisspelt + ": 2 warnings under strict"},
        PlayingCalibrationCase{"unset", true, "", false, "No calibration file given"},
        PlayingCalibrationCase{"empty", false, "", false, "No calibration file given"}),
    [](const ::testing::TestParamInfo<PlayingCalibrationCase>& info) { return std::string(info.param.name); });

// The layout toggled while playing: every frame comes out whole in the layout its caps say, as the
// tool makes it, and nothing fails. Once with each change made after a frame is out (so it takes
// effect at the next frame), once with the changes racing the frames in flight.
TEST(Properties, LayoutChangesWhilePlaying) {
    constexpr int frames = 12;
    const std::string all = Frames(kWidth, kHeight, frames, 0x6666u);
    const std::string sbs = ToolDewarp(kRig, all, kWidth, kHeight, "sbs");
    const std::string tb = ToolDewarp(kRig, all, kWidth, kHeight, "tb");
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
    for (const bool waitForEachFrame : {true, false}) {
        SCOPED_TRACE(waitForEachFrame ? "after each frame" : "racing the frames");
        AppPipeline app(Dewarp(kRig, "sbs"));
        ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
        for (int f = 0; f < frames; ++f) {
            if (waitForEachFrame) {
                app.PushAndWait(all.substr(f * frameBytes, frameBytes), kWidth, kHeight);
            } else {
                app.Push(all.substr(f * frameBytes, frameBytes), kWidth, kHeight);
            }
            g_object_set(app.Dewarp(), "layout", (f % 3) == 1 ? 1 : 0, nullptr);
        }
        app.EndStream();
        EXPECT_FALSE(app.TakeErrors()) << app.errors[0].message << "\n" << app.errors[0].debug;
        ASSERT_EQ(app.collected.sizes.size(), static_cast<std::size_t>(frames));
        int topBottom = 0;
        for (int f = 0; f < frames; ++f) {
            const bool isTb = app.collected.sizes[f] == std::make_pair(kWidth / 2, kHeight * 2);
            EXPECT_TRUE(isTb || app.collected.sizes[f] == std::make_pair(kWidth, kHeight)) << "frame " << f;
            topBottom += isTb ? 1 : 0;
            EXPECT_TRUE(app.collected.bytes.compare(f * frameBytes, frameBytes, isTb ? tb : sbs, f * frameBytes,
                                                    frameBytes) == 0)
                << "frame " << f;
        }
        if (waitForEachFrame) {
            EXPECT_EQ(topBottom, 4) << "each change takes effect at the next frame";
        }
    }
}

// A layout set while playing that downstream cannot take: the element says so itself, once, as at
// start, instead of leaving the source with a bare not-negotiated.
TEST(Properties, LayoutDownstreamCannotTakeSaysWhy) {
    AppPipeline app(Dewarp(kRig, "sbs") + " ! video/x-raw,multiview-mode=side-by-side");
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(Frames(kWidth, kHeight, 1, 0x7777u), kWidth, kHeight);
    ASSERT_EQ(app.collected.pts.size(), 1u);
    g_object_set(app.Dewarp(), "layout", 1, nullptr);
    app.PushAndWait(Frames(kWidth, kHeight, 2, 0x8888u), kWidth, kHeight);
    app.EndStream();
    app.TakeErrors();
    EXPECT_EQ(app.collected.pts.size(), 1u);
    ASSERT_FALSE(app.errors.empty()) << "no error posted";
    EXPECT_EQ(app.errors[0].source, "dewarp");
    EXPECT_EQ(app.errors[0].message, "Downstream takes none of the frames nuvreldewarp can make here");
    EXPECT_TRUE(Contains(app.errors[0].debug, "layout tb makes frames of two eyes above each other")) << app.errors[0].debug;
    int fromElement = 0;
    for (const BusError& error : app.errors) {
        fromElement += error.source == "dewarp" ? 1 : 0;
    }
    EXPECT_EQ(fromElement, 1);
}

// ---- caps ----

struct CapsCase {
    const char* name;
    const char* inputFields;  // added to the input caps
    const char* layout;
    const char* mode;  // the output's multiview-mode, or nullptr: refused
    const char* reason;
};

class OutputCaps : public ::testing::TestWithParam<CapsCase> {};

GstCaps* SampleCaps = nullptr;

GstFlowReturn KeepCaps(GstAppSink* sink, gpointer) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (SampleCaps == nullptr) {
        SampleCaps = gst_caps_copy(gst_sample_get_caps(sample));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

TEST_P(OutputCaps, DescribeTheOutput) {
    const CapsCase& c = GetParam();
    if (SampleCaps != nullptr) {  // left by a case that failed
        gst_caps_unref(SampleCaps);
        SampleCaps = nullptr;
    }
    GstElement* pipeline = Parse("appsrc name=in format=time ! " + Dewarp(kRig, c.layout) + " ! appsink name=out");
    ASSERT_NE(pipeline, nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstCaps* caps = gst_caps_from_string(("video/x-raw,format=NV21,width=256,height=128,framerate=30/1," +
                                          std::string(c.inputFields))
                                             .c_str());
    ASSERT_NE(caps, nullptr) << c.inputFields;
    gst_app_src_set_caps(GST_APP_SRC(source), caps);
    gst_caps_unref(caps);
    const std::string frame = Frames(kWidth, kHeight, 1, 0x9999u);
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(frame.data(), frame.size())),
              GST_FLOW_OK);
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = KeepCaps;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
    gst_object_unref(sink);
    const PipelineRun run = Play(pipeline);
    gst_object_unref(pipeline);

    if (c.mode == nullptr) {
        ExpectOneErrorFromElement(run, c.reason);
        EXPECT_EQ(SampleCaps, nullptr);
        return;
    }
    ExpectClean(run);
    ASSERT_NE(SampleCaps, nullptr);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, SampleCaps));
    const GstStructure* structure = gst_caps_get_structure(SampleCaps, 0);
    EXPECT_STREQ(gst_structure_get_string(structure, "multiview-mode"), c.mode);
    EXPECT_EQ(GST_VIDEO_INFO_MULTIVIEW_FLAGS(&info), GST_VIDEO_MULTIVIEW_FLAGS_NONE);
    EXPECT_EQ(GST_VIDEO_INFO_PAR_N(&info), 1);
    EXPECT_EQ(GST_VIDEO_INFO_PAR_D(&info), 1);
    EXPECT_EQ(GST_VIDEO_INFO_INTERLACE_MODE(&info), GST_VIDEO_INTERLACE_MODE_PROGRESSIVE);
    const bool tb = std::string(c.layout) == "tb";
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), tb ? kWidth / 2 : kWidth);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), tb ? kHeight * 2 : kHeight);
    gst_caps_unref(SampleCaps);
    SampleCaps = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Caps, OutputCaps,
    ::testing::Values(
        CapsCase{"untagged_sbs", "pixel-aspect-ratio=1/1", "sbs", "side-by-side", nullptr},
        CapsCase{"untagged_tb", "pixel-aspect-ratio=4/3", "tb", "top-bottom", nullptr},
        CapsCase{"mono_sbs", "multiview-mode=mono,pixel-aspect-ratio=4/3", "sbs", "side-by-side", nullptr},
        CapsCase{"mono_tb", "multiview-mode=mono", "tb", "top-bottom", nullptr},
        CapsCase{"sbs_flags_sbs",
                 "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x8001:0xffffffff,"
                 "pixel-aspect-ratio=2/1",
                 "sbs", "side-by-side", nullptr},
        CapsCase{"sbs_flags_tb",
                 "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x1:0xffffffff",
                 "tb", "top-bottom", nullptr},
        CapsCase{"half_aspect_refused",
                 "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x4000:0xffffffff",
                 "sbs", nullptr, "multiview-flags half-aspect"},
        CapsCase{"left_flipped_refused",
                 "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x2:0xffffffff", "tb",
                 nullptr, "multiview-flags left-flipped"},
        CapsCase{"right_flopped_refused",
                 "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x11:0xffffffff", "sbs",
                 nullptr, "multiview-flags right-flopped"},
        CapsCase{"top_bottom_refused", "multiview-mode=top-bottom", "sbs", nullptr, "multiview-mode top-bottom"},
        CapsCase{"frame_by_frame_refused", "multiview-mode=frame-by-frame", "tb", nullptr,
                 "multiview-mode frame-by-frame"},
        CapsCase{"interlaced_refused", "interlace-mode=interleaved", "sbs", nullptr, "interlace-mode interleaved"}),
    [](const ::testing::TestParamInfo<CapsCase>& info) { return std::string(info.param.name); });

struct DownstreamCase {
    const char* name;
    int inputHeight;
    const char* downstream;  // caps after the element (layout tb)
    bool fits;
};

class DownstreamCaps : public ::testing::TestWithParam<DownstreamCase> {};

// What downstream takes: any frame of two eyes with even sides in its ranges (and steps) is made,
// of another eye size when the input's is not among them; when none fits the element says so itself.
TEST_P(DownstreamCaps, MapBackExactly) {
    const DownstreamCase& c = GetParam();
    const std::string description = "videotestsrc num-buffers=2 ! video/x-raw,format=NV21,width=256,height=" +
                                    std::to_string(c.inputHeight) + " ! " + Dewarp(kRig, "tb") + " ! " +
                                    c.downstream + " ! fakesink";
    const PipelineRun run = PlayDescription(description);
    if (c.fits) {
        ExpectClean(run);
        return;
    }
    ExpectOneErrorFromElement(run, "Downstream takes none of the frames nuvreldewarp can make here");
    ASSERT_FALSE(run.errors.empty());
    EXPECT_TRUE(Contains(run.errors[0].debug, "layout tb makes frames of two eyes above each other")) << run.errors[0].debug;
    EXPECT_TRUE(Contains(run.errors[0].debug, std::string("downstream takes ") + "video/x-raw"))
        << run.errors[0].debug;
}

INSTANTIATE_TEST_SUITE_P(
    Caps, DownstreamCaps,
    ::testing::Values(DownstreamCase{"odd_height", 128, "video/x-raw,height=257", false},
                      DownstreamCase{"height_of_odd_eyes", 128, "video/x-raw,height=258", false},
                      DownstreamCase{"height_in_steps", 128, "video/x-raw,height=[16,4096,16]", true},
                      DownstreamCase{"height_off_the_steps", 124, "video/x-raw,height=[16,4096,16]", true},
                      DownstreamCase{"width_in_steps", 128, "video/x-raw,width=[64,4096,64]", true},
                      DownstreamCase{"width_off_the_steps", 128, "video/x-raw,width=[96,4032,96]", true},
                      DownstreamCase{"odd_width", 128, "video/x-raw,width=95", false},
                      DownstreamCase{"another_mode", 128, "video/x-raw,multiview-mode=side-by-side", false}),
    [](const ::testing::TestParamInfo<DownstreamCase>& info) { return std::string(info.param.name); });

// ---- unreadable calibration ----

struct UnreadableCase {
    const char* name;
    std::string path;
    int code;  // GstResourceError
    const char* reason;
};

class UnreadableCalibration : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableCalibration, SaysWhatTheSystemSays) {
    const UnreadableCase& c = GetParam();
    if (c.code == GST_RESOURCE_ERROR_OPEN_READ && Contains(c.reason, "Permission") && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    const PipelineRun run = PlayDescription("videotestsrc num-buffers=1 ! video/x-raw,format=NV21,width=256,height=128 ! " +
                                            Dewarp(c.path, "sbs") + " ! fakesink");
    EXPECT_FALSE(run.started);
    ExpectOneErrorFromElement(run, c.reason);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors[0].domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(run.errors[0].code, c.code);
    EXPECT_TRUE(Contains(run.errors[0].message, c.path)) << run.errors[0].message;
}

std::string UnreadableFile() {
    const std::string path = kWork + "/unreadable-rig.txt";
    WriteFile(path, ReadFile(kRig));
    ::chmod(path.c_str(), 0);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UnreadableCalibration,
    ::testing::Values(
        UnreadableCase{"missing", kWork + "/no-such-rig.txt", GST_RESOURCE_ERROR_NOT_FOUND, "No such file or directory"},
        UnreadableCase{"directory", kWork, GST_RESOURCE_ERROR_OPEN_READ, "is a directory"},
        UnreadableCase{"below_a_file", kRig + "/rig.txt", GST_RESOURCE_ERROR_OPEN_READ, "Not a directory"},
        UnreadableCase{"no_permission", UnreadableFile(), GST_RESOURCE_ERROR_OPEN_READ, "Permission denied"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// ---- the library between runs ----

// An element parked in READY holds no tables: another element plays, and the
// first plays again after it.
TEST(SetUp, ReadyHoldsNothing) {
    const std::string source = "videotestsrc num-buffers=3 ! video/x-raw,format=NV21,width=256,height=128";
    GstElement* first = Parse(source + " ! " + Dewarp(kRig, "sbs") + " ! fakesink");
    ASSERT_NE(first, nullptr);
    GstBus* bus = gst_element_get_bus(first);
    ASSERT_NE(gst_element_set_state(first, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    ASSERT_EQ(gst_element_set_state(first, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(lmap_yx, nullptr) << "tables left allocated in READY";
    EXPECT_EQ(img_l, nullptr);
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(first), "dewarp");
    gchar* left = nullptr;
    g_object_get(dewarp, "left-camera", &left, nullptr);
    EXPECT_STREQ(left, "");
    g_free(left);
    gst_object_unref(dewarp);

    ExpectClean(PlayDescription(source + " ! nuvreldewarp name=second calibration=" + kRig + " ! fakesink"));
    ExpectClean(Play(first));
    gst_object_unref(first);
}

struct RefusedCapsCase {
    const char* name;
    const char* fields;  // the input caps' extras that are refused
    int width;
    bool afterAGoodFrame;  // refused on a change of caps, with a set-up running
};

class RefusedCaps : public ::testing::TestWithParam<RefusedCapsCase> {};

// After refused caps the element keeps nothing of them: back in READY it holds no tables, no
// camera records (another element plays); the next start with the same
// caps refuses them again, with one error; and a start with caps it takes dewarps as the tool does.
TEST_P(RefusedCaps, LeaveNothingBehind) {
    const RefusedCapsCase& c = GetParam();
    const std::string good = Frames(kWidth, kHeight, 1, 0xCA95u);
    const std::string refused = Frames(c.width, kHeight, 1, 0xCA96u);
    AppPipeline app(Dewarp(kRig, "sbs"));
    const auto dewarpErrors = [&app] {
        int count = 0;
        for (const BusError& error : app.errors) {
            count += error.source == "dewarp" ? 1 : 0;
        }
        return count;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
        if (c.afterAGoodFrame) {
            app.PushAndWait(good, kWidth, kHeight);
        }
        app.PushAndWait(refused, c.width, kHeight, c.fields);
        // Another element's error (the source's not-negotiated) may end the wait before the
        // element's own reaches the bus: wait for that one too.
        for (int i = 0; i < 1000 && dewarpErrors() < run; ++i) {
            app.TakeErrors();
            g_usleep(10000);
        }
        EXPECT_EQ(dewarpErrors(), run) << "one error per refusal";
        // The change may report the failed start of the stream; the element itself goes to READY.
        app.SetState(GST_STATE_READY);
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(app.Dewarp(), &state, nullptr, 10 * GST_SECOND);
        ASSERT_EQ(state, GST_STATE_READY);
        EXPECT_EQ(lmap_yx, nullptr) << "tables left after refused caps";
        EXPECT_EQ(img_l, nullptr);
        gchar* left = nullptr;
        g_object_get(app.Dewarp(), "left-camera", &left, nullptr);
        EXPECT_STREQ(left, "");
        g_free(left);
        ExpectClean(PlayDescription("videotestsrc num-buffers=1 ! video/x-raw,format=NV21,width=256,height=128 ! "
                                    "nuvreldewarp name=other calibration=" + kRig + " ! fakesink"));
        app.NewSource();
    }
    app.NewSource();
    app.collected.bytes.clear();
    ASSERT_TRUE(app.SetState(GST_STATE_PLAYING));
    app.PushAndWait(good, kWidth, kHeight);
    app.EndStream();
    EXPECT_EQ(dewarpErrors(), 2) << app.errors.back().message << "\n" << app.errors.back().debug;
    EXPECT_TRUE(app.collected.bytes == ToolDewarp(kRig, good, kWidth, kHeight, "sbs"));
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, RefusedCaps,
    ::testing::Values(RefusedCapsCase{"interlaced_at_start", "interlace-mode=interleaved", kWidth, false},
                      RefusedCapsCase{"flipped_at_start",
                                      "multiview-mode=side-by-side,multiview-flags=(GstVideoMultiviewFlagsSet)0x2:"
                                      "0xffffffff",
                                      kWidth, false},
                      RefusedCapsCase{"odd_size_after_a_frame", "", kWidth - 2, true},
                      RefusedCapsCase{"interlaced_after_a_frame", "interlace-mode=interleaved", kWidth, true}),
    [](const ::testing::TestParamInfo<RefusedCapsCase>& info) { return std::string(info.param.name); });

// ---- live ----

// Each frame as it reaches the sink, against the pipeline's own deadline for it: its running time
// plus the pipeline's latency (the source's capture of one frame, the sink's processing deadline).
struct Arrivals {
    GstElement* pipeline = nullptr;
    GstClockTime latency = GST_CLOCK_TIME_NONE;  // the pipeline's, as its sink has it
    std::vector<GstClockTimeDiff> lateness;     // arrival minus deadline, per frame
    std::mutex lock;
};

GstPadProbeReturn TakeArrival(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* arrivals = static_cast<Arrivals*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClock* clock = gst_element_get_clock(arrivals->pipeline);
    GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (clock == nullptr || segmentEvent == nullptr) {
        if (clock != nullptr) {
            gst_object_unref(clock);
        }
        if (segmentEvent != nullptr) {
            gst_event_unref(segmentEvent);
        }
        return GST_PAD_PROBE_OK;
    }
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(segmentEvent, &segment);
    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(arrivals->pipeline);
    const GstClockTime runningTime = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(segmentEvent);
    gst_object_unref(clock);
    // The latency the pipeline found by its latency query and gave the sink.
    GstElement* sink = gst_pad_get_parent_element(pad);
    const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(sink));
    gst_object_unref(sink);
    std::lock_guard<std::mutex> hold(arrivals->lock);
    arrivals->latency = latency;
    arrivals->lateness.push_back(GST_CLOCK_DIFF(runningTime + latency, now));
    return GST_PAD_PROBE_OK;
}

// What the test means: the element keeps up with a live 30 fps camera at 2560x960. Each frame
// reaches the sink by its deadline in the pipeline's own terms: its running time plus the latency
// the pipeline reports, which holds the camera's frame and one frame interval of processing (the
// sink's processing-deadline), the time the element has for a frame if it is to keep up. A busy
// machine makes frames late now and then, and the element catches up after them (two cores shared
// with six busy loops: 2-13 of 300 late; fifteen cores with thirty: 116); an element slower than the
// camera (a stall or a sleep in the frame path) falls further behind with every frame, so that all
// frames are late. So the test asks that most frames be on time. Frames are not dropped (the sink
// sends no QoS), so every one is measured.
TEST(Live, FullSizeAtThirtyFramesASecondKeepsUp) {
    if (NUVREL_SANITIZED) {
        GTEST_SKIP() << "a sanitizer build's frame times say nothing about the element's";
    }
    constexpr int frames = 300;  // 10 s
    const GstClockTime interval = gst_util_uint64_scale_int(GST_SECOND, 1, 30);
    GstElement* pipeline =
        Parse("videotestsrc is-live=true num-buffers=" + std::to_string(frames) +
              " ! video/x-raw,format=NV21,width=2560,height=960,framerate=30/1 ! " + Dewarp(kRig, "sbs") +
              " ! fakesink name=sink sync=true qos=false processing-deadline=" + std::to_string(interval));
    ASSERT_NE(pipeline, nullptr);
    Arrivals arrivals;
    arrivals.pipeline = pipeline;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, TakeArrival, &arrivals, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);

    const PipelineRun run = Play(pipeline, 60 * GST_SECOND);
    gst_object_unref(pipeline);
    ExpectClean(run);
    ASSERT_EQ(arrivals.lateness.size(), static_cast<std::size_t>(frames));
    EXPECT_GE(arrivals.latency, 2 * interval) << "the camera's frame and the processing deadline";
    int late = 0;
    GstClockTimeDiff worst = 0;
    for (const GstClockTimeDiff lateness : arrivals.lateness) {
        late += lateness > 0 ? 1 : 0;
        worst = lateness > worst ? lateness : worst;
    }
    EXPECT_LT(late, frames / 2) << late << " of " << frames
                                << " frames late against the pipeline's latency: the element does not keep up (the "
                                   "latest by "
                                << worst / GST_MSECOND << " ms)";
}

// Live changes through background plans: a live 2560x960 camera at 30 fps whose view turns every
// half second (15 frames), the change made between two frames. No frame is lost, every frame is
// wholly the old view or the new one (never a frame with two plans' tables), and each change shows
// within three frames. All in frames, not in time: the camera's picture is still (SMPTE bars at
// 75 %, which unlike the full bars carry no noise), so each output
// is one of two pictures, the tool's for each turn.
struct TurnEveryHalfSecond {
    GstElement* dewarp = nullptr;
    std::string views[2];     // the tool's output for yaw 0 and yaw 10
    std::vector<int> shown;   // per frame: 0 or 1, the view it is; -1 neither
    std::vector<int> changedAfter;  // the frames after which the turn changed
    int wanted = 0;
};

GstPadProbeReturn CheckTurn(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* run = static_cast<TurnEveryHalfSecond*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    int view = -1;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        for (int v = 0; v < 2; ++v) {
            if (map.size == run->views[v].size() && std::memcmp(map.data, run->views[v].data(), map.size) == 0) {
                view = v;
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    run->shown.push_back(view);
    if (run->shown.size() % 15 == 0) {
        run->wanted = 1 - run->wanted;
        run->changedAfter.push_back(static_cast<int>(run->shown.size()) - 1);
        g_object_set(run->dewarp, "yaw", run->wanted == 1 ? 10.0 : 0.0, nullptr);
    }
    return GST_PAD_PROBE_OK;
}

TEST(Live, TurnChangesEveryHalfSecondLoseNoFrameAndShowWithinThreeFrames) {
    constexpr int width = 2560;
    constexpr int height = 960;
    constexpr int frames = 150;  // 5 s, 9 changes
    const std::string picture = kWork + "/live-picture.nv21";
    ExpectClean(PlayDescription("videotestsrc pattern=smpte75 num-buffers=1 ! "
                                "video/x-raw,format=NV21,width=2560,height=960,framerate=30/1 ! filesink location=" +
                                picture));
    const std::string still = ReadFile(picture);
    ASSERT_EQ(still.size(), static_cast<std::size_t>(width) * height * 3 / 2);
    TurnEveryHalfSecond run;
    run.views[0] = ToolDewarp(kRig, still, width, height, "sbs");
    run.views[1] = ToolDewarp(kRig, still, width, height, "sbs", "edge", "--rotate 10,0,0");
    ASSERT_NE(run.views[0], run.views[1]);

    GstElement* pipeline =
        Parse("videotestsrc is-live=true pattern=smpte75 num-buffers=" + std::to_string(frames) +
              " ! video/x-raw,format=NV21,width=2560,height=960,framerate=30/1 ! " + Dewarp(kRig, "sbs") +
              " ! fakesink name=sink sync=true qos=false");
    ASSERT_NE(pipeline, nullptr);
    run.dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CheckTurn, &run, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    SetUpCounter offThePath("a new plan while playing");
    const PipelineRun played = Play(pipeline, 60 * GST_SECOND);
    // Each change was built off the streaming thread (the last one may meet the end of the stream).
    EXPECT_GE(offThePath.SetUps(), frames / 15 - 1);
    gst_object_unref(run.dewarp);
    gst_object_unref(pipeline);
    ExpectClean(played);

    ASSERT_EQ(run.shown.size(), static_cast<std::size_t>(frames)) << "frames lost";
    ASSERT_EQ(run.changedAfter.size(), static_cast<std::size_t>(frames / 15));
    for (int f = 0; f < frames; ++f) {
        ASSERT_NE(run.shown[f], -1) << "frame " << f << " is neither view: two plans in one frame";
        if (f <= run.changedAfter[0]) {
            EXPECT_EQ(run.shown[f], 0) << "frame " << f << " before the first change";
        }
    }
    for (std::size_t i = 0; i < run.changedAfter.size(); ++i) {
        const int after = run.changedAfter[i];
        const int end = i + 1 < run.changedAfter.size() ? run.changedAfter[i + 1] : frames - 1;
        const int turned = static_cast<int>((i + 1) % 2);
        bool shown = false;
        for (int f = after + 1; f <= end; ++f) {
            if (run.shown[f] == turned) {
                shown = true;
                continue;
            }
            EXPECT_FALSE(shown) << "frame " << f << " went back to the old view";
            EXPECT_LT(f - after, kFramesToShowAChange) << "the change after frame " << after << " had not shown by "
                                                       << "frame " << f;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gst_init(nullptr, nullptr);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
