// Encoding and muxing the dewarped frames; see video_sink.h.
#include "video_sink.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "stereo/frame_convert.h"

namespace nuvrel::tool {

namespace {

// The spherical bounds of a 180 x 180 degree view: the picture is the middle half of a full
// 360 x 180 degree equirectangular panorama, so a quarter of the panorama's width is cropped on
// each side and nothing at the top and bottom. Bounds are 0.32 fixed point shares of the full
// panorama: 0x40000000 is 0.25.
constexpr std::uint32_t kQuarterOfTheWidth = 0x40000000u;

bool EncoderTakes(const AVCodec& codec, AVPixelFormat format) {
    for (const AVPixelFormat* it = codec.pix_fmts; it != nullptr && *it != AV_PIX_FMT_NONE; ++it) {
        if (*it == format) {
            return true;
        }
    }
    return false;
}

// NV21 goes to the encoder as it is when it takes it (libx264 does); otherwise as yuv420p, the same
// samples with the chroma planes apart. AV_PIX_FMT_NONE when it takes neither.
AVPixelFormat FramePixelFormat(const AVCodec& codec) {
    for (AVPixelFormat candidate : {AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        if (EncoderTakes(codec, candidate)) {
            return candidate;
        }
    }
    return AV_PIX_FMT_NONE;
}

// "out.mp4" -> "out.mp4.1234.part", in the same directory so that the rename stays on one file
// system. The extension that picks the muxer is the final name's, not this one's.
std::string TemporaryName(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".part";
}

}  // namespace

VideoSink::~VideoSink() {
    if (finished_) {
        return;
    }
    if (fileOpen_) {
        avio_closep(&output_->pb);
    }
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
    }
}

std::string VideoSink::Failure(const std::string& what, int code) const {
    return what + " " + path_ + ": " + AvErrorText(code);
}

bool VideoSink::Open(const std::string& path, const VideoSource& source, const VideoOptions& options,
                     std::string* error) {
    path_ = path;
    options_ = options;
    geometry_ = source.Geometry();
    facts_ = source.Facts();
    return CreateMuxer(error) && OpenEncoder(error) && AddVideoStream(error) && AddVrMetadata(error) &&
           AddAudioStreams(error) && WriteHeader(error);
}

bool VideoSink::CreateMuxer(std::string* error) {
    AVFormatContext* created = nullptr;
    const int result = avformat_alloc_output_context2(&created, nullptr, nullptr, path_.c_str());
    if (result < 0) {
        *error = Failure("cannot choose a container for", result);
        return false;
    }
    output_.reset(created);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool VideoSink::OpenEncoder(std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options_.codec.c_str());
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
        *error = "there is no video encoder '" + options_.codec + "' in this FFmpeg ('ffmpeg -encoders' lists them)";
        return false;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
        *error = "out of memory";
        return false;
    }
    const AVPixelFormat format = FramePixelFormat(*codec);
    if (format == AV_PIX_FMT_NONE) {
        *error = "the encoder " + options_.codec + " takes neither nv21 nor yuv420p frames";
        return false;
    }
    const bool stacked = options_.layout == Layout::kTopBottom;
    AVCodecContext& encoder = *encoder_;
    encoder.width = stacked ? geometry_.EyeWidth() : geometry_.frameWidth;
    encoder.height = stacked ? 2 * geometry_.frameHeight : geometry_.frameHeight;
    encoder.pix_fmt = format;
    encoder.time_base = facts_.timeBase;
    encoder.framerate = facts_.frameRate;
    encoder.sample_aspect_ratio = facts_.sampleAspect;
    encoder.color_range = facts_.range;
    encoder.color_primaries = facts_.primaries;
    encoder.color_trc = facts_.transfer;
    encoder.colorspace = facts_.space;
    encoder.chroma_sample_location = facts_.chromaLocation;
    encoder.bit_rate = options_.bitrate;
    encoder.thread_count = 0;  // the encoder's own choice: for libx264, 1.5 threads per core
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* settings = nullptr;
    if (!EncoderSettings(&settings, error)) {
        av_dict_free(&settings);
        return false;
    }
    const int result = avcodec_open2(encoder_.get(), codec, &settings);
    av_dict_free(&settings);
    if (result < 0) {
        *error = "cannot open the encoder " + options_.codec + " for " + path_ + ": " + AvErrorText(result);
        return false;
    }
    return true;
}

