// Decoding the first video stream of a media file into NV21 frames; see video_source.h.
#include "video_source.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "progress.h"
#include "stereo/frame_convert.h"
#include "video.h"

namespace nuvrel::tool {

namespace {

constexpr int kDecoderThreads = 4;
// A jump of the time line this large (either way) is a discontinuity, as the ffmpeg program's
// -dts_delta_threshold has it; so is any step back of more than a tenth of a second.
constexpr std::int64_t kJumpMicroseconds = 10 * AV_TIME_BASE;
constexpr std::int64_t kStepBackMicroseconds = AV_TIME_BASE / 10;
// How far a frame's time may be off the start or end --ss, -t and --to set, after the rounding of
// microseconds into the stream's time base and back.
constexpr std::int64_t kTimeRounding = 1000;
// How far back SeekToKeyFrame looks for a key frame before it seeks to the start of the file,
// and how many packets of other streams may come before the video's first at a seek's place.
constexpr std::int64_t kLongestSeekBack = 64 * AV_TIME_BASE;
constexpr int kPacketsToAKeyFrame = 1000;
// Transport packets are 188 bytes, 192 with a time code (.m2ts), 204 with error correction.
constexpr int kTransportPacketSizes[] = {188, 192, 204};

// The same four formats that ToNv21 packs without swscale. Keep the two lists alike, or the notice
// in ReadFacts no longer matches what is done.
bool IsEightBit420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12 ||
           format == AV_PIX_FMT_NV21;
}

// The YUVJ formats imply full range by themselves. This is asked only where the range field is
// unspecified.
bool IsFullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// FFmpeg gives an unknown rate as 0/1 or 0/0. Rates that pass can be inverted and divided by.
bool Known(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

// Matroska's per-stream "DURATION" tag, "HH:MM:SS.nnnnnnnnn", in microseconds; AV_NOPTS_VALUE
// when there is none.
std::int64_t DurationTag(const AVStream& stream) {
    const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
    unsigned hours = 0;
    unsigned minutes = 0;
    double seconds = 0.0;
    // All three fields must be read: "01:02:03.5" gives (1 * 60 + 2) * 60 + 3.5 = 3723.5 seconds,
    // that is 3,723,500,000 microseconds. A tag in another form counts as no tag.
    if (tag == nullptr || std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &seconds) != 3) {
        return AV_NOPTS_VALUE;
    }
    return static_cast<std::int64_t>(((hours * 60.0 + minutes) * 60.0 + seconds) * AV_TIME_BASE);
}

// The video stream's own end, in its time base on the input's time line, or AV_NOPTS_VALUE when
// the file does not say. Never the file's duration when other streams may make it longer, and
// never a duration guessed from the bit rate.
std::int64_t StreamEnd(const AVFormatContext& input, const AVStream& stream) {
    // A duration estimated from the bit rate could lie well past the real end, and Ended would
    // then call a whole file cut short.
    if (input.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return AV_NOPTS_VALUE;
    }
    const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    // An unknown duration is AV_NOPTS_VALUE, which is negative, so this one test covers both
    // unknown and zero.
    if (stream.duration > 0) {
        return start + stream.duration;
    }
    const std::int64_t tag = DurationTag(stream);
    if (tag != AV_NOPTS_VALUE) {
        // ffmpeg's muxer writes the stream's end time, other muxers its length: the smaller
        // reading never reports a whole file as cut short.
        const std::int64_t tagged = av_rescale_q(tag, AV_TIME_BASE_Q, stream.time_base);
        // With a start of 1000, a tag of 11000 is taken as the end itself, not as 12000. A tag of
        // 500 lies before the start and can only be a length, so the end is 1500.
        return tagged >= start ? tagged : start + tagged;
    }
    // Only with a single stream is the file's duration surely that of the video.
    if (input.nb_streams == 1 && input.duration > 0) {
        return start + av_rescale_q(input.duration, AV_TIME_BASE_Q, stream.time_base);
    }
    return AV_NOPTS_VALUE;
}

// Copies the bytes, so the facts stay valid after the frame or stream that held them is released.
// Null gives an empty vector, which stands for "not present".
std::vector<std::uint8_t> SideData(const std::uint8_t* data, std::size_t size) {
    return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
}

// The stream's side data of a type, else the first frame's.
std::vector<std::uint8_t> StreamOrFrameSideData(const AVStream& stream, AVPacketSideDataType streamType,
                                                const AVFrame& frame, AVFrameSideDataType frameType) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, streamType, &size);
    if (data != nullptr) {
        return SideData(data, size);
    }
    const AVFrameSideData* side = av_frame_get_side_data(&frame, frameType);
    return side == nullptr ? std::vector<std::uint8_t>() : SideData(side->data, side->size);
}

// In units of the stream's time base. The value may be 0 when the duration is unknown; Read then
// fills one in from the frame rate.
std::int64_t FrameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

// Zero takes the plural: "0 frames", "1 frame", "2 frames".
std::string Plural(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool FrameIsConcealed(const AVFrame& frame) {
    return frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
}

// The mutex lets one thread push while another pops. Packets are appended in the order given and
// are not sorted by time.
void CarriedPackets::Push(CarriedPacket packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(packet));
}

