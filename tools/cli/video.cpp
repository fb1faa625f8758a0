// The video source and sink behind the tool's seam, with FFmpeg's libraries; see video.h.
#include "video.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "progress.h"
#include "video_sink.h"
#include "video_source.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace nuvrel::tool {

namespace {

// FFmpeg's log lines, whole, on a line of their own: never glued onto the progress line. Lines
// come in pieces from several threads; each thread gathers its own.
void LogLine(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) {
        return;
    }
    thread_local int printPrefix = 1;
    thread_local std::string pending;
    char piece[1024];
    av_log_format_line2(object, level, format, arguments, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (!pending.empty() && pending.back() == '\n') {
        pending.pop_back();
        WriteAboveProgress(pending);
        pending.clear();
    }
}

}  // namespace

bool VideoSupportBuiltIn() {
    return true;
}

void ShowVideoLibraryLog(bool shown) {
    // The libraries' own errors always show (a damaged packet, say); their notes only on request.
    av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_ERROR);
    av_log_set_callback(LogLine);
}

OutputKind ClassifyOutput(const std::string& name, const std::string& formatName, std::string* error) {
    if (name == "-" && formatName.empty()) {
        return OutputKind::kRaw;
    }
    const AVOutputFormat* format =
        av_guess_format(formatName.empty() ? nullptr : formatName.c_str(), name.c_str(), nullptr);
    if (!formatName.empty() && (format == nullptr || std::strcmp(format->name, formatName.c_str()) != 0)) {
        *error = "--format '" + formatName + "' is not a container FFmpeg writes ('ffmpeg -muxers' lists them: mp4, "
                 "matroska, webm, mpegts, mov ...)";
        return OutputKind::kRefused;
    }
    if (format == nullptr || std::strcmp(format->name, "rawvideo") == 0) {
        return OutputKind::kRaw;
    }
    // Muxers of pictures (one file a frame) and of audio alone: a media name the tool cannot
    // write a video to, refused rather than filled with raw frames. An audio muxer whose video is
    // PNG (mp3, flac) takes a picture only as cover art.
    const bool pictures = (format->flags & AVFMT_NOFILE) != 0 || std::strcmp(format->name, "image2") == 0 ||
                          std::strcmp(format->name, "apng") == 0 || std::strcmp(format->name, "gif") == 0 ||
                          format->video_codec == AV_CODEC_ID_PNG;
    if (format->video_codec == AV_CODEC_ID_NONE || pictures) {
        *error = name + " is a " + format->long_name + " name: the tool writes videos (.mp4, .mkv, .mov, .webm, "
                 ".ts, .avi ...) or raw NV21 frames (a name without a media extension, or '-')";
        return OutputKind::kRefused;
    }
    return OutputKind::kVideo;
}

bool CheckVideoOutput(const std::string& path, const VideoOptions& options, std::string* error) {
    const AVOutputFormat* format =
        av_guess_format(options.format.empty() ? nullptr : options.format.c_str(), path.c_str(), nullptr);
    const AVCodec* codec = format != nullptr ? ChooseVideoEncoder(*format, options, error) : nullptr;
    return codec != nullptr && CrfFits(*codec, options, error);
}

bool IsVideoInput(const std::string& name) {
    struct stat file;
    if (IsPipeName(name) || ::stat(name.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        // Standard input is raw frames; a pipe or a device is not read twice, so its name says.
        return !IsPipeName(name) && IsVideoInputName(name);
    }
    AVIOContext* io = nullptr;
    if (avio_open(&io, name.c_str(), AVIO_FLAG_READ) < 0) {
        return IsVideoInputName(name);
    }
    const AVInputFormat* format = nullptr;
    // A raw frames name (.yuv) would make FFmpeg's raw video demuxer claim any bytes: such a file is
    // a video only by its content (a camera's .bin that holds an MP4).
    const bool rawName = IsRawFramesName(name);
    const int score = av_probe_input_buffer2(io, &format, rawName ? nullptr : name.c_str(), nullptr, 0, 0);
    avio_closep(&io);
    return score > 0 && format != nullptr && (score > AVPROBE_SCORE_RETRY || (!rawName && IsVideoInputName(name)));
}

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, const VideoInputOptions& options,
                                             std::string* error) {
    auto source = std::make_unique<VideoSource>();
    if (!source->Open(path, options, error)) {
        return nullptr;
    }
    return source;
}

bool IsFullRange(const FrameSource& source) {
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    return video != nullptr && video->Facts().range == AVCOL_RANGE_JPEG;
}

ChromaSiting SourceChromaSiting(const FrameSource& source) {
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    if (video != nullptr) {
        switch (video->Facts().chromaLocation) {
            case AVCHROMA_LOC_CENTER: return ChromaSiting::kCenter;
            case AVCHROMA_LOC_TOPLEFT: return ChromaSiting::kTopLeft;
            default: break;
        }
    }
    return ChromaSiting::kLeft;
}

int SourceBitDepth(const FrameSource& source) {
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    return video != nullptr ? video->InputBitDepth() : 8;
}

std::string SourceHdrTransfer(const FrameSource& source) {
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    if (video == nullptr) {
        return "";
    }
    const AVColorTransferCharacteristic transfer = video->Facts().transfer;
    if (transfer != AVCOL_TRC_SMPTE2084 && transfer != AVCOL_TRC_ARIB_STD_B67) {
        return "";
    }
    const char* name = av_color_transfer_name(transfer);
    return name != nullptr ? name : "HDR";
}

void PrepareVideoFrames(FrameSource& source, bool tenBit) {
    auto* video = dynamic_cast<VideoSource*>(&source);
    if (video == nullptr) {
        return;
    }
    if (tenBit) {
        video->SetSixteenBit();
    }
    video->SayHowFramesAreRead();
}

bool SourceTimeBase(const FrameSource& source, int* numerator, int* denominator) {
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    if (video == nullptr) {
        return false;
    }
    *numerator = video->Facts().timeBase.num;
    *denominator = video->Facts().timeBase.den;
    return true;
}

void LeaveOutCarriedStreams(FrameSource& source) {
    auto* video = dynamic_cast<VideoSource*>(&source);
    if (video == nullptr) {
        return;
    }
    for (unsigned i = 0; i < video->StreamsAtOpen(); ++i) {
        video->LeaveOut(static_cast<int>(i));  // the video stream itself stays
    }
}

std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, FrameSource& source, const VideoOptions& options,
                                         std::string* error) {
    // The tool pairs a video output with a video input only.
    auto* video = dynamic_cast<VideoSource*>(&source);
    if (video == nullptr) {
        *error = "a video output needs a video input; to encode raw frames, pipe them to ffmpeg (see the example)";
        return nullptr;
    }
    auto sink = std::make_unique<VideoSink>();
    if (!sink->Open(path, *video, options, error)) {
        return nullptr;
    }
    return sink;
}

}  // namespace nuvrel::tool