// The quality options are private options of the encoder (libx264's, libx265's, ...): set where it
// has them; one given on the command line that it lacks is an error.
bool VideoSink::EncoderSettings(AVDictionary** settings, std::string* error) const {
    void* options = encoder_->priv_data;
    struct Quality {
        const char* name;
        const std::string& value;
        bool given;
        bool wanted;
    };
    const Quality qualities[] = {
        {"preset", options_.preset, options_.presetGiven, true},
        {"crf", options_.crf, options_.crfGiven, options_.bitrate == 0},  // a bit rate replaces crf
    };
    for (const Quality& quality : qualities) {
        if (!quality.wanted) {
            continue;
        }
        if (options != nullptr && av_opt_find(options, quality.name, nullptr, 0, 0) != nullptr) {
            av_dict_set(settings, quality.name, quality.value.c_str(), 0);
        } else if (quality.given) {
            *error = "the encoder " + options_.codec + " has no --" + quality.name + " option";
            return false;
        }
    }
    // libx265 prints its notes itself, past FFmpeg's log level.
    if (options_.quietEncoder && options != nullptr && av_opt_find(options, "x265-params", nullptr, 0, 0) != nullptr) {
        av_dict_set(settings, "x265-params", "log-level=error", 0);
    }
    return true;
}