// Looks at the front packet only, so one that is not yet due holds back those behind it and file
// order is kept. A packet marked INT64_MIN is due at any time. When nothing is due, *packet is
// left untouched.
bool CarriedPackets::PopDue(std::int64_t microseconds, CarriedPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty() || packets_.front().microseconds > microseconds) {
        return false;
    }
    *packet = std::move(packets_.front());
    packets_.pop_front();
    return true;
}

// FFmpeg lists an embedded cover as a video stream, so without the disposition test an audio file
// with artwork would count as a video. Returns -1 when no stream qualifies.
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

bool VideoSource::Open(const std::string& path, const VideoInputOptions& options, std::string* error,
                       AVFormatContext* input) {
    // "-" is standard input, FFmpeg's "pipe:0"; messages call it by that name.
    facts_.path = path == "-" ? "standard input" : path;
    const std::string url = path == "-" ? "pipe:0" : path;
    options_ = options;
    struct stat file;
    if (input == nullptr && ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0) {
        *error = path + " is empty (0 bytes): there is no video in it";
        return false;
    }
    AVFormatContext* opened = input;
    int result = 0;
    {
        // The demuxers' guesses and complaints while probing ("detected only with low score",
        // "moov atom not found") are for --verbose: the tool says what failed.
        QuietLibraryLog quiet;
        result = avformat_open_input(&opened, url.c_str(), nullptr, nullptr);
        if (result >= 0) {
            input_.reset(opened);
            result = avformat_find_stream_info(input_.get(), nullptr);
        }
    }
    if (!input_) {
        *error = "cannot open " + facts_.path + ": " + AvErrorText(result) +
                 (IsPipeName(path) ? " (raw NV21 frames need --size)" : "");
        return false;
    }
    if (result < 0) {
        *error = "cannot read the streams of " + facts_.path + ": " + AvErrorText(result);
        return false;
    }
    const int index = FirstVideoStream(*input_);
    if (index < 0) {
        *error = facts_.path + " has no video stream";
        return false;
    }
    stream_ = input_->streams[index];
    streamsAtOpen_ = input_->nb_streams;
    // Every other stream (audio, subtitles, data tracks, other video) is read for the sink until
    // it leaves it out.
    offset_ = input_->start_time != AV_NOPTS_VALUE ? -input_->start_time : 0;
    if (!OpenDecoder(error) || !SeekToTheStart(error)) {
        return false;
    }
    startOffset_ = offset_;
    const ReadOutcome first = NextFrame(error);
    if (first == ReadOutcome::kEnd) {
        *error = facts_.path + " has no video frame" +
                 (options_.start > 0 ? " from " + SecondsText(options_.start, AV_TIME_BASE_Q) + " on (--ss)" : "");
    }
    if (first != ReadOutcome::kFrame) {
        return false;
    }
    primed_ = true;
    // The stream's size is what probing saw last (in joined transport streams, a later part's);
    // the output follows the first frame.
    if (decoded_->width != geometry_.frameWidth || decoded_->height != geometry_.frameHeight) {
        const std::string sizeProblem = StereoSizeProblem(decoded_->width, decoded_->height);
        if (!sizeProblem.empty()) {
            *error = facts_.path + " is not a stereo frame: " + sizeProblem;
            return false;
        }
        geometry_.frameWidth = decoded_->width;
        geometry_.frameHeight = decoded_->height;
        geometry_.rowStride = decoded_->width;
        geometry_.chromaRow = decoded_->height;
    }
    ReadFacts(*decoded_);
    return true;
}

// Marks the stream so that its later packets are dropped in SendNextPacket; those already queued
// stay in the queue. The video stream itself and indexes outside the streams known at Open are
// ignored.
void VideoSource::LeaveOut(int streamIndex) {
    if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < streamsAtOpen_ && streamIndex != stream_->index) {
        input_->streams[streamIndex]->discard = AVDISCARD_ALL;
    }
}

