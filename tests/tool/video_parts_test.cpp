// The video sink's and source's choices, in-process and table by table: the encoder for a
// container and the --codec given, the frames each encoder is given, which decoded frames count
// as concealed damage, times read as FFmpeg reads them, and the edits of a finished file's index.
// Encoders this FFmpeg lacks are passed over.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "video_boxes.h"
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

// A small QuickTime file as a muxer writes it without +faststart: ftyp, mdat, then moov with one
// track (ID 1) whose sample entry is 'avc1' and whose stco points into mdat.
std::vector<std::uint8_t> Word(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> joined;
    for (const auto& part : parts) {
        for (std::uint8_t byte : part) {
            joined.push_back(byte);
        }
    }
    return joined;
}

std::vector<std::uint8_t> Box(const char (&type)[5], const std::vector<std::uint8_t>& body) {
    return Join({Word(static_cast<std::uint32_t>(8 + body.size())), Word(FourCC(type)), body});
}

std::vector<std::uint8_t> SmallMovie(std::uint32_t chunkOffset) {
    const std::vector<std::uint8_t> tkhd = Box("tkhd", Join({Word(0), Word(0), Word(0), Word(1), Word(0)}));
    const std::vector<std::uint8_t> entry = Box("avc1", std::vector<std::uint8_t>(78, 0));
    const std::vector<std::uint8_t> stsd = Box("stsd", Join({Word(0), Word(1), entry}));
    const std::vector<std::uint8_t> stco = Box("stco", Join({Word(0), Word(1), Word(chunkOffset)}));
    const std::vector<std::uint8_t> trak =
        Box("trak", Join({tkhd, Box("mdia", Box("minf", Box("stbl", Join({stsd, stco}))))}));
    return Join({Box("ftyp", Join({Word(FourCC("qt  ")), Word(0)})), Box("mdat", {'F', 'R', 'A', 'M', 'E'}),
                 Box("moov", trak)});
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::size_t Find(const std::vector<std::uint8_t>& bytes, const char (&type)[5]) {
    const std::string text(bytes.begin(), bytes.end());
    return text.find(type);
}

// The boxes go into the entry and every box above it grows; the index moves to the front and the
// chunk offset moves with the media data, so it still points at the same bytes. Where the offset
// would not fit its 32 bits, the index stays at the end and the offset as it was.
TEST(VideoBoxesTest, AppendsToTheSampleEntryAndMovesTheIndexToTheFront) {
    const std::string path = ::testing::TempDir() + "video_boxes_test.mov";
    const std::vector<std::uint8_t> boxes = StereoVideoBox(false);
    struct Case {
        std::uint32_t chunkOffset;
        bool toFront;
    };
    const std::vector<std::uint8_t> plain = SmallMovie(0);
    const std::uint32_t mdatBody = static_cast<std::uint32_t>(Find(plain, "mdat") + 4);
    for (const Case& c : {Case{mdatBody, true}, Case{0xFFFFFFF0u, false}}) {
        const std::vector<std::uint8_t> before = SmallMovie(c.chunkOffset);
        WriteFile(path, before);
        std::string error;
        ASSERT_TRUE(AppendToSampleEntry(path, 1, boxes, &error)) << error;
        const std::vector<std::uint8_t> after = ReadFile(path);
        ASSERT_EQ(after.size(), before.size() + boxes.size());
        const std::size_t moov = Find(after, "moov");
        const std::size_t mdat = Find(after, "mdat");
        EXPECT_EQ(moov < mdat, c.toFront) << c.chunkOffset;
        // The new boxes right after the 78 bytes of the entry's own fields.
        const std::size_t entry = Find(after, "avc1");
        ASSERT_NE(entry, std::string::npos);
        const auto appended = after.begin() + static_cast<std::ptrdiff_t>(entry + 4 + 78);
        EXPECT_TRUE(std::equal(boxes.begin(), boxes.end(), appended));
        const std::size_t stco = Find(after, "stco");
        const std::uint32_t offset = static_cast<std::uint32_t>(after[stco + 12]) << 24 | after[stco + 13] << 16 |
                                     after[stco + 14] << 8 | after[stco + 15];
        if (c.toFront) {
            EXPECT_EQ(offset, mdat + 4);  // still the body of mdat
            EXPECT_EQ(after[offset], 'F');
        } else {
            EXPECT_EQ(offset, c.chunkOffset);
        }
    }
    // A renamed entry keeps its size; a track that is not there is an error.
    WriteFile(path, SmallMovie(mdatBody));
    std::string error;
    ASSERT_TRUE(RenameSampleEntries(path, {1}, FourCC("avc1"), FourCC("hvc1"), &error)) << error;
    const std::vector<std::uint8_t> renamed = ReadFile(path);
    EXPECT_EQ(renamed.size(), SmallMovie(mdatBody).size());
    EXPECT_NE(Find(renamed, "hvc1"), std::string::npos);
    EXPECT_FALSE(RenameSampleEntries(path, {2}, FourCC("hvc1"), FourCC("avc1"), &error));
    EXPECT_FALSE(AppendToSampleEntry(path, 2, boxes, &error));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace nuvrel::tool