bool VideoSink::AddVideoStream(std::string* error) {
    videoStream_ = avformat_new_stream(output_.get(), nullptr);
    if (videoStream_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    const int result = avcodec_parameters_from_context(videoStream_->codecpar, encoder_.get());
    if (result < 0) {
        *error = Failure("cannot describe the video of", result);
        return false;
    }
    videoStream_->time_base = encoder_->time_base;  // a hint: the muxer may choose its own
    videoStream_->avg_frame_rate = facts_.frameRate;
    videoStream_->r_frame_rate = facts_.frameRate;
    videoStream_->sample_aspect_ratio = facts_.sampleAspect;

    frame_->format = encoder_->pix_fmt;
    frame_->width = encoder_->width;
    frame_->height = encoder_->height;
    const int allocated = av_frame_get_buffer(frame_.get(), 0);
    if (allocated < 0) {
        *error = "cannot allocate a video frame: " + AvErrorText(allocated);
        return false;
    }
    return true;
}

// The stereo 3D and spherical side data of the video stream. The Matroska muxer writes them as
// its StereoMode and Projection elements. The mp4 muxer writes them as the st3d and sv3d boxes
// of the Spherical Video V2 layout, which players and VR video sites read, but only when told
// that unofficial extensions are welcome: movenc writes the boxes when the muxer's
// strict_std_compliance is FF_COMPLIANCE_UNOFFICIAL or lower (the ffmpeg program's
// "-strict unofficial"). The QuickTime (.mov) muxer has no such boxes.
bool VideoSink::AddVrMetadata(std::string* error) {
    if (!options_.vrMetadata) {
        return true;
    }
    if (std::strcmp(output_->oformat->name, "mov") == 0) {
        std::fprintf(stderr, "nuvrel dewarp: %s: the QuickTime muxer writes no VR metadata; .mp4 and .mkv carry it\n",
                     path_.c_str());
        return true;
    }
    if (std::strcmp(output_->oformat->name, "mp4") == 0) {
        output_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    }

    AVStereo3D* stereo = av_stereo3d_alloc();
    if (stereo == nullptr) {
        *error = "out of memory";
        return false;
    }
    stereo->type = options_.layout == Layout::kTopBottom ? AV_STEREO3D_TOPBOTTOM : AV_STEREO3D_SIDEBYSIDE;
    int result = av_stream_add_side_data(videoStream_, AV_PKT_DATA_STEREO3D, reinterpret_cast<std::uint8_t*>(stereo),
                                         sizeof *stereo);
    if (result < 0) {
        av_free(stereo);
        *error = Failure("cannot add the stereo 3D metadata to", result);
        return false;
    }

    std::size_t size = 0;
    AVSphericalMapping* sphere = av_spherical_alloc(&size);
    if (sphere == nullptr) {
        *error = "out of memory";
        return false;
    }
    sphere->projection = AV_SPHERICAL_EQUIRECTANGULAR_TILE;  // equirectangular, with bounds
    sphere->bound_left = kQuarterOfTheWidth;
    sphere->bound_right = kQuarterOfTheWidth;
    sphere->bound_top = 0;
    sphere->bound_bottom = 0;
    result = av_stream_add_side_data(videoStream_, AV_PKT_DATA_SPHERICAL, reinterpret_cast<std::uint8_t*>(sphere),
                                     size);
    if (result < 0) {
        av_free(sphere);
        *error = Failure("cannot add the spherical metadata to", result);
        return false;
    }
    return true;
}

// Every audio stream of the input that the container can hold, copied as it is.
bool VideoSink::AddAudioStreams(std::string* error) {
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, facts_.path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *error = "cannot open " + facts_.path + " for its audio: " + AvErrorText(result);
        return false;
    }
    audioInput_.reset(opened);
    result = avformat_find_stream_info(audioInput_.get(), nullptr);
    if (result < 0) {
        *error = "cannot read the streams of " + facts_.path + ": " + AvErrorText(result);
        return false;
    }
    audioStreamMap_.assign(audioInput_->nb_streams, -1);
    for (unsigned i = 0; i < audioInput_->nb_streams; ++i) {
        AVStream* in = audioInput_->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            in->discard = AVDISCARD_ALL;
            continue;
        }
        // 0: the container cannot hold it; 1 or unknown (negative): try, and let the header say.
        if (avformat_query_codec(output_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
            std::fprintf(stderr, "nuvrel dewarp: the %s audio of stream %u cannot go into %s; it is left out\n",
                         avcodec_get_name(in->codecpar->codec_id), i, path_.c_str());
            in->discard = AVDISCARD_ALL;
            continue;
        }
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (out == nullptr) {
            *error = "out of memory";
            return false;
        }
        result = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (result < 0) {
            *error = Failure("cannot describe the audio of", result);
            return false;
        }
        out->codecpar->codec_tag = 0;  // the output container's own tag
        out->time_base = in->time_base;
        av_dict_copy(&out->metadata, in->metadata, 0);
        audioStreamMap_[i] = out->index;
        audioEnded_ = false;
    }
    audioPacket_.reset(av_packet_alloc());
    if (!audioPacket_) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool VideoSink::WriteHeader(std::string* error) {
    temporaryPath_ = TemporaryName(path_);
    int result = avio_open(&output_->pb, temporaryPath_.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        temporaryPath_.clear();
        *error = Failure("cannot create", result);
        return false;
    }
    fileOpen_ = true;
    result = avformat_write_header(output_.get(), nullptr);
    if (result < 0) {
        *error = Failure("cannot start", result);
        return false;
    }
    return true;
}

// The two eyes into the encoder's frame, joined in the layout: NV21 rows as they are, or split
// into yuv420p's U and V planes on the way.
void VideoSink::FillFrame(const std::uint8_t* left, const std::uint8_t* right) {
    AVFrame& frame = *frame_;
    stereo::FrameView view;
    view.format = frame.format == AV_PIX_FMT_NV21   ? stereo::PixelFormat::kNV21
                  : frame.format == AV_PIX_FMT_NV12 ? stereo::PixelFormat::kNV12
                                                    : stereo::PixelFormat::kI420;
    for (int p = 0; p < stereo::PlaneCount(view.format); ++p) {
        view.plane[p] = frame.data[p];
        view.stride[p] = frame.linesize[p];
    }
    stereo::JoinEyes(left, right, geometry_.EyeWidth(), geometry_.frameHeight, options_.layout, view);
}

bool VideoSink::Write(const std::uint8_t* left, const std::uint8_t* right, std::int64_t timestamp,
                      std::string* error) {
    // The encoder may still hold the last frame's buffer; then this one gets its own.
    const int result = av_frame_make_writable(frame_.get());
    if (result < 0) {
        *error = "cannot allocate a video frame: " + AvErrorText(result);
        return false;
    }
    FillFrame(left, right);
    frame_->pts = timestamp;
    const AVRational frameDuration = av_inv_q(facts_.frameRate);
    videoEnd_ = av_rescale_q(timestamp, facts_.timeBase, AV_TIME_BASE_Q) +
                (frameDuration.den > 0 ? av_rescale_q(1, frameDuration, AV_TIME_BASE_Q) : 0);
    ++framesWritten_;
    return Encode(frame_.get(), error);
}

// One frame into the encoder (nullptr: the flush) and every packet it has ready into the file,
// each after the audio that comes before it.
bool VideoSink::Encode(const AVFrame* frame, std::string* error) {
    int result = avcodec_send_frame(encoder_.get(), frame);
    if (result < 0) {
        *error = "cannot encode frame " + std::to_string(framesWritten_) + " for " + path_ + ": " + AvErrorText(result);
        return false;
    }
    for (;;) {
        result = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            *error = "cannot encode frame " + std::to_string(framesWritten_) + " for " + path_ + ": " +
                     AvErrorText(result);
            return false;
        }
        const std::int64_t when = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        if (!CopyAudioUntil(av_rescale_q(when, encoder_->time_base, AV_TIME_BASE_Q), error)) {
            av_packet_unref(packet_.get());
            return false;
        }
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, videoStream_->time_base);
        packet_->stream_index = videoStream_->index;
        result = av_interleaved_write_frame(output_.get(), packet_.get());  // takes the packet's data
        if (result < 0) {
            *error = Failure("cannot write", result);
            return false;
        }
    }
}

