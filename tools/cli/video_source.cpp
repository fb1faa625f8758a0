// Decoding the first video stream of a media file into NV21 frames; see video_source.h.
#include "video_source.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "stereo/frame_convert.h"
#include "video.h"

namespace nuvrel::tool {

namespace {

constexpr int kDecoderThreads = 4;

bool IsEightBit420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12 ||
           format == AV_PIX_FMT_NV21;
}

int FirstVideoStream(const AVFormatContext& input) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        const bool coverPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !coverPicture) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Frames the header announces: the stream's count, or its duration (or the file's) at its rate.
long long AnnouncedFrames(const AVFormatContext& input, const AVStream& stream, AVRational rate) {
    if (stream.nb_frames > 0) {
        return stream.nb_frames;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        return 0;
    }
    double seconds = 0.0;
    if (stream.duration > 0) {
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    } else if (input.duration > 0) {
        seconds = static_cast<double>(input.duration) / AV_TIME_BASE;
    }
    return static_cast<long long>(seconds * av_q2d(rate) + 0.5);
}

}  // namespace

bool VideoSource::Open(const std::string& path, std::string* error) {
    facts_.path = path;
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *error = "cannot open " + path + ": " + AvErrorText(result);
        return false;
    }
    input_.reset(opened);
    result = avformat_find_stream_info(input_.get(), nullptr);
    if (result < 0) {
        *error = "cannot read the streams of " + path + ": " + AvErrorText(result);
        return false;
    }
    const int index = FirstVideoStream(*input_);
    if (index < 0) {
        *error = path + " has no video stream";
        return false;
    }
    stream_ = input_->streams[index];
    return OpenDecoder(error);
}

bool VideoSource::OpenDecoder(std::string* error) {
    const AVCodecParameters& parameters = *stream_->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) {
        *error = "no decoder for the " + std::string(avcodec_get_name(parameters.codec_id)) + " video of " +
                 facts_.path;
        return false;
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    decoded_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!decoder_ || !decoded_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    int result = avcodec_parameters_to_context(decoder_.get(), &parameters);
    if (result < 0) {
        *error = "cannot set up the decoder for " + facts_.path + ": " + AvErrorText(result);
        return false;
    }
    decoder_->pkt_timebase = stream_->time_base;
    // A few threads, by frames and slices: enough for the decoder to stay ahead of the encoder at
    // its fastest presets (a 2560x960 H.264 stream decodes at over 400 frames a second on four),
    // while the cores go to the encoder and the dewarp. One per core, as the ffmpeg program has it,
    // measured slower here: more frames in flight, more memory, the same work.
    decoder_->thread_count = kDecoderThreads;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    result = avcodec_open2(decoder_.get(), codec, nullptr);
    if (result < 0) {
        *error = "cannot open the " + std::string(codec->name) + " decoder for " + facts_.path + ": " +
                 AvErrorText(result);
        return false;
    }

    const std::string sizeProblem = StereoSizeProblem(parameters.width, parameters.height);
    if (!sizeProblem.empty()) {
        *error = facts_.path + " is not a stereo frame: " + sizeProblem;
        return false;
    }
    geometry_.frameWidth = parameters.width;
    geometry_.frameHeight = parameters.height;
    geometry_.rowStride = parameters.width;
    geometry_.chromaRow = parameters.height;

    const AVRational rate = av_guess_frame_rate(input_.get(), stream_, nullptr);
    // The count is estimated at the average rate: a variable-rate stream's guessed rate may be
    // its fastest.
    const AVRational averageRate =
        stream_->avg_frame_rate.num > 0 && stream_->avg_frame_rate.den > 0 ? stream_->avg_frame_rate : rate;
    facts_.timeBase = stream_->time_base;
    facts_.frameRate = rate;
    facts_.sampleAspect = av_guess_sample_aspect_ratio(input_.get(), stream_, nullptr);
    facts_.range = parameters.color_range;
    facts_.primaries = parameters.color_primaries;
    facts_.transfer = parameters.color_trc;
    facts_.space = parameters.color_space;
    facts_.chromaLocation = parameters.chroma_location;
    expectedFrames_ = AnnouncedFrames(*input_, *stream_, averageRate);

    if (!IsEightBit420(decoder_->pix_fmt)) {
        const char* name = av_get_pix_fmt_name(decoder_->pix_fmt);
        std::fprintf(stderr,
                     "nuvrel dewarp: %s is %s, not 8-bit 4:2:0: its frames are converted to NV21 with swscale\n",
                     facts_.path.c_str(), name != nullptr ? name : "of an unknown pixel format");
    }
    return true;
}

