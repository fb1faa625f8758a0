// Encoding and muxing the dewarped frames; see video_sink.h.
#include "video_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
#include <libavutil/timecode.h>
}

#include "frame_stream.h"
#include "progress.h"
#include "stereo/frame_convert.h"
#include "video_boxes.h"

namespace nuvrel::tool {

namespace {

// The spherical bounds of a 180 x 180 degree view: the picture is the middle half of a full
// 360 x 180 degree equirectangular panorama, so a quarter of the panorama's width is cropped on
// each side and nothing at the top and bottom. Bounds are 0.32 fixed point shares of the full
// panorama: 0x40000000 is 0.25.
constexpr std::uint32_t kQuarterOfTheWidth = 0x40000000u;

// Wider than this, H.264 is beyond the level most headsets' decoders take (level 5.2: 4096 x 2304).
constexpr int kWidestCommonH264 = 4096;

bool EncoderTakes(const AVCodec& codec, AVPixelFormat format) {
    for (const AVPixelFormat* it = codec.pix_fmts; it != nullptr && *it != AV_PIX_FMT_NONE; ++it) {
        if (*it == format) {
            return true;
        }
    }
    return false;
}

// The muxers that write the stereo 3D and spherical side data: mp4 as the st3d and sv3d boxes,
// matroska and webm as the StereoMode and Projection elements. FFmpeg's mov muxer writes the
// boxes for MP4 files only (the sink adds them to QuickTime files itself), and the other
// containers have no place for them.
bool CarriesVrMetadata(const AVOutputFormat& format) {
    return std::strcmp(format.name, "mp4") == 0 || std::strcmp(format.name, "matroska") == 0 ||
           std::strcmp(format.name, "webm") == 0;
}

// The sample entries of the data tracks a camera writes.
constexpr std::uint32_t kTimecodeTag = MKTAG('t', 'm', 'c', 'd');
constexpr std::uint32_t kGoProTag = MKTAG('g', 'p', 'm', 'd');
constexpr std::uint32_t kCameraMotionTag = MKTAG('c', 'a', 'm', 'm');

bool IsMatroska(const AVOutputFormat& format) {
    return std::strcmp(format.name, "matroska") == 0;
}

bool IsQuickTimeFamily(const AVOutputFormat& format) {
    return std::strcmp(format.name, "mp4") == 0 || std::strcmp(format.name, "mov") == 0 ||
           std::strcmp(format.name, "ipod") == 0;
}

// Whether the container holds a codec as it is. FFmpeg's mp4 and mov muxers take FLAC and TrueHD
// only as experimental ("-strict experimental"), which players need not read; Opus goes into MP4
// as its own 'Opus' entry.
bool ContainerHolds(const AVOutputFormat& format, AVCodecID codec) {
    if (avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL) == 0) {
        return false;
    }
    const bool experimental = codec == AV_CODEC_ID_FLAC || codec == AV_CODEC_ID_TRUEHD;
    const bool mp4Only = codec == AV_CODEC_ID_OPUS;  // movenc: "opus only supported in MP4"
    return !(experimental && IsQuickTimeFamily(format)) && !(mp4Only && std::strcmp(format.name, "mov") == 0);
}

// The encoder a transcoded audio stream gets: AAC in the QuickTime family, else the container's own.
const AVCodec* AudioEncoderFor(const AVOutputFormat& format) {
    const AVCodecID codec = IsQuickTimeFamily(format) || format.audio_codec == AV_CODEC_ID_NONE ? AV_CODEC_ID_AAC
                                                                                                : format.audio_codec;
    return avcodec_find_encoder(codec);
}

// An input's tags for the output: all but those that describe the input file itself (its length,
// its encoder), which the output's muxer writes anew.
void CopyTags(AVDictionary** to, const AVDictionary* from) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(from, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (av_strcasecmp(entry->key, "duration") == 0 || av_strcasecmp(entry->key, "encoder") == 0) {
            continue;
        }
        av_dict_set(to, entry->key, entry->value, 0);
    }
}

// A "timecode" tag (HH:MM:SS:FF, or ';' before FF for drop frame) moved on by `microseconds`
// of video at `rate`: the output's first frame is that far into the input (--ss). Left as it is
// when it is no timecode FFmpeg reads.
void ShiftTimecodeTag(AVDictionary** tags, std::int64_t microseconds, AVRational rate) {
    const AVDictionaryEntry* tag = av_dict_get(*tags, "timecode", nullptr, 0);
    AVTimecode timecode{};
    if (microseconds <= 0 || tag == nullptr || av_timecode_init_from_string(&timecode, rate, tag->value, nullptr) < 0) {
        return;
    }
    const auto frames = static_cast<int>(std::llround(microseconds * av_q2d(rate) / AV_TIME_BASE));
    char text[AV_TIMECODE_STR_SIZE];
    av_dict_set(tags, "timecode", av_timecode_make_string(&timecode, text, frames), 0);
}

bool AddSideData(AVStream* stream, AVPacketSideDataType type, const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        return true;
    }
    std::uint8_t* copy = av_stream_new_side_data(stream, type, data.size());
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, data.data(), data.size());
    return true;
}

// FFmpeg writes through the descriptor of the tool's own OutputFile, never by reopening the name.
int WriteToOutput(void* opaque, std::uint8_t* data, int size) {
    const int failure = WriteFrame(static_cast<OutputFile*>(opaque)->Descriptor(), data, static_cast<std::size_t>(size));
    return failure == 0 ? size : AVERROR(failure);
}

