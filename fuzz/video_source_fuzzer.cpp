// Fuzz target: the tool's video glue on arbitrary container bytes.
//
// The input is a media file. It is read through a custom AVIOContext over the bytes (no file) by
// the tool's video source, which probes it, opens its first video stream and queues the other
// streams' packets; the frames go through the read / dewarp / write pipeline (the stereo layer's
// dewarper with the sample rig, on three threads) into the tool's video sink, which routes the
// carried packets to its output streams (copied, transcoded or left out), encodes the video and
// muxes it into a scratch file that lives for one input only. The container of that file is
// chosen by the input's length (Matroska or MP4), so that both routings, copying and
// transcoding, are reached. Frames are limited to 16384 pixels so that every input stays fast.
//
// What is checked is what AddressSanitizer and UBSan see: no access outside any buffer whatever
// the container says (streams that appear mid-file, formats that change mid-stream, timestamps
// that jump), and no leak. A refusal (no video, a size that is no stereo frame, a damaged file)
// is a valid outcome.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_pipeline.h"
#include "stereo/stereo_dewarper.h"
#include "video_sink.h"
#include "video_source.h"

namespace {

constexpr long long kMostPixels = 16384;
constexpr int kIoBufferBytes = 4096;

// The bytes as a read-only, seekable file.
struct Bytes {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t position = 0;
};

int ReadBytes(void* opaque, std::uint8_t* buffer, int wanted) {
    auto* bytes = static_cast<Bytes*>(opaque);
    const std::int64_t left = bytes->size - bytes->position;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const int count = static_cast<int>(left < wanted ? left : wanted);
    std::memcpy(buffer, bytes->data + bytes->position, count);
    bytes->position += count;
    return count;
}

std::int64_t SeekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* bytes = static_cast<Bytes*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return bytes->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += bytes->position;
            break;
        case SEEK_END:
            offset += bytes->size;
            break;
        default:
            return -1;
    }
    if (offset < 0 || offset > bytes->size) {
        return -1;
    }
    bytes->position = offset;
    return offset;
}

struct IoFree {
    void operator()(AVIOContext* io) const {
        if (io != nullptr) {
            av_freep(&io->buffer);
        }
        avio_context_free(&io);
    }
};

std::string ScratchDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    static_cast<void>(quiet);

    Bytes bytes{data, static_cast<std::int64_t>(size)};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    std::unique_ptr<AVIOContext, IoFree> io(
        avio_alloc_context(buffer, kIoBufferBytes, 0, &bytes, ReadBytes, nullptr, SeekBytes));
    if (!io) {
        av_free(buffer);
        return 0;
    }
    AVFormatContext* input = avformat_alloc_context();
    if (input == nullptr) {
        return 0;
    }
    input->pb = io.get();

    nuvrel::tool::VideoInputOptions inputOptions;
    inputOptions.maxPixels = kMostPixels;
    nuvrel::tool::VideoSource source;
    std::string error;
    if (!source.Open("fuzz-input", inputOptions, &error, input)) {
        return 0;
    }

    nuvrel::stereo::StereoDewarper dewarper;
    nuvrel::stereo::SetUpError setUpError;
    const nuvrel::tool::StereoGeometry& geometry = source.Geometry();
    nuvrel::stereo::DewarpOptions dewarpOptions;
    dewarpOptions.outside = nuvrel::stereo::Outside::kBlack;
    if (!dewarper.SetUp(NUVREL_FUZZ_SAMPLE_RIG, geometry.frameWidth, geometry.frameHeight, dewarpOptions,
                        &setUpError)) {
        return 0;
    }

    nuvrel::tool::VideoOptions outputOptions;
    outputOptions.codec = "mpeg4";  // fast, and held by both containers
    outputOptions.codecGiven = true;
    const std::string path = ScratchDirectory() + "/nuvrel-video-fuzz-" + std::to_string(::getpid()) +
                             (size % 2 == 0 ? ".mkv" : ".mp4");
    {
        nuvrel::tool::VideoSink sink;
        if (sink.Open(path, source, outputOptions, &error)) {
            nuvrel::tool::PipelineOptions options;
            options.frameLimit = 12;
            nuvrel::tool::RunPipeline(
                source,
                [&](const std::uint8_t* frame, const nuvrel::tool::FrameTime&, std::uint8_t* left, std::uint8_t* right,
                    std::string*) {
                    dewarper.DewarpEyes(geometry.InputView(frame), left, right);
                    return true;
                },
                sink, options);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