// Audio packets up to the given time (microseconds), in the order of the input file.
bool VideoSink::CopyAudioUntil(std::int64_t microseconds, std::string* error) {
    while (!audioEnded_) {
        if (!audioPending_) {
            const int result = av_read_frame(audioInput_.get(), audioPacket_.get());
            if (result < 0) {
                // The end of the input (or damage, which the video's reader reports): no more audio.
                audioEnded_ = true;
                break;
            }
            if (audioStreamMap_[audioPacket_->stream_index] < 0) {
                av_packet_unref(audioPacket_.get());
                continue;
            }
            audioPending_ = true;
        }
        const AVStream* in = audioInput_->streams[audioPacket_->stream_index];
        const std::int64_t when = audioPacket_->dts != AV_NOPTS_VALUE ? audioPacket_->dts : audioPacket_->pts;
        if (when != AV_NOPTS_VALUE && av_rescale_q(when, in->time_base, AV_TIME_BASE_Q) > microseconds) {
            break;
        }
        AVStream* out = output_->streams[audioStreamMap_[audioPacket_->stream_index]];
        av_packet_rescale_ts(audioPacket_.get(), in->time_base, out->time_base);
        audioPacket_->stream_index = out->index;
        audioPacket_->pos = -1;
        audioPending_ = false;
        const int result = av_interleaved_write_frame(output_.get(), audioPacket_.get());
        if (result < 0) {
            *error = Failure("cannot write", result);
            return false;
        }
    }
    return true;
}

bool VideoSink::Finish(std::string* error) {
    if (!Encode(nullptr, error) || !CopyAudioUntil(videoEnd_, error)) {
        return false;
    }
    int result = av_write_trailer(output_.get());
    if (result < 0) {
        *error = Failure("cannot finish", result);
        return false;
    }
    fileOpen_ = false;
    result = avio_closep(&output_->pb);
    if (result < 0) {
        *error = Failure("cannot finish", result);
        return false;
    }
    if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        *error = "cannot move " + temporaryPath_ + " to " + path_ + ": " + std::strerror(errno);
        return false;
    }
    finished_ = true;
    return true;
}

}  // namespace nuvrel::tool
