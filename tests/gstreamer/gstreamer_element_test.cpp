// The nuvreldewarp element in real pipelines, loaded from the build tree through GST_PLUGIN_PATH:
//   - gst-inspect-1.0 shows the element, its caps and its properties, and gst-launch-1.0 runs it;
//   - raw NV21 frames from filesrc/rawvideoparse come out byte for byte as `nuvrel dewarp` writes
//     them, in both layouts, from packed and from padded input planes (one shared stride, or a
//     stride per plane), and into padded output planes;
//   - outside=black gives the tool's --outside black, byte for byte;
//   - timestamps, durations and untagged metadata pass through;
//   - a rejected calibration, a missing one, a size that is not a stereo geometry and a second
//     element in the process each post their error, and the pipeline goes back to NULL cleanly;
//   - set-up runs once per negotiated size, again when the size changes, never per frame;
//   - a live 2560x960 source at 30 fps into a synchronised sink loses no frame in 10 s.
// The library reaches this process only through the plugin, as in any GStreamer application.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_files.h"

namespace {

const std::string kTool = NUVREL_TOOL_BINARY;
const std::string kRig = NUVREL_SAMPLE_RIG;
const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
const std::string kRejected = std::string(NUVREL_TEST_DATA_DIR) + "/bad_two_empty_lines.txt";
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
std::string ToolDewarp(const std::string& calibration, const std::string& frames, int width, int height,
                       const std::string& layout, const std::string& outside = "edge") {
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" + layout + "-" + outside;
    const std::string input = kWork + "/tool-in-" + name + ".nv21";
    const std::string output = kWork + "/tool-out-" + name + ".nv21";
    WriteFile(input, frames);
    std::remove(output.c_str());
    int status = 0;
    RunCommand(kTool + " dewarp --calib " + calibration + " --size " + std::to_string(width) + "x" +
                   std::to_string(height) + " --layout " + layout + " --outside " + outside + " " + input + " " +
                   output + " 2>/dev/null",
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
};

struct PipelineRun {
    bool started = false;  // the change to PLAYING did not fail
    bool eos = false;
    std::vector<BusError> errors;
    int qosFromElement = 0;  // QoS messages (dropped frames) posted by the dewarp element
    bool stoppedCleanly = false;
};

void TakeError(GstMessage* message, std::vector<BusError>* errors) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    errors->push_back(BusError{GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message, debug ? debug : ""});
    g_clear_error(&error);
    g_free(debug);
}

// Plays a pipeline to its end (or its first error) and brings it back to NULL.
PipelineRun Play(GstElement* pipeline, GstClockTime timeout = 20 * GST_SECOND) {
    PipelineRun run;
    GstBus* bus = gst_element_get_bus(pipeline);
    run.started = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_QOS);
    while (GstMessage* message = gst_bus_timed_pop_filtered(bus, run.started ? timeout : 0, types)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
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
    // Errors posted while the state change failed, or on the way down.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        TakeError(message, &run.errors);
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
};

GstFlowReturn CollectSample(GstAppSink* sink, gpointer data) {
    auto* collected = static_cast<Collected*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        const int width = GST_VIDEO_FRAME_WIDTH(&frame);
        const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
        bool padded = false;
        for (int plane = 0; plane < 2; ++plane) {
            const int rows = plane == 0 ? height : height / 2;
            const auto* data8 = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            padded = padded || stride != width;
            for (int row = 0; row < rows; ++row) {
                collected->bytes.append(data8 + static_cast<std::size_t>(row) * stride, width);
            }
        }
        collected->paddedFrames += padded ? 1 : 0;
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

std::string Dewarp(const std::string& calibration, const std::string& layout, const std::string& outside = "edge") {
    return "nuvreldewarp name=dewarp calibration=" + calibration + " layout=" + layout + " outside=" + outside;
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
         {"Long-name                Stereo fisheye dewarp", "Filter/Effect/Video", "libgstnuvrel.so", "SINK template",
          "SRC template", "format: NV21", "width: [ 4, 2147483647 ]", "calibration", "layout", "(0): sbs", "(1): tb",
          "outside", "(0): edge", "(1): black", "left-camera", "right-camera", "qos"}) {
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
    const std::string text = RunCommand(ToolPreload() + "gst-launch-1.0 -q videotestsrc num-buffers=3 ! "
                                            "video/x-raw,format=NV21,width=256,height=128 ! nuvreldewarp calibration=" +
                                            kRig + " layout=tb ! filesink location=" + output + " 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(ReadFile(output).size(), static_cast<std::size_t>(kWidth) * kHeight * 3 / 2 * 3);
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

void RecordCamera(GObject* element, GParamSpec*, gpointer records) {
    gchar* record = nullptr;
    g_object_get(element, "left-camera", &record, nullptr);
    if (record != nullptr && record[0] != '\0') {
        static_cast<std::vector<std::string>*>(records)->push_back(record);
    }
    g_free(record);
}

void PushFrames(GstElement* source, const std::string& frames, int width, int height, int* frameNumber) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV21", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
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
    ASSERT_EQ(setUps.size(), 2u) << "one set-up per size, none per frame";
    EXPECT_TRUE(g_str_has_prefix(setUps[0].c_str(), "eye 128x128,")) << setUps[0];
    EXPECT_TRUE(g_str_has_prefix(setUps[1].c_str(), "eye 64x64,")) << setUps[1];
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
    for (int i = 0; i < 500 && collected.pts.size() < static_cast<std::size_t>(kFrames); ++i) {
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

void ExpectOneErrorFromElement(const PipelineRun& run, const std::string& part) {
    EXPECT_FALSE(run.eos);
    ASSERT_FALSE(run.errors.empty()) << "no error posted";
    EXPECT_EQ(run.errors[0].source, "dewarp");
    EXPECT_TRUE(Contains(run.errors[0].message, part)) << run.errors[0].message;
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
    ::testing::Values(RejectedCase{"at_a_line", kRejected, "bad_two_empty_lines.txt:12: "},
                      RejectedCase{"not_there", kWork + "/no-such-rig.txt", "no-such-rig.txt: "}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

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

TEST(Errors, SecondElementInTheProcessIsRefusedAndTheFirstCarriesOn) {
    const std::string source = "videotestsrc num-buffers=20 ! video/x-raw,format=NV21,width=256,height=128";
    GstElement* first = Parse(source + " ! " + Dewarp(kRig, "sbs") + " ! fakesink name=sink");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(gst_element_set_state(first, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(first, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

    GstElement* second = Parse(source + " ! nuvreldewarp name=dewarp calibration=" + kRig + " ! fakesink");
    ASSERT_NE(second, nullptr);
    const PipelineRun refused = Play(second);
    EXPECT_FALSE(refused.started);
    ExpectOneErrorFromElement(refused, "Another nuvreldewarp element already uses libnuvrel in this process");
    ASSERT_FALSE(refused.errors.empty());
    const std::string holder = "/GstPipeline:" + std::string(GST_OBJECT_NAME(first)) + "/GstNuvrelDewarp:dewarp holds";
    EXPECT_TRUE(Contains(refused.errors[0].debug, holder)) << refused.errors[0].debug;

    // The first element's frames are untouched by the refusal.
    ExpectClean(Play(first));
    gst_object_unref(first);

    // With the first back in NULL, the second may have the library.
    ExpectClean(Play(second));
    gst_object_unref(second);
}

// ---- live ----

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer count) {
    ++*static_cast<int*>(count);
    return GST_PAD_PROBE_OK;
}

TEST(Live, FullSizeAtThirtyFramesASecondDropsNothing) {
    if (NUVREL_SANITIZED) {
        GTEST_SKIP() << "a sanitizer build's frame times say nothing about the element's";
    }
    constexpr int frames = 300;  // 10 s
    GstElement* pipeline =
        Parse("videotestsrc is-live=true num-buffers=" + std::to_string(frames) +
              " ! video/x-raw,format=NV21,width=2560,height=960,framerate=30/1 ! " + Dewarp(kRig, "sbs") +
              " ! fakesink name=sink sync=true qos=true");
    ASSERT_NE(pipeline, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    int arrived = 0;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &arrived, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    GstElement* dewarp = gst_bin_get_by_name(GST_BIN(pipeline), "dewarp");
    gboolean qos = FALSE;
    g_object_get(dewarp, "qos", &qos, nullptr);
    gst_object_unref(dewarp);
    EXPECT_TRUE(qos) << "the element honours QoS events";

    const PipelineRun run = Play(pipeline, 30 * GST_SECOND);
    gst_object_unref(pipeline);
    ExpectClean(run);
    EXPECT_EQ(arrived, frames);
    EXPECT_EQ(run.qosFromElement, 0) << "the element dropped late frames";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gst_init(nullptr, nullptr);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