// Besides opening the decoder, this fills the geometry, the stream facts and the expected end.
// Read, NextFrame and Ended rely on these, so it has to run before the first frame is decoded.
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
    // Tells the decoder the unit of the packets' timestamps, which it cannot learn from the codec
    // parameters.
    decoder_->pkt_timebase = stream_->time_base;
    // Multiplied as long long, since the product of two ints could overflow. A maxPixels of 0 or
    // less means no limit.
    const long long pixels = static_cast<long long>(parameters.width) * parameters.height;
    if (options_.maxPixels > 0 && pixels > options_.maxPixels) {
        *error = facts_.path + ": its frames of " + std::to_string(parameters.width) + "x" +
                 std::to_string(parameters.height) + " are larger than the limit of " +
                 std::to_string(options_.maxPixels) + " pixels";
        return false;
    }
    // A limit of 8,000,000 pixels gives the decoder a cap of 512,000,000; limits below 16,384 get
    // the floor of 1,048,576. The cap is deliberately loose, and ToNv21 still rejects a frame
    // whose size differs from the opening one.
    if (options_.maxPixels > 0) {
        // A stream whose frames grow mid-file, too. The decoder counts its padded scratch
        // pictures (a 64x32 H.263 frame takes 192x280), hence the room.
        decoder_->max_pixels = std::max<long long>(64 * options_.maxPixels, 1 << 20);
    }
    // A few threads, by frames and slices: enough for the decoder to stay ahead of the encoder at
    // its fastest presets (a 2560x960 H.264 stream decodes at over 400 frames a second on four),
    // while the cores go to the encoder and the dewarp. One per core, as the ffmpeg program has it,
    // measured slower here: more frames in flight, more memory, the same work.
    decoder_->thread_count = kDecoderThreads;
    // Must be set before avcodec_open2. Frame threading delays the output, so several packets may
    // go in before the first frame comes out; the loop in NextFrame allows for that.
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
    // Rows are packed without padding and the chroma follows the luma directly, the layout ToNv21
    // writes. For 2560x960 the chroma starts at byte 2,457,600.
    geometry_.frameWidth = parameters.width;
    geometry_.frameHeight = parameters.height;
    geometry_.rowStride = parameters.width;
    geometry_.chromaRow = parameters.height;

    const AVRational rate = av_guess_frame_rate(input_.get(), stream_, nullptr);
    const AVRational average = stream_->avg_frame_rate;
    facts_.timeBase = stream_->time_base;
    // The fallback of 25 keeps the rate nonzero for the divisions in Read and Ended. Such a stream
    // is still not reported as constant rate, because that test asks for a known rate.
    facts_.frameRate = Known(rate) ? rate : AVRational{25, 1};
    // Constant when the average rate is the stream's base rate (to a thousandth): then the frames
    // sit on a grid of 1 / rate and the output's time base can be that grid.
    facts_.constantRate =
        Known(rate) && (!Known(average) || std::fabs(av_q2d(average) / av_q2d(rate) - 1.0) < 1e-3);
    facts_.sampleAspect = av_guess_sample_aspect_ratio(input_.get(), stream_, nullptr);
    facts_.disposition = stream_->disposition;

    const std::int64_t end = StreamEnd(*input_, *stream_);
    if (end != AV_NOPTS_VALUE) {
        const std::int64_t start = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
        const double seconds = static_cast<double>(end - start) * av_q2d(stream_->time_base);
        // The count is estimated at the average rate: a variable-rate stream's base rate may be its
        // fastest.
        const AVRational countRate = Known(average) ? average : facts_.frameRate;
        // Rounded to the nearest frame: 10.01 seconds at 30000/1001 gives 300.
        expectedFrames_ = static_cast<long long>(seconds * av_q2d(countRate) + 0.5);
        // Moves the end onto the time line the packets get. In a 1/90000 time base, an end of
        // 1,026,000 in a file starting at 1.4 seconds becomes 1,026,000 - 126,000 = 900,000, or 10
        // seconds.
        expectedEnd_ = end + av_rescale_q(offset_, AV_TIME_BASE_Q, stream_->time_base);
    }
    return true;
}

// The output follows the first frame: its colours (the stream's where the frame says nothing),
// and what the tool says once about it.
void VideoSource::ReadFacts(const AVFrame& first) {
    const AVCodecParameters& parameters = *stream_->codecpar;
    facts_.range = first.color_range != AVCOL_RANGE_UNSPECIFIED ? first.color_range : parameters.color_range;
    if (facts_.range == AVCOL_RANGE_UNSPECIFIED && IsFullRangeFormat(first.format)) {
        facts_.range = AVCOL_RANGE_JPEG;
    }
    facts_.primaries = first.color_primaries != AVCOL_PRI_UNSPECIFIED ? first.color_primaries : parameters.color_primaries;
    facts_.transfer = first.color_trc != AVCOL_TRC_UNSPECIFIED ? first.color_trc : parameters.color_trc;
    facts_.space = first.colorspace != AVCOL_SPC_UNSPECIFIED ? first.colorspace : parameters.color_space;
    facts_.chromaLocation =
        first.chroma_location != AVCHROMA_LOC_UNSPECIFIED ? first.chroma_location : parameters.chroma_location;
    facts_.masteringDisplay = StreamOrFrameSideData(*stream_, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, first,
                                                    AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    facts_.contentLight = StreamOrFrameSideData(*stream_, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, first,
                                                AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);

    const char* path = facts_.path.c_str();
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(first.format));
    inputBitDepth_ = format != nullptr ? format->comp[0].depth : 8;
    firstFormat_ = first.format;
    const std::uint8_t* matrix = av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix != nullptr) {
        const double rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // FFmpeg's angle is counterclockwise, in (-180, 180].
        const long degrees = std::isnan(rotation) ? 0 : std::lround(rotation) % 360;
        if (degrees != 0) {
            std::fprintf(stderr,
                         "nuvrel dewarp: warning: %s is marked to be shown rotated by %ld degrees %s; the output is "
                         "dewarped as the frames are stored, and is not rotated\n",
                         path, std::labs(degrees), degrees > 0 ? "counterclockwise" : "clockwise");
        }
    }
    const bool interlaced = first.interlaced_frame != 0 || (parameters.field_order != AV_FIELD_UNKNOWN &&
                                                            parameters.field_order != AV_FIELD_PROGRESSIVE);
    if (interlaced) {
        std::fprintf(stderr,
                     "nuvrel dewarp: warning: %s is interlaced; its two fields are dewarped together as one "
                     "picture, which blurs motion (deinterlace it first, e.g. ffmpeg -vf bwdif)\n",
                     path);
    }
}