std::int64_t SeekInOutput(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<OutputFile*>(opaque)->Descriptor();
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat info;
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// The muxer's I/O context over the file: seekable for a regular file, a stream for a FIFO or a
// device. Its buffer is freed with it (FreeOutputContext).
AVIOContext* OutputContextFor(OutputFile& file) {
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 1, &file, nullptr, WriteToOutput,
                                         file.IsStream() ? nullptr : SeekInOutput);
    if (io == nullptr) {
        av_free(buffer);
    }
    return io;
}

// Flushes what the context holds; the first write error it met, or 0.
int FreeOutputContext(AVIOContext** io) {
    avio_flush(*io);
    const int result = (*io)->error;
    av_freep(&(*io)->buffer);
    avio_context_free(io);
    return result;
}

// The encoders whose --crf and --preset mean x264's: the defaults (crf 18, preset medium) apply
// to them only; any other encoder keeps its own defaults.
bool TakesX264Quality(const AVCodec& codec) {
    return std::strcmp(codec.name, "libx264") == 0 || std::strcmp(codec.name, "libx264rgb") == 0 ||
           std::strcmp(codec.name, "libx265") == 0;
}

// The crf values an encoder takes: x264's and x265's 0 .. 51 (their options say -1 .. FLT_MAX),
// otherwise the encoder option's own range, read from its class (no encoder need be opened).
bool CrfRange(const AVCodec& codec, double* lowest, double* highest) {
    if (TakesX264Quality(codec)) {
        *lowest = 0;
        *highest = 51;
        return true;
    }
    const AVOption* option =
        codec.priv_class != nullptr
            ? av_opt_find(const_cast<AVClass**>(&codec.priv_class), "crf", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)
            : nullptr;
    if (option == nullptr || option->max > 1e6) {
        return false;
    }
    *lowest = option->min < 0 ? 0 : option->min;
    *highest = option->max;
    return true;
}

}  // namespace

const AVCodec* ChooseVideoEncoder(const AVOutputFormat& container, const VideoOptions& options, std::string* error) {
    const AVCodec* codec = nullptr;
    // 10 bits: HEVC Main10 where the container holds HEVC.
    if (!options.codecGiven && options.bitDepth == 10 && ContainerHolds(container, AV_CODEC_ID_HEVC)) {
        codec = avcodec_find_encoder_by_name("libx265");
        if (codec != nullptr) {
            return codec;
        }
    }
    if (!options.codecGiven) {
        codec = ContainerHolds(container, AV_CODEC_ID_H264) ? avcodec_find_encoder_by_name("libx264")
                                                            : avcodec_find_encoder(container.video_codec);
        if (codec == nullptr) {
            *error = std::string("this FFmpeg has no encoder for ") + avcodec_get_name(container.video_codec) +
                     ", the video codec of " + container.name + " files; choose one with --codec";
            return nullptr;
        }
    } else {
        codec = avcodec_find_encoder_by_name(options.codec.c_str());
        if (codec == nullptr) {
            // A codec's name: its usual encoder first, then whichever FFmpeg prefers.
            const std::string name = options.codec == "h265" ? "hevc" : options.codec;
            const char* preferred = name == "h264" ? "libx264" : name == "hevc" ? "libx265" : nullptr;
            codec = preferred != nullptr ? avcodec_find_encoder_by_name(preferred) : nullptr;
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
            if (codec == nullptr && descriptor != nullptr) {
                codec = avcodec_find_encoder(descriptor->id);
            }
        }
        if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
            *error = "there is no video encoder '" + options.codec + "' in this FFmpeg ('ffmpeg -encoders' lists them)";
            return nullptr;
        }
    }
    if (!ContainerHolds(container, codec->id)) {
        *error = std::string(container.name) + " files cannot hold " + avcodec_get_name(codec->id) +
                 " video (the encoder " + codec->name + "); choose another encoder with --codec or another container";
        return nullptr;
    }
    return codec;
}

bool CrfFits(const AVCodec& codec, const VideoOptions& options, std::string* error) {
    double lowest = 0;
    double highest = 0;
    if (!options.crfGiven || !CrfRange(codec, &lowest, &highest)) {
        return true;
    }
    const double crf = std::strtod(options.crf.c_str(), nullptr);
    if (crf >= lowest && crf <= highest) {
        return true;
    }
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
    *error = "--crf " + options.crf + " is outside the range of " + codec.name + ", " + range;
    return false;
}

