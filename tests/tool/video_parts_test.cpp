// The video sink's and source's choices, in-process and table by table: the encoder for a
// container and the --codec given, the frames each encoder is given, which decoded frames count
// as concealed damage, and times read as FFmpeg reads them. Encoders this FFmpeg lacks are
// passed over.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "video_sink.h"
#include "video_source.h"

namespace nuvrel::tool {
namespace {

TEST(VideoEncoderTest, ChoosesByEncoderNameCodecNameOrContainer) {
    struct Case {
        const char* container;  // the muxer's short name
        const char* codec;      // --codec, or "" for none
        const char* encoder;    // the choice, or "" for a refusal
    };
    const Case cases[] = {
        {"mp4", "", "libx264"},        {"matroska", "", "libx264"},   {"webm", "", "libvpx-vp9"},
        {"mp4", "h264", "libx264"},    {"mp4", "hevc", "libx265"},    {"mp4", "h265", "libx265"},
        {"mp4", "libx265", "libx265"}, {"matroska", "ffv1", "ffv1"},  {"webm", "libx264", ""},
        {"mp4", "nonesuch", ""},       {"mp4", "aac", ""},
    };
    for (const Case& c : cases) {
        if (c.encoder[0] != '\0' && avcodec_find_encoder_by_name(c.encoder) == nullptr) {
            continue;
        }
        const AVOutputFormat* container = av_guess_format(c.container, nullptr, nullptr);
        ASSERT_NE(container, nullptr) << c.container;
        VideoOptions options;
        options.codecGiven = c.codec[0] != '\0';
        options.codec = options.codecGiven ? c.codec : "libx264";
        std::string error;
        const AVCodec* chosen = ChooseVideoEncoder(*container, options, &error);
        const std::string label = std::string(c.container) + " --codec '" + c.codec + "'";
        if (c.encoder[0] == '\0') {
            EXPECT_EQ(chosen, nullptr) << label;
            EXPECT_FALSE(error.empty()) << label;
        } else {
            ASSERT_NE(chosen, nullptr) << label << ": " << error;
            EXPECT_STREQ(chosen->name, c.encoder) << label;
        }
    }
}

TEST(VideoEncoderTest, GivesEachEncoderTheFramesItTakes) {
    struct Case {
        const char* encoder;
        AVPixelFormat frames;
    };
    const Case cases[] = {
        {"libx264", AV_PIX_FMT_NV21},  {"h264_nvenc", AV_PIX_FMT_NV12}, {"h264_qsv", AV_PIX_FMT_NV12},
        {"libx265", AV_PIX_FMT_YUV420P}, {"ffv1", AV_PIX_FMT_YUV420P},  {"mpeg4", AV_PIX_FMT_YUV420P},
        {"mjpeg", AV_PIX_FMT_YUV420P},  {"png", AV_PIX_FMT_NONE},
    };
    for (const Case& c : cases) {
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        if (codec == nullptr) {
            continue;
        }
        EXPECT_EQ(EncoderFrameFormat(*codec), c.frames) << c.encoder;
    }
}

// The decoder marks a frame it patched up in one of two ways, or both; either one counts.
TEST(VideoDamageTest, EitherOfTheDecodersTwoSignalsMarksAFrameConcealed) {
    struct Case {
        int decodeErrorFlags;
        int frameFlags;
        bool concealed;
    };
    const Case cases[] = {
        {0, 0, false},
        {FF_DECODE_ERROR_CONCEALMENT_ACTIVE, 0, true},
        {FF_DECODE_ERROR_INVALID_BITSTREAM, 0, true},
        {0, AV_FRAME_FLAG_CORRUPT, true},
        {FF_DECODE_ERROR_MISSING_REFERENCE, AV_FRAME_FLAG_CORRUPT, true},
        {0, AV_FRAME_FLAG_DISCARD, false},
    };
    Frame frame(av_frame_alloc());
    ASSERT_TRUE(frame);
    for (const Case& c : cases) {
        frame->decode_error_flags = c.decodeErrorFlags;
        frame->flags = c.frameFlags;
        EXPECT_EQ(FrameIsConcealed(*frame), c.concealed)
            << "decode_error_flags " << c.decodeErrorFlags << ", flags " << c.frameFlags;
    }
}

// --ss, -t and --to take FFmpeg's duration syntax; the tool's own reader (built without FFmpeg
// too) reads each text as av_parse_time does, and refuses what it refuses.
TEST(VideoTimeTest, ReadsTimesAsFfmpegDoes) {
    const char* texts[] = {"0",       "90",       "1.5",     "0.040",   "1:30",    "01:02:03", "0:01:30.5",
                           "1500ms",  "250us",    "2s",      "1.25s",   "-3",      "12:34",    "100:00",
                           "",        "abc",      "1:2:3:4", "1:60",    "1.",      ".5",       "1e3",
                           "5x",      "1:30ms",   "100:00:00", "0:00:59.999999"};
    for (const char* text : texts) {
        std::int64_t theirs = 0;
        const bool theyRead = av_parse_time(&theirs, text, 1) == 0;
        long long ours = 0;
        const bool weRead = ParseMediaTime(text, &ours);
        EXPECT_EQ(weRead, theyRead) << "'" << text << "'";
        if (weRead && theyRead) {
            EXPECT_EQ(ours, theirs) << "'" << text << "'";
        }
    }
}

}  // namespace
}  // namespace nuvrel::tool