// Compares device and inode instead of the names, so a link or another spelling of the path is
// recognised as the same file. A name that does not exist yet gives false, as does an input that
// is not a regular file, such as a pipe.
bool VideoSource::Reads(const std::string& name) const {
    struct stat mine;
    struct stat other;
    return ::stat(facts_.path.c_str(), &mine) == 0 && ::stat(name.c_str(), &other) == 0 && S_ISREG(mine.st_mode) &&
           mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// Gives the last frame Read handed out, not the packet being decoded, which may be several frames
// ahead. Before the first frame it says frame 0 at time 0.
std::string VideoSource::Where() const {
    return facts_.path + " after frame " + std::to_string(framesRead_) + " (at " +
           SecondsText(lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_, facts_.timeBase) + ")";
}

bool VideoSource::FileSeconds(const FrameTime& time, double* seconds) const {
    // The time line took startOffset_ (microseconds) off the file's own timestamps at its start.
    *seconds = static_cast<double>(time.timestamp) * av_q2d(facts_.timeBase) - static_cast<double>(startOffset_) * 1e-6;
    return true;
}

ReadOutcome VideoSource::Read(std::uint8_t* frame, FrameTime* time, std::string* error) {
    if (!primed_) {
        const ReadOutcome outcome = NextFrame(error);
        if (outcome != ReadOutcome::kFrame) {
            return outcome;
        }
    }
    primed_ = false;
    std::string problem;
    const bool converted =
        geometry_.sampleBytes == 2 ? ToP010(*decoded_, frame, &problem) : ToNv21(*decoded_, frame, &problem);
    std::int64_t pts = decoded_->best_effort_timestamp;
    std::int64_t duration = FrameDuration(*decoded_);
    av_frame_unref(decoded_.get());
    if (!converted) {
        *error = "cannot use frame " + std::to_string(framesRead_ + 1) + " of " + facts_.path + ": " + problem;
        return ReadOutcome::kDamaged;
    }
    if (duration <= 0) {
        duration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(facts_.frameRate), facts_.timeBase));
    }
    // The encoder needs rising timestamps; a frame without one, or out of order, follows the last.
    if (pts == AV_NOPTS_VALUE || (lastTimestamp_ != AV_NOPTS_VALUE && pts <= lastTimestamp_)) {
        pts = lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_ + std::max<std::int64_t>(1, lastDuration_);
    }
    lastTimestamp_ = pts;
    lastDuration_ = duration;
    time->timestamp = pts;
    time->duration = duration;
    ++framesRead_;
    return ReadOutcome::kFrame;
}

// --ss as the ffmpeg program seeks for -ss: to the last key frame at or before the start; the
// frames and packets before it are read and left out, and the start becomes 0 for every stream.
// In a constant-rate video the start is the first frame's at or after the time given, so that
// the output's first frame is at 0.
bool VideoSource::SeekToTheStart(std::string* error) {
    if (options_.start > 0) {
        if (facts_.constantRate) {
            const std::int64_t streamStart =
                (stream_->start_time != AV_NOPTS_VALUE ? av_rescale_q(stream_->start_time, stream_->time_base,
                                                                      AV_TIME_BASE_Q)
                                                       : 0) +
                offset_;
            const double frame = AV_TIME_BASE / av_q2d(facts_.frameRate);
            const double frames = std::ceil((options_.start - streamStart) / frame - 1e-6);
            options_.start = std::max<std::int64_t>(0, streamStart + std::llround(std::max(0.0, frames) * frame));
        }
        const std::int64_t target = options_.start - offset_;
        const int result = SeekToKeyFrame(target);
        if (result < 0) {
            *error = "cannot seek to " + SecondsText(options_.start, AV_TIME_BASE_Q) + " in " + facts_.path + ": " +
                     AvErrorText(result);
            return false;
        }
        offset_ = -target;
        if (expectedEnd_ != AV_NOPTS_VALUE) {
            expectedEnd_ -= av_rescale_q(options_.start, AV_TIME_BASE_Q, stream_->time_base);
        }
    }
    CountTheCut();
    return true;
}

// Seeks to a key frame of the video at or before `target` (microseconds, the file's own time
// line). Demuxers with an index (MP4, Matroska) land on one; others (transport streams) land on
// whatever packet comes at that time, so when the first video packet there is no key frame, the
// seek is tried again further back (1 s, 2 s, 4 s ... up to a minute, then the start of the
// file): the frames before the target are decoded and left out, rather than the decoder waiting
// for the next key frame and the output beginning late.
int VideoSource::SeekToKeyFrame(std::int64_t target) {
    const std::int64_t first = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;
    std::int64_t back = 0;
    for (;;) {
        const std::int64_t at = std::max(first, target - back);
        int result = avformat_seek_file(input_.get(), -1, INT64_MIN, at, at, 0);
        if (result < 0 || at == first || back > kLongestSeekBack) {
            return result;
        }
        bool key = false;
        for (int read = 0; read < kPacketsToAKeyFrame; ++read) {
            if (av_read_frame(input_.get(), packet_.get()) < 0) {
                break;
            }
            const bool video = packet_->stream_index == stream_->index;
            key = video && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet_.get());
            if (video) {
                break;
            }
        }
        if (key) {
            return avformat_seek_file(input_.get(), -1, INT64_MIN, at, at, 0);
        }
        back = back == 0 ? AV_TIME_BASE : 2 * back;
    }
}

