// FFmpeg's objects as owning handles, its error codes as text, and a scope in which its log is
// quiet.
//
// Each handle frees its object with the library's own free function, so that no error path of
// the video source or sink leaks one.
#ifndef NUVREL_TOOL_AV_HANDLES_H
#define NUVREL_TOOL_AV_HANDLES_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace nuvrel::tool {

// Within its scope FFmpeg logs nothing below fatal errors, unless its notes were asked for
// (--verbose sets the level to AV_LOG_INFO); the level before is restored at the end. For steps
// whose failure the tool reports in its own words.
class QuietLibraryLog {
public:
    QuietLibraryLog() : level_(av_log_get_level()) {
        if (level_ < AV_LOG_INFO) {
            av_log_set_level(AV_LOG_FATAL);
        }
    }
    ~QuietLibraryLog() { av_log_set_level(level_); }
    QuietLibraryLog(const QuietLibraryLog&) = delete;
    QuietLibraryLog& operator=(const QuietLibraryLog&) = delete;

private:
    int level_;
};

struct InputContextFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputContextFree {
    // The output's file is closed by the sink itself (its close can fail and must be checked).
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputContextFree>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextFree>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// av_err2str's text. (av_err2str itself is a C99 compound literal, which C++ does not have.)
inline std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A new output stream that carries what an opened encoder makes, in `timeBase`; nullptr with
// *error ("cannot describe the WHAT: reason").
inline AVStream* NewEncodedStream(AVFormatContext* output, const AVCodecContext& encoder, AVRational timeBase,
                                  const char* what, std::string* error) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    const int result = avcodec_parameters_from_context(stream->codecpar, &encoder);
    if (result < 0) {
        *error = std::string("cannot describe the ") + what + ": " + AvErrorText(result);
        return nullptr;
    }
    stream->time_base = timeBase;
    return stream;
}

// FFmpeg's encoding step: one frame into an encoder (nullptr: the flush) and each packet it then
// has ready handed to `take` (a callable bool(AVPacket*), which owns the packet's data from then
// on). Returns 0, the encoder's error code, or kPacketRefused when `take` returned false.
inline constexpr int kPacketRefused = 1;
template <typename Take>
int EncodeAndTake(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet, Take take) {
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0 && !(result == AVERROR_EOF && frame == nullptr)) {
        return result;
    }
    for (;;) {
        result = avcodec_receive_packet(encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return 0;
        }
        if (result < 0) {
            return result;
        }
        if (!take(packet)) {
            return kPacketRefused;
        }
    }
}

// A time in seconds, "12.34 s", for messages.
inline std::string SecondsText(std::int64_t timestamp, AVRational timeBase) {
    if (timestamp == AV_NOPTS_VALUE) {
        return "an unknown time";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(timestamp) * av_q2d(timeBase));
    return text;
}

}  // namespace nuvrel::tool

#endif