AVPixelFormat EncoderFrameFormat(const AVCodec& codec, int bitDepth) {
    if (bitDepth == 10) {
        for (AVPixelFormat candidate : {AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE}) {
            if (EncoderTakes(codec, candidate)) {
                return candidate;
            }
        }
        return AV_PIX_FMT_NONE;
    }
    for (AVPixelFormat candidate : {AV_PIX_FMT_NV21, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        if (EncoderTakes(codec, candidate)) {
            return candidate;
        }
    }
    return AV_PIX_FMT_NONE;
}

VideoSink::~VideoSink() {
    if (fileOpen_) {
        FreeOutputContext(&output_->pb);
    }
}

std::string VideoSink::Failure(const std::string& what, int code) const {
    return what + " " + path_ + ": " + AvErrorText(code);
}

bool VideoSink::Open(const std::string& path, VideoSource& source, const VideoOptions& options,
                     std::string* error) {
    path_ = path;
    options_ = options;
    source_ = &source;
    geometry_ = source.Geometry();
    facts_ = source.Facts();
    return CreateMuxer(error) && OpenEncoder(error) && AddVideoStream(error) && AddVrMetadata(error) &&
           AddCarriedStreams(error) && CopyChapters(error) && WriteHeader(error);
}

bool VideoSink::CreateMuxer(std::string* error) {
    AVFormatContext* created = nullptr;
    const char* format = options_.format.empty() ? nullptr : options_.format.c_str();
    const int result = avformat_alloc_output_context2(&created, nullptr, format, path_.c_str());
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
    CopyTags(&output_->metadata, source_->Input().metadata);
    ShiftTimecodeTag(&output_->metadata, source_->CutStart(), facts_.frameRate);
    return true;
}

bool VideoSink::OpenEncoder(std::string* error) {
    const AVCodec* codec = ChooseVideoEncoder(*output_->oformat, options_, error);
    if (codec == nullptr) {
        return false;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
        *error = "out of memory";
        return false;
    }
    const AVPixelFormat format = EncoderFrameFormat(*codec, options_.bitDepth);
    if (format == AV_PIX_FMT_NONE && options_.bitDepth == 10) {
        *error = std::string("the encoder ") + codec->name +
                 " takes no 10-bit 4:2:0 frames (p010le, yuv420p10le): choose --codec libx265, or --bit-depth 8";
        return false;
    }
    if (format == AV_PIX_FMT_NONE) {
        *error = std::string("the encoder ") + codec->name + " takes none of nv21, nv12 and yuv420p frames";
        return false;
    }
    const bool stacked = options_.layout == Layout::kTopBottom;
    AVCodecContext& encoder = *encoder_;
    encoder.width = stacked ? geometry_.OutputEyeWidth() : 2 * geometry_.OutputEyeWidth();
    encoder.height = stacked ? 2 * geometry_.OutputEyeHeight() : geometry_.OutputEyeHeight();
    encoder.pix_fmt = format;
    encoder.time_base = facts_.constantRate ? av_inv_q(facts_.frameRate) : facts_.timeBase;
    encoder.framerate = facts_.frameRate;
    encoder.sample_aspect_ratio = facts_.sampleAspect;
    encoder.color_range = facts_.range;
    encoder.color_primaries = facts_.primaries;
    encoder.color_trc = facts_.transfer;
    encoder.colorspace = facts_.space;
    // Sited chroma is sampled at MPEG-2's left sites. The exact dewarp takes each 2 x 2 block's
    // V/U pair at its top-left pixel's source position: that is where its chroma sits, whatever
    // the input's siting was.
    encoder.chroma_sample_location = options_.sitedChroma ? AVCHROMA_LOC_LEFT : AVCHROMA_LOC_TOPLEFT;
    encoder.bit_rate = options_.bitrate;
    encoder.thread_count = 0;  // the encoder's own choice: for libx264, 1.5 threads per core
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* settings = nullptr;
    if (!EncoderSettings(*codec, &settings, error)) {
        av_dict_free(&settings);
        return false;
    }
    const int result = avcodec_open2(encoder_.get(), codec, &settings);
    av_dict_free(&settings);
    if (result < 0) {
        *error = std::string("cannot open the encoder ") + codec->name + " for " + path_ + ": " + AvErrorText(result);
        return false;
    }
    if (codec->id == AV_CODEC_ID_H264 && encoder.width > kWidestCommonH264) {
        std::fprintf(stderr,
                     "nuvrel dewarp: note: %s is H.264 %d pixels wide; most headsets decode H.264 wider than %d "
                     "poorly or not at all (--codec libx265 writes HEVC, which they play)\n",
                     path_.c_str(), encoder.width, kWidestCommonH264);
    }
    return true;
}

// The quality options are private options of the encoder (libx264's, libx265's, ...). The
// defaults go to the encoders whose options they are; one given on the command line that the
// encoder lacks, or outside its range, is an error.
bool VideoSink::EncoderSettings(const AVCodec& codec, AVDictionary** settings, std::string* error) const {
    void* options = encoder_->priv_data;
    const bool defaults = TakesX264Quality(codec);
    struct Quality {
        const char* name;
        const std::string& value;
        bool given;
        bool wanted;
    };
    const Quality qualities[] = {
        {"preset", options_.preset, options_.presetGiven, options_.presetGiven || defaults},
        // A bit rate replaces crf.
        {"crf", options_.crf, options_.crfGiven, options_.crfGiven || (defaults && options_.bitrate == 0)},
    };
    for (const Quality& quality : qualities) {
        if (!quality.wanted) {
            continue;
        }
        if (options == nullptr || av_opt_find(options, quality.name, nullptr, 0, 0) == nullptr) {
            if (quality.given) {
                *error = std::string("the encoder ") + codec.name + " has no --" + quality.name + " option";
                return false;
            }
            continue;
        }
        av_dict_set(settings, quality.name, quality.value.c_str(), 0);
    }
    if (!CrfFits(codec, options_, error)) {
        return false;
    }
    // libx265 and SVT-AV1 print their banners and notes themselves, past FFmpeg's log level:
    // x265 through its own option, SVT-AV1 through its SVT_LOG variable (1: errors), which a
    // user's own setting overrides.
    if (options_.quietEncoder && options != nullptr && av_opt_find(options, "x265-params", nullptr, 0, 0) != nullptr) {
        av_dict_set(settings, "x265-params", "log-level=error", 0);
    }
    if (options_.quietEncoder && std::strcmp(codec.name, "libsvtav1") == 0) {
        ::setenv("SVT_LOG", "1", 0);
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
    // Apple's players and most headsets play HEVC in MP4 only as 'hvc1' (FFmpeg writes 'hev1').
    if (encoder_->codec_id == AV_CODEC_ID_HEVC && IsQuickTimeFamily(*output_->oformat)) {
        videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    videoStream_->time_base = encoder_->time_base;  // a hint: the muxer may choose its own
    videoStream_->avg_frame_rate = facts_.frameRate;
    videoStream_->r_frame_rate = facts_.frameRate;
    videoStream_->sample_aspect_ratio = facts_.sampleAspect;
    videoStream_->disposition = facts_.disposition;
    const AVStream& input = *source_->Input().streams[source_->VideoIndex()];
    CopyTags(&videoStream_->metadata, input.metadata);
    ShiftTimecodeTag(&videoStream_->metadata, source_->CutStart(), facts_.frameRate);
    // HDR's mastering display and light levels describe 10-bit pictures only.
    if (options_.bitDepth == 10 &&
        (!AddSideData(videoStream_, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, facts_.masteringDisplay) ||
         !AddSideData(videoStream_, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, facts_.contentLight))) {
        *error = "out of memory";
        return false;
    }

    frame_->format = encoder_->pix_fmt;
    frame_->width = encoder_->width;
    frame_->height = encoder_->height;
    frame_->color_range = encoder_->color_range;
    frame_->color_primaries = encoder_->color_primaries;
    frame_->color_trc = encoder_->color_trc;
    frame_->colorspace = encoder_->colorspace;
    frame_->chroma_location = encoder_->chroma_sample_location;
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
// "-strict unofficial"). In QuickTime (.mov) files it writes none; see below.
bool VideoSink::AddVrMetadata(std::string* error) {
    if (!options_.vrMetadata) {
        return true;
    }
    // FFmpeg's mov muxer writes the boxes into MP4 files only; they belong in QuickTime files as
    // well (the Spherical Video V2 layout is for both), so the sink adds them to a finished file.
    if (std::strcmp(output_->oformat->name, "mov") == 0) {
        if (!IsStreamOutput(path_)) {
            movVrBoxes_ = true;
            return true;
        }
        std::fprintf(stderr,
                     "nuvrel dewarp: warning: %s: a QuickTime stream (to a pipe, a FIFO or a device) gets no VR180 "
                     "metadata (the tool adds it to a finished .mov file), so players show the video flat; MP4 "
                     "(--format mp4) carries it\n",
                     path_.c_str());
        return true;
    }
    if (!CarriesVrMetadata(*output_->oformat)) {
        std::fprintf(stderr,
                     "nuvrel dewarp: warning: %s: FFmpeg's %s muxer writes no VR180 metadata (stereo 3D, spherical), "
                     "so players show the video flat; .mp4, .mov, .mkv and .webm carry it\n",
                     path_.c_str(), output_->oformat->name);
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

// Every audio and subtitle stream of the input that was there when it was opened: copied where
// the container holds it, audio transcoded where it does not, subtitles then left out.
bool VideoSink::AddCarriedStreams(std::string* error) {
    const AVFormatContext& input = source_->Input();
    routes_.resize(source_->StreamsAtOpen());
    for (unsigned i = 0; i < source_->StreamsAtOpen(); ++i) {
        const AVStream& in = *input.streams[i];
        if (static_cast<int>(i) == source_->VideoIndex() || in.discard == AVDISCARD_ALL) {
            continue;
        }
        if (!AddCarriedStream(in, error)) {
            return false;
        }
        if (routes_[i].output < 0) {
            source_->LeaveOut(static_cast<int>(i));
        }
    }
    lastDts_.assign(output_->nb_streams, AV_NOPTS_VALUE);
    return true;
}

bool VideoSink::AddCarriedStream(const AVStream& in, std::string* error) {
    const AVCodecParameters& parameters = *in.codecpar;
    Route& route = routes_[in.index];
    route.inputTimeBase = in.time_base;
    const bool audio = parameters.codec_type == AVMEDIA_TYPE_AUDIO;
    // A stream the opening read saw no packet of (a transport stream's audio that begins later):
    // without its parameters no muxer takes it. Data tracks often have no codec of FFmpeg's, only
    // their tag.
    const bool described = parameters.codec_id != AV_CODEC_ID_NONE ||
                           (parameters.codec_type == AVMEDIA_TYPE_DATA && parameters.codec_tag != 0);
    if (!described || (audio && (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0))) {
        std::fprintf(stderr, "nuvrel dewarp: %s: stream %d begins after the start of the file; it is left out\n",
                     source_->Facts().path.c_str(), in.index);
        return true;
    }
    switch (parameters.codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            return AddAudioStream(in, error);
        case AVMEDIA_TYPE_SUBTITLE:
            return AddSubtitleStream(in, error);
        case AVMEDIA_TYPE_VIDEO:
            return AddOtherVideoStream(in, error);
        case AVMEDIA_TYPE_DATA:
            return AddDataStream(in, error);
        case AVMEDIA_TYPE_ATTACHMENT:
            if (IsMatroska(*output_->oformat)) {
                return CopyStream(in, 0, error);
            }
            LeaveOut(in, "attached file");
            return true;
        default:
            LeaveOut(in, "stream");
            return true;
    }
}

void VideoSink::LeaveOut(const AVStream& in, const std::string& what) const {
    std::fprintf(stderr, "nuvrel dewarp: note: the %s of stream %d cannot go into %s; it is left out\n", what.c_str(),
                 in.index, path_.c_str());
}

bool VideoSink::AddAudioStream(const AVStream& in, std::string* error) {
    const AVCodecParameters& parameters = *in.codecpar;
    const char* codecName = avcodec_get_name(parameters.codec_id);
    const std::string which = std::string(" of stream ") + std::to_string(in.index);
    if (ContainerHolds(*output_->oformat, parameters.codec_id)) {
        return CopyStream(in, 0, error);
    }
    const AVCodec* encoder = AudioEncoderFor(*output_->oformat);
    auto transcoder = std::make_unique<AudioTranscoder>();
    std::string problem;
    if (encoder == nullptr || !transcoder->Open(in, *encoder, output_.get(), &problem)) {
        std::fprintf(stderr, "nuvrel dewarp: the %s audio%s cannot go into %s and cannot be transcoded (%s); it is "
                             "left out\n",
                     codecName, which.c_str(), path_.c_str(), encoder == nullptr ? "no encoder" : problem.c_str());
        return true;
    }
    std::fprintf(stderr, "nuvrel dewarp: note: the %s audio%s cannot go into %s as it is; it is transcoded to %s\n",
                 codecName, which.c_str(), path_.c_str(), encoder->name);
    AVStream* out = output_->streams[transcoder->OutputStream().index];
    CopyTags(&out->metadata, in.metadata);
    out->disposition = in.disposition;
    Route& route = routes_[in.index];
    route.output = out->index;
    route.transcoder = std::move(transcoder);
    return true;
}

bool VideoSink::AddSubtitleStream(const AVStream& in, std::string* error) {
    const AVCodecID codec = in.codecpar->codec_id;
    if (avformat_query_codec(output_->oformat, codec, FF_COMPLIANCE_NORMAL) == 1) {
        return CopyStream(in, 0, error);
    }
    // Text into the container's own text subtitles, as the ffmpeg program converts them (MP4
    // and MOV name none of their own; their text subtitles are mov_text, ffmpeg's -c:s mov_text).
    const AVCodecID own =
        IsQuickTimeFamily(*output_->oformat) ? AV_CODEC_ID_MOV_TEXT : output_->oformat->subtitle_codec;
    const AVCodec* encoder = TextSubtitleCodec(codec) && TextSubtitleCodec(own) ? avcodec_find_encoder(own) : nullptr;
    auto converter = std::make_unique<SubtitleConverter>();
    std::string problem;
    if (encoder != nullptr && converter->Open(in, *encoder, output_.get(), &problem)) {
        std::fprintf(stderr,
                     "nuvrel dewarp: note: the %s subtitles of stream %d cannot go into %s as they are; they are "
                     "converted to %s\n",
                     avcodec_get_name(codec), in.index, path_.c_str(), encoder->name);
        AVStream* out = output_->streams[converter->OutputStream().index];
        CopyTags(&out->metadata, in.metadata);
        out->disposition = in.disposition;
        Route& route = routes_[in.index];
        route.output = out->index;
        route.subtitles = std::move(converter);
        return true;
    }
    std::fprintf(stderr, "nuvrel dewarp: the %s subtitles of stream %d cannot go into %s; they are left out%s%s\n",
                 avcodec_get_name(codec), in.index, path_.c_str(), problem.empty() ? "" : ": ", problem.c_str());
    return true;
}

// A second video stream is copied where the container holds it. A cover picture (an
// attached picture) goes into MP4 as its cover art, and into Matroska as the attachment named
// "cover" that players and FFmpeg take for one; FFmpeg's other muxers keep none.
bool VideoSink::AddOtherVideoStream(const AVStream& in, std::string* error) {
    const AVCodecID codec = in.codecpar->codec_id;
    const std::string name = avcodec_get_name(codec);
    if ((in.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
        const char* muxer = output_->oformat->name;
        const bool mp4 = std::strcmp(muxer, "mp4") == 0 || std::strcmp(muxer, "ipod") == 0;
        const bool picture = codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_PNG;
        if (mp4 && (picture || codec == AV_CODEC_ID_BMP)) {
            return CopyStream(in, 0, error);
        }
        if (IsMatroska(*output_->oformat) && picture && in.attached_pic.size > 0) {
            return AddCoverAttachment(in, error);
        }
        LeaveOut(in, "cover picture (" + name + ")");
        return true;
    }
    // Copied as it is into the containers that hold several video streams in any packaging of
    // their codec (the mpegts muxer converts H.264 and HEVC to its own start codes); FLV holds one
    // video stream, AVI takes no length-prefixed H.264.
    const char* muxer = output_->oformat->name;
    const bool several = IsQuickTimeFamily(*output_->oformat) || IsMatroska(*output_->oformat) ||
                         std::strcmp(muxer, "webm") == 0 || std::strcmp(muxer, "mpegts") == 0;
    if (several && ContainerHolds(*output_->oformat, codec)) {
        return CopyStream(in, 0, error);
    }
    LeaveOut(in, name + " video");
    return true;
}

// Data tracks: a camera's motion and telemetry (GoPro's gpmd, the Camera Motion Metadata camm of
// VR180 cameras) are copied into MP4 and MOV with their sample entries; a timecode track (tmcd)
// is the video stream's timecode, from which the MP4 and MOV muxers write their own tmcd track
// and Matroska a tag. FFmpeg's movenc writes a sample entry for gpmd but none for camm, whose
// entry is the same plain one: a camm track is written as gpmd and its entry renamed once the
// file is complete (RenameSampleEntries).
bool VideoSink::AddDataStream(const AVStream& in, std::string* error) {
    const std::uint32_t tag = in.codecpar->codec_tag;
    // The mp4 and mov muxers write data tracks; the ipod one (.m4v) takes none.
    const char* muxer = output_->oformat->name;
    const bool quickTime = std::strcmp(muxer, "mp4") == 0 || std::strcmp(muxer, "mov") == 0;
    if (tag == kTimecodeTag) {
        const AVDictionaryEntry* timecode = av_dict_get(in.metadata, "timecode", nullptr, 0);
        if (timecode != nullptr && (quickTime || IsMatroska(*output_->oformat))) {
            if (av_dict_get(videoStream_->metadata, "timecode", nullptr, 0) == nullptr) {
                av_dict_set(&videoStream_->metadata, "timecode", timecode->value, 0);
                ShiftTimecodeTag(&videoStream_->metadata, source_->CutStart(), facts_.frameRate);
            }
            return true;
        }
        LeaveOut(in, "timecode track");
        return true;
    }
    if (tag == kCameraMotionTag && IsStreamOutput(path_)) {
        std::fprintf(stderr,
                     "nuvrel dewarp: note: the camera motion track (camm) of stream %d cannot go into a stream (a "
                     "pipe, a FIFO or a device: its sample entry is written into the finished file); it is left out\n",
                     in.index);
        return true;
    }
    if ((tag == kGoProTag || tag == kCameraMotionTag) && quickTime) {
        if (!CopyStream(in, kGoProTag, error)) {
            return false;
        }
        AVStream* out = output_->streams[routes_[in.index].output];
        out->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;  // the id movenc pairs with the gpmd entry
        if (tag == kCameraMotionTag) {
            cameraMotionTracks_.push_back(out->index + 1);  // movenc numbers its tracks from 1
        }
        const char* name = tag == kCameraMotionTag ? "camm" : "gpmd";
        if (carriedMotion_.find(name) == std::string::npos) {
            carriedMotion_ += (carriedMotion_.empty() ? "" : ", ") + std::string(name);
        }
        return true;
    }
    char fourcc[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(fourcc, tag);
    LeaveOut(in, std::string("data track (") + (tag != 0 ? fourcc : avcodec_get_name(in.codecpar->codec_id)) + ")");
    return true;
}

// A cover picture as a Matroska attachment: the picture's bytes as the attachment's data, named
// cover.jpg or cover.png with its MIME type. It has no packets: the input's one is left out.
bool VideoSink::AddCoverAttachment(const AVStream& in, std::string* error) {
    AVStream* out = avformat_new_stream(output_.get(), nullptr);
    const int size = in.attached_pic.size;
    auto* data = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (out == nullptr || data == nullptr) {
        av_free(data);
        *error = "out of memory";
        return false;
    }
    std::memcpy(data, in.attached_pic.data, static_cast<std::size_t>(size));
    const bool jpeg = in.codecpar->codec_id == AV_CODEC_ID_MJPEG;
    out->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    out->codecpar->codec_id = in.codecpar->codec_id;
    out->codecpar->extradata = data;
    out->codecpar->extradata_size = size;
    av_dict_set(&out->metadata, "filename", jpeg ? "cover.jpg" : "cover.png", 0);
    av_dict_set(&out->metadata, "mimetype", jpeg ? "image/jpeg" : "image/png", 0);
    return true;
}

// The input stream's packets as they are, into a new output stream: its parameters, time base,
// disposition and tags; `tag` the output's codec tag, or 0 for the container's own.
bool VideoSink::CopyStream(const AVStream& in, std::uint32_t tag, std::string* error) {
    AVStream* out = avformat_new_stream(output_.get(), nullptr);
    if (out == nullptr) {
        *error = "out of memory";
        return false;
    }
    const int result = avcodec_parameters_copy(out->codecpar, in.codecpar);
    if (result < 0) {
        *error = Failure("cannot describe the streams of", result);
        return false;
    }
    out->codecpar->codec_tag = tag;
    out->time_base = in.time_base;
    out->disposition = in.disposition;
    CopyTags(&out->metadata, in.metadata);
    routes_[in.index].output = out->index;
    return true;
}

// The input's chapters, on the output's time line.
bool VideoSink::CopyChapters(std::string* error) {
    const AVFormatContext& input = source_->Input();
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& in = *input.chapters[i];
        const std::int64_t shift = av_rescale_q(source_->StartOffset(), AV_TIME_BASE_Q, in.time_base);
        if (in.end + shift <= 0) {
            continue;
        }
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (out == nullptr || av_dynarray_add_nofree(&output_->chapters, reinterpret_cast<int*>(&output_->nb_chapters),
                                                     out) < 0) {
            av_free(out);
            *error = "out of memory";
            return false;
        }
        out->id = in.id;
        out->time_base = in.time_base;
        out->start = std::max<std::int64_t>(0, in.start + shift);
        out->end = in.end + shift;
        av_dict_copy(&out->metadata, in.metadata, 0);
    }
    return true;
}

bool VideoSink::WriteHeader(std::string* error) {
    if (!file_.Open(path_, error)) {
        return false;
    }
    output_->pb = OutputContextFor(file_);
    if (output_->pb == nullptr) {
        *error = "out of memory";
        return false;
    }
    fileOpen_ = true;
    // The muxer reopens its file by this name, to read it, when it moves the index to the front.
    av_free(output_->url);
    output_->url = av_strdup(file_.IsStream() ? path_.c_str() : file_.TemporaryPath().c_str());
    if (output_->url == nullptr) {
        *error = "out of memory";
        return false;
    }
    // The index at the front, for players that stream the file (a second pass at the end; for a
    // QuickTime file with VR180 boxes, the pass that adds them). A FIFO, a device or a pipe cannot
    // be gone back over: there an MP4 or MOV is fragmented, an empty index first (with the stereo
    // and spherical boxes) and each key frame's fragment with its own, as players and FFmpeg read
    // them from a pipe.
    const char* movflags = nullptr;
    if (IsQuickTimeFamily(*output_->oformat)) {
        movflags = file_.IsStream() ? "+frag_keyframe+empty_moov+default_base_moof" : movVrBoxes_ ? nullptr : "+faststart";
    }
    return StartMuxer(movflags, error);
}

// The header, with the mp4 and mov muxers' movflags when given.
bool VideoSink::StartMuxer(const char* movflags, std::string* error) {
    AVDictionary* settings = nullptr;
    if (movflags != nullptr) {
        av_dict_set(&settings, "movflags", movflags, 0);
    }
    const int result = avformat_write_header(output_.get(), &settings);
    av_dict_free(&settings);
    if (result < 0) {
        *error = Failure("cannot start", result);
        if (file_.IsStream()) {
            *error += std::string(" (it is written as a stream, a FIFO or a device, and ") + output_->oformat->name +
                      " files need a seekable file: write to a regular file, or choose a container that streams, "
                      "such as .mkv or .ts)";
        }
        return false;
    }
    return true;
}

// The two eyes into the encoder's frame, joined in the layout: NV21 rows as they are, or split
// into yuv420p's U and V planes on the way.
// Two gapless P010 eyes into the encoder's 10-bit frame: P010 rows as they are, or yuv420p10's
// planes (codes in the low bits, U and V apart).
void VideoSink::FillFrame16(const std::uint16_t* left, const std::uint16_t* right) {
    AVFrame& frame = *frame_;
    const int width = geometry_.OutputEyeWidth();
    const int height = geometry_.OutputEyeHeight();
    const bool stacked = options_.layout == Layout::kTopBottom;
    const bool planar = frame.format == AV_PIX_FMT_YUV420P10LE;
    auto rowOf = [&frame](int plane, int row) {
        return reinterpret_cast<std::uint16_t*>(frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane]);
    };
    for (int e = 0; e < 2; ++e) {
        const std::uint16_t* eye = e == 0 ? left : right;
        const int rowOffset = stacked ? e * height : 0;
        const int columnOffset = stacked ? 0 : e * width;
        for (int r = 0; r < height; ++r) {
            const std::uint16_t* in = eye + static_cast<std::size_t>(r) * width;
            std::uint16_t* out = rowOf(0, rowOffset + r) + columnOffset;
            for (int c = 0; c < width; ++c) out[c] = planar ? static_cast<std::uint16_t>(in[c] >> 6) : in[c];
        }
        const std::uint16_t* chroma = eye + static_cast<std::size_t>(width) * height;
        for (int r = 0; r < height / 2; ++r) {
            const std::uint16_t* in = chroma + static_cast<std::size_t>(r) * width;
            if (planar) {
                std::uint16_t* u = rowOf(1, rowOffset / 2 + r) + columnOffset / 2;
                std::uint16_t* v = rowOf(2, rowOffset / 2 + r) + columnOffset / 2;
                for (int k = 0; k < width / 2; ++k) {
                    u[k] = static_cast<std::uint16_t>(in[2 * k] >> 6);
                    v[k] = static_cast<std::uint16_t>(in[2 * k + 1] >> 6);
                }
            } else {
                std::memcpy(rowOf(1, rowOffset / 2 + r) + columnOffset, in, static_cast<std::size_t>(width) * 2);
            }
        }
    }
}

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
    stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), options_.layout, view);
}

bool VideoSink::Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
                      std::string* error) {
    // The encoder may still hold the last frame's buffer; then this one gets its own.
    const int result = av_frame_make_writable(frame_.get());
    if (result < 0) {
        *error = "cannot allocate a video frame: " + AvErrorText(result);
        return false;
    }
    if (options_.bitDepth == 10) {
        FillFrame16(reinterpret_cast<const std::uint16_t*>(left), reinterpret_cast<const std::uint16_t*>(right));
    } else {
        FillFrame(left, right);
    }
    const AVRational timeBase = encoder_->time_base;
    const auto rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    std::int64_t pts = av_rescale_q_rnd(time.timestamp, facts_.timeBase, timeBase, rounding);
    if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) {
        pts = lastPts_ + 1;
    }
    const std::int64_t duration =
        std::max<std::int64_t>(1, av_rescale_q_rnd(time.duration, facts_.timeBase, timeBase, rounding));
    lastPts_ = pts;
    durations_[pts] = duration;
    frame_->pts = pts;
    videoEnd_ = av_rescale_q(pts + duration, timeBase, AV_TIME_BASE_Q);
    ++framesWritten_;
    return Encode(frame_.get(), error);
}

// One frame into the encoder (nullptr: the flush) and every packet it has ready into the file,
// each after the carried packets that come before it.
bool VideoSink::Encode(const AVFrame* frame, std::string* error) {
    const int result = EncodeAndTake(encoder_.get(), frame, packet_.get(), [&](AVPacket* packet) {
        const auto duration = durations_.find(packet->pts);
        if (duration != durations_.end()) {
            packet->duration = duration->second;
            durations_.erase(duration);
        }
        const std::int64_t when = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (!WriteCarriedUntil(av_rescale_q(when, encoder_->time_base, AV_TIME_BASE_Q), error)) {
            av_packet_unref(packet);
            return false;
        }
        av_packet_rescale_ts(packet, encoder_->time_base, videoStream_->time_base);
        packet->stream_index = videoStream_->index;
        return WritePacket(packet, error);
    });
    if (result < 0) {
        *error = "cannot encode frame " + std::to_string(framesWritten_) + " for " + path_ + ": " + AvErrorText(result);
    }
    return result == 0;
}

// The carried packets due up to the given time (microseconds), in the order of the input file.
// This runs beside the source's reading: nothing of the input's context is touched here.
bool VideoSink::WriteCarriedUntil(std::int64_t microseconds, std::string* error) {
    CarriedPacket carried;
    while (source_->Carried().PopDue(microseconds, &carried)) {
        AVPacket* packet = carried.packet.get();
        const int index = packet->stream_index;
        // Streams the output has no place for: left out, whatever their index.
        if (index < 0 || static_cast<std::size_t>(index) >= routes_.size() || routes_[index].output < 0) {
            continue;
        }
        Route& route = routes_[index];
        if (route.subtitles) {
            const auto write = [this](AVPacket* out, std::string* problem) { return WritePacket(out, problem); };
            if (!route.subtitles->Write(*packet, write, error)) {
                *error = "cannot convert the subtitles for " + path_ + ": " + *error;
                return false;
            }
            continue;
        }
        if (route.transcoder) {
            const auto write = [this](AVPacket* out, std::string* problem) { return WritePacket(out, problem); };
            if (!route.transcoder->Write(*packet, write, error)) {
                *error = "cannot transcode the audio for " + path_ + ": " + *error;
                return false;
            }
            continue;
        }
        AVStream* out = output_->streams[route.output];
        av_packet_rescale_ts(packet, route.inputTimeBase, out->time_base);
        packet->stream_index = out->index;
        packet->pos = -1;
        if (!WritePacket(packet, error)) {
            return false;
        }
    }
    return true;
}

// Into the muxer, with decoding times that rise in each stream as the muxer demands: a packet
// that would go back in time follows the one before it, as the ffmpeg program does.
bool VideoSink::WritePacket(AVPacket* packet, std::string* error) {
    const int index = packet->stream_index;
    std::int64_t& last = lastDts_[index];
    if (packet->dts != AV_NOPTS_VALUE) {
        if (last != AV_NOPTS_VALUE && packet->dts <= last &&
            output_->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            packet->dts = last + 1;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) {
                packet->pts = packet->dts;
            }
        }
        last = packet->dts;
    }
    const int result = av_interleaved_write_frame(output_.get(), packet);  // takes the packet's data
    if (result < 0) {
        *error = Failure("cannot write", result);
        return false;
    }
    return true;
}