// The frame count and the end the progress line and the check for a cut input expect, for the
// part of the input --ss and -t or --to choose.
void VideoSource::CountTheCut() {
    const double rate = av_q2d(facts_.frameRate);
    if (expectedFrames_ > 0 && options_.start > 0) {
        expectedFrames_ = std::max(0LL, expectedFrames_ - std::llround(options_.start * rate / AV_TIME_BASE));
    }
    if (options_.duration > 0) {
        const long long wanted = std::llround(options_.duration * rate / AV_TIME_BASE);
        expectedFrames_ = expectedFrames_ > 0 ? std::min(expectedFrames_, wanted) : wanted;
        const std::int64_t end = av_rescale_q(options_.duration, AV_TIME_BASE_Q, stream_->time_base);
        expectedEnd_ = expectedEnd_ == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : std::min(expectedEnd_, end);
    }
}

// Whether a time on the output's time line (microseconds) is inside the part --ss and -t or
// --to choose: from 0 (the start) to the duration, give or take `slack`.
bool VideoSource::InTheCut(std::int64_t microseconds, std::int64_t slack) const {
    return microseconds >= -slack && (options_.duration < 0 || microseconds < options_.duration - slack);
}

ReadOutcome VideoSource::NextFrame(std::string* error) {
    for (;;) {
        if (cutEnded_) {
            return ReadOutcome::kEnd;
        }
        const int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (result == 0) {
            ++framesDecoded_;
            const std::int64_t frameTime = decoded_->best_effort_timestamp;
            if ((options_.start > 0 || options_.duration >= 0) && frameTime != AV_NOPTS_VALUE) {
                const std::int64_t at = av_rescale_q(frameTime, stream_->time_base, AV_TIME_BASE_Q);
                if (!InTheCut(at, kTimeRounding)) {
                    // Before the start (decoded from the key frame before it): left out. At the
                    // end: the input ends here.
                    cutEnded_ = at >= 0;
                    av_frame_unref(decoded_.get());
                    continue;
                }
            }
            if (!FrameIsConcealed(*decoded_)) {
                return ReadOutcome::kFrame;
            }
            ++framesConcealed_;
            const std::int64_t when = decoded_->best_effort_timestamp;
            if (firstDamage_ == AV_NOPTS_VALUE) {
                firstDamage_ = when;
            }
            lastDamage_ = when;
            if (!options_.stopOnDamage) {
                return ReadOutcome::kFrame;
            }
            av_frame_unref(decoded_.get());
            *error = "frame " + std::to_string(framesRead_ + 1) + " of " + facts_.path + " (at " +
                     SecondsText(when, facts_.timeBase) + ") is damaged";
            return ReadOutcome::kDamaged;
        }
        if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && draining_)) {
            return Ended(error);
        }
        if (result == AVERROR(EAGAIN)) {
            if (!SendNextPacket(error)) {
                return ReadOutcome::kDamaged;
            }
            continue;
        }
        ++packetsRefused_;
        if (!Damaged("cannot decode " + Where() + ": " + AvErrorText(result), error)) {
            return ReadOutcome::kDamaged;
        }
    }
}

// Damage at the last frame's time: counted and read past, or with stopOnDamage the end.
bool VideoSource::Damaged(const std::string& what, std::string* error) {
    const std::int64_t when = lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_;
    // The first time is set once and the last moves with each event, so DamageReport can name the
    // span.
    if (firstDamage_ == AV_NOPTS_VALUE) {
        firstDamage_ = when;
    }
    lastDamage_ = when;
    if (options_.stopOnDamage) {
        *error = what;
        return false;
    }
    return true;
}

