// Decoded video frames as the tool's frame source: the first video stream of a media file, and
// the packets of its other streams for the sink to carry over.
//
// The loop is FFmpeg's own (its transcoding example): read a packet, send it to the decoder,
// receive frames, and at the end of the file (or at a read error) send the flush and receive the
// rest. Each frame becomes one packed side-by-side NV21 frame: 8-bit 4:2:0 (yuv420p, yuvj420p,
// nv12, nv21) by reordering the chroma samples only, exactly; any other format through swscale,
// with a scaler for each frame's own format and its colour range kept.
//
// One demuxer reads every stream. The video's packets go to the decoder; those of the streams the
// sink carries (audio, subtitles) go, in file order, into a queue that the sink empties as it
// writes the video. Timestamps are kept as the ffmpeg program keeps them: the file's start time is
// taken off every stream together, so the output starts at 0, and where the container says its
// timestamps may jump (AVFMT_TS_DISCONT: transport streams, often joined with cat) a jump is
// followed for all streams at once, so that they stay in sync.
//
// Damage is read past: a packet the decoder refuses is counted and the next one sent, and
// DamageReport says at the end how many packets and frames were lost and where. With
// stopOnDamage the first damage ends the input instead (kDamaged), the frames before it kept. An
// input whose video ends well before its own stream says it should is reported as cut short.
#ifndef NUVREL_TOOL_VIDEO_SOURCE_H
#define NUVREL_TOOL_VIDEO_SOURCE_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "av_handles.h"
#include "frame_source.h"
#include "video.h"

namespace nuvrel::tool {

// What an encoded output carries over from its input's video stream.
struct VideoStreamFacts {
    std::string path;
    AVRational timeBase{1, 25};
    AVRational frameRate{25, 1};
    bool constantRate = false;  // the stream says its frames come at frameRate, one after another
    AVRational sampleAspect{0, 1};
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;  // where the input's chroma samples sit
    int disposition = 0;
    // HDR: the mastering display's colour volume and the content light levels, as side data
    // (AVMasteringDisplayMetadata, AVContentLightMetadata); empty when the input has none.
    std::vector<std::uint8_t> masteringDisplay;
    std::vector<std::uint8_t> contentLight;
};

// A packet of a carried stream, its timestamps on the output's time line in its input stream's
// time base; `microseconds` is when it is due (its decoding time).
struct CarriedPacket {
    Packet packet;
    std::int64_t microseconds = 0;
};

// The queue between the source's reading thread and the sink's writing thread.
class CarriedPackets {
public:
    void Push(CarriedPacket packet);
    // The first packet when it is due at or before `microseconds`; false otherwise.
    bool PopDue(std::int64_t microseconds, CarriedPacket* packet);

private:
    std::mutex mutex_;
    std::deque<CarriedPacket> packets_;
};

// The stream whose frames the tool dewarps: the first video stream that is not a cover picture; -1
// when there is none.
int FirstVideoStream(const AVFormatContext& input);

// Whether the decoder says it concealed damage in a frame: either of its two signals, the
// frame's decode error flags or its corrupt flag (decoders set one or the other, or both).
bool FrameIsConcealed(const AVFrame& frame);

class VideoSource : public FrameSource {
public:
    // Opens the file, its decoder, and decodes the first frame (whose format and colour the
    // output follows). False with *error when the file is no usable stereo video.
    // `input`, when given, is an allocated context with its own I/O (pb) to open instead of the
    // file at `path`; the source then owns the context, not its I/O.
    bool Open(const std::string& path, const VideoInputOptions& options, std::string* error,
              AVFormatContext* input = nullptr);

    const StereoGeometry& Geometry() const override { return geometry_; }
    // Bits per sample of the input's pixel format (8 for 8-bit, 10 for yuv420p10 ...).
    int InputBitDepth() const { return inputBitDepth_; }
    // Says once on standard error how the frames reach the dewarp, when they are not read as they
    // are (converted with swscale, or a 10-bit input brought to 8 bits).
    void SayHowFramesAreRead() const;
    // Frames from now on as gapless P010 (twice the bytes), for a 10-bit output.
    void SetSixteenBit() {
        geometry_.sampleBytes = 2;
        geometry_.rowStride = geometry_.frameWidth;
    }
    void SetOutputEye(int width, int height) override {
        geometry_.outputEyeWidth = width;
        geometry_.outputEyeHeight = height;
    }
    long long FrameCount() const override { return expectedFrames_; }
    ReadOutcome Read(std::uint8_t* frame, FrameTime* time, std::string* error) override;
    bool Reads(const std::string& name) const override;
    std::string DamageReport() const override;
    bool FileSeconds(const FrameTime& time, double* seconds) const override;