bool VideoSink::Finish(std::string* error) {
    if (framesWritten_ == 0) {
        *error = "no video frame to write: " + path_ + " is left as it was";
        return false;
    }
    // The input read to its end: the carried streams to theirs. A job ended early: up to the video's end.
    const std::int64_t carriedEnd = source_->ReadToTheEnd() ? std::numeric_limits<std::int64_t>::max() : videoEnd_;
    if (!Encode(nullptr, error) || !WriteCarriedUntil(carriedEnd, error)) {
        return false;
    }
    const auto write = [this](AVPacket* out, std::string* problem) { return WritePacket(out, problem); };
    for (Route& route : routes_) {
        if (route.transcoder && !route.transcoder->Finish(write, error)) {
            *error = "cannot transcode the audio for " + path_ + ": " + *error;
            return false;
        }
    }
    int result = av_write_trailer(output_.get());
    if (result < 0) {
        *error = Failure("cannot finish", result);
        return false;
    }
    fileOpen_ = false;
    result = FreeOutputContext(&output_->pb);
    if (result < 0) {
        *error = Failure("cannot finish", result);
        return false;
    }
    // What the muxer cannot write itself, put into the finished file in place (a stream was written
    // as it went and has no file to go back to).
    const std::string& temporary = file_.TemporaryPath();
    if (!temporary.empty() && !cameraMotionTracks_.empty() &&
        !RenameSampleEntries(temporary, cameraMotionTracks_, FourCC("gpmd"), FourCC("camm"), error)) {
        return false;
    }
    if (!temporary.empty() && movVrBoxes_) {
        std::vector<std::uint8_t> boxes = StereoVideoBox(options_.layout == Layout::kTopBottom);
        const std::vector<std::uint8_t> sphere =
            SphericalVideoBox(0, 0, kQuarterOfTheWidth, kQuarterOfTheWidth, LIBAVFORMAT_IDENT);
        boxes.insert(boxes.end(), sphere.begin(), sphere.end());
        if (!AppendToSampleEntry(temporary, videoStream_->index + 1, boxes, error)) {
            return false;
        }
    }
    if (!file_.Commit(error)) {
        return false;
    }
    finished_ = true;
    return true;
}

}  // namespace nuvrel::tool