bool VideoSource::SendNextPacket(std::string* error) {
    for (;;) {
        int result = av_read_frame(input_.get(), packet_.get());
        if (result == AVERROR(EAGAIN)) {
            av_usleep(1000);  // a demuxer waiting for data: not an error, try again
            continue;
        }
        if (result < 0) {
            if (result != AVERROR_EOF) {
                readError_ = "cannot read " + Where() + ": " + AvErrorText(result);
            }
            draining_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            return true;
        }
        const int index = packet_->stream_index;
        if (index < 0 || static_cast<unsigned>(index) >= streamsAtOpen_) {
            // A stream that begins mid-file: the output's streams are fixed by then.
            if (index >= 0 && static_cast<unsigned>(index) < input_->nb_streams) {
                if (lateStreamNoted_.size() <= static_cast<std::size_t>(index)) {
                    lateStreamNoted_.resize(index + 1, false);
                }
                if (!lateStreamNoted_[index]) {
                    lateStreamNoted_[index] = true;
                    const AVMediaType type = input_->streams[index]->codecpar->codec_type;
                    const char* typeName = av_get_media_type_string(type);
                    WriteAboveProgress("nuvrel dewarp: " + facts_.path + ": its " +
                                       (typeName != nullptr ? typeName : "data") + " stream " + std::to_string(index) +
                                       " begins after the start of the file; it is left out");
                    input_->streams[index]->discard = AVDISCARD_ALL;
                }
            }
            av_packet_unref(packet_.get());
            continue;
        }
        FollowTimeLine(packet_.get());
        if (index != stream_->index) {
            const AVStream* stream = input_->streams[index];
            if (stream->discard == AVDISCARD_ALL) {
                av_packet_unref(packet_.get());
                continue;
            }
            const std::int64_t due = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
            const std::int64_t shown = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : due;
            const bool coverPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;  // no time
            if ((options_.start > 0 || options_.duration >= 0) && shown != AV_NOPTS_VALUE && !coverPicture &&
                !InTheCut(av_rescale_q(shown, stream->time_base, AV_TIME_BASE_Q), 0)) {
                av_packet_unref(packet_.get());  // outside --ss and -t or --to: cut as the video is
                continue;
            }
            CarriedPacket carried;
            carried.packet.reset(av_packet_alloc());
            if (!carried.packet) {
                *error = "out of memory";
                return false;
            }
            carried.microseconds =
                due == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(due, stream->time_base, AV_TIME_BASE_Q);
            av_packet_move_ref(carried.packet.get(), packet_.get());
            carried_.Push(std::move(carried));
            continue;
        }
        const bool discarded = (packet_->flags & AV_PKT_FLAG_DISCARD) != 0;  // before an edit list's start
        result = avcodec_send_packet(decoder_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (result >= 0 || result == AVERROR(EAGAIN)) {
            packetsSent_ += discarded ? 0 : 1;
            return true;
        }
        ++packetsRefused_;
        if (!Damaged("cannot decode " + Where() + ": " + AvErrorText(result), error)) {
            return false;
        }
    }
}

// The ffmpeg program's time line: the file's start taken off every stream, and in a container
// whose timestamps may jump, a jump of one stream taken off all of them from there on.
void VideoSource::FollowTimeLine(AVPacket* packet) {
    const int index = packet->stream_index;
    const AVRational timeBase = input_->streams[index]->time_base;
    // The arrays grow as streams first appear. AV_NOPTS_VALUE marks a stream with no dts so far,
    // for which no jump can be judged.
    if (lastDts_.size() <= static_cast<std::size_t>(index)) {
        lastDts_.resize(index + 1, AV_NOPTS_VALUE);
        nextDts_.resize(index + 1, AV_NOPTS_VALUE);
    }
    // offset_ is in microseconds and the packet in its stream's units: -1,400,000 becomes -126,000
    // in a 1/90000 time base.
    const std::int64_t shift = av_rescale_q(offset_, AV_TIME_BASE_Q, timeBase);
    if (packet->pts != AV_NOPTS_VALUE) {
        packet->pts += shift;
    }
    if (packet->dts == AV_NOPTS_VALUE) {
        return;
    }
    packet->dts += shift;
    std::int64_t dts = av_rescale_q(packet->dts, timeBase, AV_TIME_BASE_Q);
    // Only formats that FFmpeg flags as having discontinuous timestamps, such as MPEG-TS, are
    // corrected. In other containers a large gap is kept as a real one.
    const bool mayJump = (input_->iformat->flags & AVFMT_TS_DISCONT) != 0;
    if (mayJump && nextDts_[index] != AV_NOPTS_VALUE) {
        // With 5,000,000 expected and 20,000,000 found, the delta is 15,000,000, beyond the limit
        // of ten seconds. The packet is moved back to 5,000,000, and later packets of all streams
        // shift by the same amount.
        const std::int64_t delta = dts - nextDts_[index];
        if (delta > kJumpMicroseconds || delta < -kJumpMicroseconds || dts + kStepBackMicroseconds < lastDts_[index]) {
            offset_ -= delta;
            // This packet was already shifted by the old offset, so the delta has to be taken off
            // it by hand; the new offset_ reaches only the packets that follow.
            const std::int64_t back = av_rescale_q(delta, AV_TIME_BASE_Q, timeBase);
            packet->dts -= back;
            if (packet->pts != AV_NOPTS_VALUE) {
                packet->pts -= back;
            }
            dts -= delta;
            jumpFollowed_ = true;
        }
    }
    lastDts_[index] = dts;
    // The dts expected next is this one plus the packet's duration. With an unknown duration it is
    // the dts itself.
    nextDts_[index] = dts + (packet->duration > 0 ? av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q) : 0);
}

