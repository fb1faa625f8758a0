// The video sink's choices, in-process and table by table: the encoder for a container and the
// --codec given, and the frames each encoder is given. Encoders this FFmpeg lacks are passed over.
#include <gtest/gtest.h>

#include <string>

#include "video_sink.h"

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

}  // namespace
}  // namespace nuvrel::tool