    const VideoStreamFacts& Facts() const { return facts_; }

    // For the sink, before reading starts: the streams of the file as they were opened, and the
    // ones it does not carry (those are not read further). Audio and subtitle packets are queued
    // from the start (the first frame is decoded at Open), so the sink drops what it does not
    // carry. Packets of streams that appear later (a transport stream's new program) are left out
    // with a note.
    const AVFormatContext& Input() const { return *input_; }
    int VideoIndex() const { return stream_->index; }
    unsigned StreamsAtOpen() const { return streamsAtOpen_; }
    void LeaveOut(int streamIndex);
    CarriedPackets& Carried() { return carried_; }
    // What the time line took off the input's own timestamps at its start, in microseconds.
    std::int64_t StartOffset() const { return startOffset_; }
    // Where the output starts in the input (--ss, to the first frame at or after it), in
    // microseconds from the file's start; 0 without --ss.
    std::int64_t CutStart() const { return options_.start; }
    // Whether reading went to the end of the file (not stopped early, nor by a read error); for
    // the sink once the reading has ended.
    bool ReadToTheEnd() const { return draining_ && readError_.empty(); }

private:
    bool OpenDecoder(std::string* error);
    void ReadFacts(const AVFrame& first);
    // The next decoded frame into decoded_, or how the input ends.
    ReadOutcome NextFrame(std::string* error);
    bool SeekToTheStart(std::string* error);
    int SeekToKeyFrame(std::int64_t target);
    void CountTheCut();
    bool InTheCut(std::int64_t microseconds, std::int64_t slack) const;
    bool SendNextPacket(std::string* error);
    void FollowTimeLine(AVPacket* packet);
    bool Damaged(const std::string& what, std::string* error);
    ReadOutcome Ended(std::string* error) const;
    bool ToP010(const AVFrame& decoded, std::uint8_t* frame, std::string* problem);
    bool ToNv21(const AVFrame& decoded, std::uint8_t* frame, std::string* problem);
    bool AcceptNewSize(const AVFrame& decoded, std::string* problem);
    int inputBitDepth_ = 8;
    int firstFormat_ = AV_PIX_FMT_NONE;
    bool Convert(const AVFrame& decoded, std::uint8_t* luma, std::uint8_t* chroma, std::string* problem);
    std::string Where() const;

    VideoInputOptions options_;
    InputContext input_;
    CodecContext decoder_;
    Frame decoded_;
    Packet packet_;
    Scaler scaler_;  // for the last converted format; remade when a frame's format differs
    int scalerFullRange_ = -1;
    int noticedWidth_ = 0;  // the last new frame size said
    int noticedHeight_ = 0;
    AVStream* stream_ = nullptr;
    StereoGeometry geometry_;
    VideoStreamFacts facts_;
    long long expectedFrames_ = 0;  // from the video stream's duration, 0 when it does not say
    std::int64_t expectedEnd_ = AV_NOPTS_VALUE;  // the video's end on the output's time line
    bool primed_ = false;                        // decoded_ holds the first frame, not yet read

    // The time line: what is added to every input timestamp (microseconds), and each stream's
    // last and next expected decoding time on it.
    std::int64_t offset_ = 0;
    std::int64_t startOffset_ = 0;
    std::vector<std::int64_t> lastDts_;
    std::vector<std::int64_t> nextDts_;
    bool jumpFollowed_ = false;

    unsigned streamsAtOpen_ = 0;
    std::vector<bool> lateStreamNoted_;
    CarriedPackets carried_;

    long long framesRead_ = 0;
    std::int64_t lastTimestamp_ = AV_NOPTS_VALUE;
    std::int64_t lastDuration_ = 0;
    bool draining_ = false;      // the flush was sent
    bool cutEnded_ = false;      // a frame at or past the end -t or --to sets was decoded
    std::string readError_;      // why reading stopped before the end of the file
    long long packetsSent_ = 0;  // video packets the decoder took
    long long framesDecoded_ = 0;
    long long packetsRefused_ = 0;  // damaged: refused by the decoder
    long long framesConcealed_ = 0; // decoded with damage the decoder concealed
    std::int64_t firstDamage_ = AV_NOPTS_VALUE;
    std::int64_t lastDamage_ = AV_NOPTS_VALUE;
};

}  // namespace nuvrel::tool

#endif