// The end of the input. A read error ends it early; a file cut short often just ends, so the
// video stream's own end is the test, with some slack (2 frames, or 2 %): a file's durations
// are rounded. After a followed jump the stream's end says nothing.
ReadOutcome VideoSource::Ended(std::string* error) const {
    // Checked first, since a failed read explains the early end better than the tests below.
    if (!readError_.empty()) {
        *error = readError_;
        return ReadOutcome::kDamaged;
    }
    const std::string at = " after frame " + std::to_string(framesRead_) + " (at " +
                           SecondsText(lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_, facts_.timeBase) + ")";
    if (expectedEnd_ != AV_NOPTS_VALUE && !jumpFollowed_) {
        const std::int64_t end = lastTimestamp_ == AV_NOPTS_VALUE ? 0 : lastTimestamp_ + lastDuration_;
        const std::int64_t frameTicks = av_rescale_q(1, av_inv_q(facts_.frameRate), facts_.timeBase);
        // For an expected end of 60,000 in milliseconds at 25 frames a second, the slack is
        // max(80, 1200) = 1200. Video ending at 58,800 passes, while 58,700 is reported as cut
        // short.
        const std::int64_t slack = std::max<std::int64_t>(2 * frameTicks, expectedEnd_ / 50);
        if (end + slack < expectedEnd_) {
            *error = facts_.path + " ends" + at + ", before the end of its video at " +
                     SecondsText(expectedEnd_, facts_.timeBase) + ": it is cut short";
            return ReadOutcome::kDamaged;
        }
    }
    if (std::strcmp(input_->iformat->name, "mpegts") == 0 && input_->pb != nullptr) {
        const std::int64_t size = avio_size(input_->pb);
        // A size that is unknown or zero proves nothing and passes as whole. Otherwise one
        // matching packet size is enough: 188,100 bytes divide by none of the three, so such a
        // file ends inside a packet.
        bool whole = size <= 0;
        for (int packetSize : kTransportPacketSizes) {
            whole = whole || size % packetSize == 0;
        }
        if (!whole) {
            *error = facts_.path + " ends inside a transport packet" + at + ": it is cut short";
            return ReadOutcome::kDamaged;
        }
    }
    return ReadOutcome::kEnd;
}

// Covers damage that was read past, and is empty when there was none. A read error or a file cut
// short is reported through Ended instead.
std::string VideoSource::DamageReport() const {
    if (packetsRefused_ == 0 && framesConcealed_ == 0) {
        return "";
    }
    std::string report = facts_.path + " is damaged: ";
    if (packetsRefused_ > 0) {
        report += Plural(packetsRefused_, "video packet", "video packets") + " could not be decoded";
    }
    if (framesConcealed_ > 0) {
        report += std::string(packetsRefused_ > 0 ? " and " : "") +
                  Plural(framesConcealed_, "frame was", "frames were") + " decoded with the damage concealed";
    }
    report += firstDamage_ == lastDamage_ ? ", at " + SecondsText(firstDamage_, facts_.timeBase)
                                          : ", from " + SecondsText(firstDamage_, facts_.timeBase) + " to " +
                                                SecondsText(lastDamage_, facts_.timeBase);
    // Can be negative, since a packet may yield more than one frame; only a positive difference is
    // mentioned.
    const long long lost = packetsSent_ + packetsRefused_ - framesDecoded_;
    if (lost > 0) {
        report += "; " + Plural(lost, "frame is", "frames are") + " missing from the output";
    }
    return report;
}

void VideoSource::SayHowFramesAreRead() const {
    const char* path = facts_.path.c_str();
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(firstFormat_));
    const char* name = format != nullptr ? format->name : "of an unknown pixel format";
    if (geometry_.sampleBytes == 2) {
        if (firstFormat_ != AV_PIX_FMT_P010LE) {
            std::fprintf(stderr, "nuvrel dewarp: %s is %s: its frames are converted to P010 with swscale\n", path, name);
        }
    } else if (inputBitDepth_ > 8) {
        const char* transfer = av_color_transfer_name(facts_.transfer);
        const char* primaries = av_color_primaries_name(facts_.primaries);
        std::fprintf(stderr,
                     "nuvrel dewarp: %s is %d-bit (%s); the output is 8-bit: the same picture in fewer levels, "
                     "still tagged with the input's transfer (%s) and primaries (%s)\n",
                     path, inputBitDepth_, name, transfer != nullptr ? transfer : "unspecified",
                     primaries != nullptr ? primaries : "unspecified");
    } else if (!IsEightBit420(firstFormat_)) {
        std::fprintf(stderr, "nuvrel dewarp: %s is %s, not 8-bit 4:2:0: its frames are converted to NV21 with swscale\n",
                     path, name);
    }
}