bool VideoSource::Reads(const std::string& name) const {
    struct stat mine;
    struct stat other;
    return ::stat(facts_.path.c_str(), &mine) == 0 && ::stat(name.c_str(), &other) == 0 && S_ISREG(mine.st_mode) &&
           mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

std::string VideoSource::Where() const {
    return facts_.path + " after frame " + std::to_string(framesRead_) + " (at " +
           SecondsText(lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_, facts_.timeBase) + ")";
}

ReadOutcome VideoSource::Read(std::uint8_t* frame, std::int64_t* timestamp, std::string* error) {
    for (;;) {
        const int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (result == 0) {
            break;
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && flushed_)) {
            return Ended(error);
        }
        if (result != AVERROR(EAGAIN)) {
            *error = "cannot decode " + Where() + ": " + AvErrorText(result);
            return ReadOutcome::kDamaged;
        }
        if (!SendNextPacket(error)) {
            return ReadOutcome::kDamaged;
        }
    }
    std::string problem;
    const bool converted = ToNv21(*decoded_, frame, &problem);
    std::int64_t pts = decoded_->best_effort_timestamp;
    av_frame_unref(decoded_.get());
    if (!converted) {
        *error = "cannot use frame " + std::to_string(framesRead_ + 1) + " of " + facts_.path + ": " + problem;
        return ReadOutcome::kDamaged;
    }
    // The encoder needs rising timestamps; a frame without one, or out of order, follows the last.
    if (pts == AV_NOPTS_VALUE || (lastTimestamp_ != AV_NOPTS_VALUE && pts <= lastTimestamp_)) {
        pts = lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_ + 1;
    }
    lastTimestamp_ = pts;
    *timestamp = pts;
    ++framesRead_;
    return ReadOutcome::kFrame;
}

bool VideoSource::SendNextPacket(std::string* error) {
    for (;;) {
        int result = av_read_frame(input_.get(), packet_.get());
        if (result == AVERROR_EOF) {
            flushed_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            return true;
        }
        if (result < 0) {
            *error = "cannot read " + Where() + ": " + AvErrorText(result);
            return false;
        }
        if (packet_->stream_index != stream_->index) {
            av_packet_unref(packet_.get());
            continue;
        }
        result = avcodec_send_packet(decoder_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (result < 0) {
            *error = "cannot decode " + Where() + ": " + AvErrorText(result);
            return false;
        }
        return true;
    }
}

// The end of the file. A file cut short often just ends, so the frames its header announces are
// the test, with some slack: a duration times a rate is an estimate (2 frames, or 2 %).
ReadOutcome VideoSource::Ended(std::string* error) const {
    const long long slack = expectedFrames_ / 50 > 2 ? expectedFrames_ / 50 : 2;
    if (expectedFrames_ > 0 && framesRead_ + slack < expectedFrames_) {
        *error = facts_.path + " ends after frame " + std::to_string(framesRead_) + " (at " +
                 SecondsText(lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_, facts_.timeBase) + ") of the " +
                 std::to_string(expectedFrames_) + " its header announces: it is cut short";
        return ReadOutcome::kDamaged;
    }
    return ReadOutcome::kEnd;
}

bool VideoSource::ToNv21(const AVFrame& decoded, std::uint8_t* frame, std::string* problem) {
    const int width = geometry_.frameWidth;
    const int height = geometry_.frameHeight;
    if (decoded.width != width || decoded.height != height) {
        *problem = "its size changes to " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height);
        return false;
    }
    std::uint8_t* luma = frame;
    std::uint8_t* chroma = frame + static_cast<std::size_t>(width) * height;
    stereo::FrameView decodedView;
    decodedView.format = decoded.format == AV_PIX_FMT_NV21   ? stereo::PixelFormat::kNV21
                         : decoded.format == AV_PIX_FMT_NV12 ? stereo::PixelFormat::kNV12
                                                             : stereo::PixelFormat::kI420;
    switch (decoded.format) {
        case AV_PIX_FMT_NV21:
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            for (int p = 0; p < stereo::PlaneCount(decodedView.format); ++p) {
                decodedView.plane[p] = decoded.data[p];
                decodedView.stride[p] = decoded.linesize[p];
            }
            stereo::PackFrame(decodedView, width, height, frame);
            return true;
        default:
            break;
    }
    if (!scaler_) {
        scaler_.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(decoded.format), width, height,
                                     AV_PIX_FMT_NV21, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_) {
            *problem = "swscale cannot convert it to NV21";
            return false;
        }
    }
    std::uint8_t* planes[4] = {luma, chroma, nullptr, nullptr};
    const int strides[4] = {width, width, 0, 0};
    sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, height, planes, strides);
    return true;
}

}  // namespace nuvrel::tool