// 10-bit output: P010 frames, copied as they are or converted with swscale (keeping the range).
bool VideoSource::ToP010(const AVFrame& decoded, std::uint8_t* frame, std::string* problem) {
    const int width = geometry_.frameWidth;
    const int height = geometry_.frameHeight;
    if (decoded.width != width || decoded.height != height) {
        *problem = "its size changes to " + std::to_string(decoded.width) + "x" + std::to_string(decoded.height);
        return false;
    }
    std::uint8_t* planes[4] = {frame, frame + static_cast<std::size_t>(width) * height * 2, nullptr, nullptr};
    const int strides[4] = {width * 2, width * 2, 0, 0};
    const auto format = static_cast<AVPixelFormat>(decoded.format);
    if (format == AV_PIX_FMT_P010LE) {
        for (int p = 0; p < 2; ++p) {
            for (int r = 0; r < (p == 0 ? height : height / 2); ++r) {
                std::memcpy(planes[p] + static_cast<std::size_t>(r) * strides[p],
                            decoded.data[p] + static_cast<std::ptrdiff_t>(r) * decoded.linesize[p], strides[p]);
            }
        }
        return true;
    }
    SwsContext* previous = scaler_.release();
    scaler_.reset(sws_getCachedContext(previous, width, height, format, width, height, AV_PIX_FMT_P010LE,
                                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) {
        const char* name = av_get_pix_fmt_name(format);
        *problem = "swscale cannot convert " + std::string(name != nullptr ? name : "its format") + " to P010";
        return false;
    }
    const int fullRange = decoded.color_range == AVCOL_RANGE_JPEG || facts_.range == AVCOL_RANGE_JPEG;
    const int* coefficients =
        sws_getCoefficients(decoded.colorspace != AVCOL_SPC_UNSPECIFIED ? decoded.colorspace : SWS_CS_DEFAULT);
    sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange, coefficients, fullRange, 0, 1 << 16, 1 << 16);
    sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, height, planes, strides);
    return true;
}

// A frame of another size than the first: scaled to the first size (the dewarp's set-up and the
// encoder's size stay) when its eyes have the rig's shape, said once for each new size; refused
// otherwise, since scaling would stretch the view.
bool VideoSource::AcceptNewSize(const AVFrame& decoded, std::string* problem) {
    const std::string size = std::to_string(decoded.width) + "x" + std::to_string(decoded.height);
    const double firstShape = static_cast<double>(geometry_.EyeWidth()) / geometry_.frameHeight;
    const double rig = options_.eyeAspect > 0 ? options_.eyeAspect : firstShape;
    const double shape = decoded.height > 0 ? decoded.width / 2.0 / decoded.height : 0;
    if (!StereoSizeProblem(decoded.width, decoded.height).empty() || !SameEyeShape(shape, rig)) {
        *problem = "its size changes to " + size + ", whose eyes are not of the rig's shape";
        return false;
    }
    if (decoded.width != noticedWidth_ || decoded.height != noticedHeight_) {
        noticedWidth_ = decoded.width;
        noticedHeight_ = decoded.height;
        const std::int64_t when = decoded.best_effort_timestamp == AV_NOPTS_VALUE ? 0 : decoded.best_effort_timestamp;
        WriteAboveProgress("nuvrel dewarp: note: " + facts_.path + " changes its frame size to " + size + " at " +
                           SecondsText(when, facts_.timeBase) + "; its frames are scaled to the first size, " +
                           std::to_string(geometry_.frameWidth) + "x" + std::to_string(geometry_.frameHeight) +
                           ", for the same dewarp");
    }
    return true;
}

bool VideoSource::ToNv21(const AVFrame& decoded, std::uint8_t* frame, std::string* problem) {
    const int width = geometry_.frameWidth;
    const int height = geometry_.frameHeight;
    std::uint8_t* luma = frame;
    std::uint8_t* chroma = frame + static_cast<std::size_t>(width) * height;
    if (decoded.width != width || decoded.height != height) {
        return AcceptNewSize(decoded, problem) && Convert(decoded, luma, chroma, problem);
    }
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
    return Convert(decoded, luma, chroma, problem);
}

// swscale for every other format: a scaler for this frame's own format (a stream may change it
// mid-file), told the frame's range so that full-range input stays full range.
bool VideoSource::Convert(const AVFrame& decoded, std::uint8_t* luma, std::uint8_t* chroma, std::string* problem) {
    const int width = geometry_.frameWidth;
    const int height = geometry_.frameHeight;
    const auto format = static_cast<AVPixelFormat>(decoded.format);
    SwsContext* previous = scaler_.release();
    scaler_.reset(sws_getCachedContext(previous, decoded.width, decoded.height, format, width, height, AV_PIX_FMT_NV21,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) {
        const char* name = av_get_pix_fmt_name(format);
        *problem = "swscale cannot convert " + std::string(name != nullptr ? name : "its format") + " to NV21";
        return false;
    }
    const int fullRange =
        decoded.color_range == AVCOL_RANGE_JPEG || (decoded.color_range == AVCOL_RANGE_UNSPECIFIED &&
                                                    (IsFullRangeFormat(format) || facts_.range == AVCOL_RANGE_JPEG));
    if (scaler_.get() != previous || fullRange != scalerFullRange_) {
        const int* coefficients =
            sws_getCoefficients(decoded.colorspace != AVCOL_SPC_UNSPECIFIED ? decoded.colorspace : SWS_CS_DEFAULT);
        // Brightness 0, contrast and saturation 1.0 (16.16 fixed point): the levels as they are.
        sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange, coefficients, fullRange, 0, 1 << 16, 1 << 16);
        scalerFullRange_ = fullRange;
    }
    std::uint8_t* planes[4] = {luma, chroma, nullptr, nullptr};
    const int strides[4] = {width, width, 0, 0};
    sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, decoded.height, planes, strides);
    return true;
}

}  // namespace nuvrel::tool
