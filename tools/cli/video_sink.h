// Encoded video as the tool's frame sink: the dewarped eyes joined side by side or top/bottom,
// encoded (libx264 by default, or the container's own codec where it cannot hold H.264), muxed by
// the output name's extension with the input's audio, subtitles, chapters and tags.
//
// The loop is FFmpeg's own (its muxing and remuxing examples): send a frame to the encoder,
// receive its packets, rescale their timestamps from the encoder's time base to the stream's,
// and write them interleaved; at the end send the flush, receive the rest, write the trailer.
//
// Timestamps are the source's, which start at 0. The encoder's time base is 1 / rate for an input
// of constant rate (so an .mkv's millisecond timestamps become a steady MP4 `stts`), otherwise the
// input stream's own; every packet carries its frame's duration, so a variable-rate input's last
// frame keeps its length. The other streams' packets come from the source's queue, each written
// before the first video packet that comes after it, so the muxer interleaves them without holding
// much; an audio stream the container cannot hold as it is is transcoded (video_audio.h). The file
// is an OutputFile, which the muxer writes through its descriptor: under a temporary name next to
// the output (or straight into a FIFO or device, as a stream), put in place by Finish, which
// refuses a file without a video frame; a sink that is not finished removes it.
//
// VR180 metadata: the video stream gets the stereo 3D side data (side by side or top/bottom) and
// the spherical side data (equirectangular, cropped to 180 x 180 degrees by its bounds), which the
// mp4 and mkv muxers write as their own boxes and elements; a QuickTime (.mov) file gets the same
// boxes added once it is finished (video_boxes.h). Containers without a place for them are warned of.
#ifndef NUVREL_TOOL_VIDEO_SINK_H
#define NUVREL_TOOL_VIDEO_SINK_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "av_handles.h"
#include "output_file.h"
#include "frame_layout.h"
#include "frame_sink.h"
#include "video.h"
#include "video_audio.h"
#include "video_subtitles.h"
#include "video_source.h"

namespace nuvrel::tool {

// The encoder for a container and the options: --codec as an encoder name or a codec name
// (h264 and hevc mean libx264 and libx265), or without it libx264 where the container holds
// H.264 and the container's own video codec elsewhere. nullptr with *error when there is none or
// the container cannot hold what it writes.
const AVCodec* ChooseVideoEncoder(const AVOutputFormat& container, const VideoOptions& options, std::string* error);

// Whether --crf (when given) is within the encoder's range: x264's and x265's 0 to 51, or the
// range of the encoder's own crf option. False with the range in *error.
bool CrfFits(const AVCodec& codec, const VideoOptions& options, std::string* error);

// The frames an encoder is given: NV21 as the dewarp makes them where it takes them (libx264);
// otherwise NV12, the same samples with each chroma pair swapped (hardware encoders take it), or
// yuv420p, the chroma planes apart (libx265, FFV1). AV_PIX_FMT_NONE when it takes none of them.
// With bitDepth 10: p010le, then yuv420p10le.
AVPixelFormat EncoderFrameFormat(const AVCodec& codec, int bitDepth = 8);

class VideoSink : public FrameSink {
public:
    VideoSink() = default;
    ~VideoSink() override;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    bool Open(const std::string& path, VideoSource& source, const VideoOptions& options, std::string* error);

    bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
               std::string* error) override;
    bool Finish(std::string* error) override;
    std::string CarriedMotionTracks() const override { return carriedMotion_; }

private:
    // Where a carried input stream's packets go.
    struct Route {
        int output = -1;  // output stream index; -1: left out
        // The input stream's, kept at Open: the demuxer may grow its stream list while it reads.
        AVRational inputTimeBase{1, 1};
        std::unique_ptr<AudioTranscoder> transcoder;
        std::unique_ptr<SubtitleConverter> subtitles;
    };

    bool CreateMuxer(std::string* error);
    bool OpenEncoder(std::string* error);
    bool EncoderSettings(const AVCodec& codec, AVDictionary** settings, std::string* error) const;
    bool AddVideoStream(std::string* error);
    bool AddVrMetadata(std::string* error);
    bool AddCarriedStreams(std::string* error);
    bool AddCarriedStream(const AVStream& in, std::string* error);
    bool AddAudioStream(const AVStream& in, std::string* error);
    bool AddSubtitleStream(const AVStream& in, std::string* error);
    bool AddOtherVideoStream(const AVStream& in, std::string* error);
    bool AddDataStream(const AVStream& in, std::string* error);
    bool AddCoverAttachment(const AVStream& in, std::string* error);
    bool CopyStream(const AVStream& in, std::uint32_t tag, std::string* error);
    void LeaveOut(const AVStream& in, const std::string& what) const;
    bool CopyChapters(std::string* error);
    bool WriteHeader(std::string* error);
    bool StartMuxer(const char* movflags, std::string* error);

    void FillFrame16(const std::uint16_t* left, const std::uint16_t* right);
    void FillFrame(const std::uint8_t* left, const std::uint8_t* right);
    bool Encode(const AVFrame* frame, std::string* error);
    bool WriteCarriedUntil(std::int64_t microseconds, std::string* error);
    bool WritePacket(AVPacket* packet, std::string* error);
    std::string Failure(const std::string& what, int code) const;

    std::string path_;
    OutputFile file_;
    VideoOptions options_;
    VideoSource* source_ = nullptr;
    StereoGeometry geometry_;
    VideoStreamFacts facts_;

    OutputContext output_;
    CodecContext encoder_;
    Frame frame_;
    Packet packet_;
    AVStream* videoStream_ = nullptr;

    std::vector<Route> routes_;              // by input stream index
    std::vector<std::int64_t> lastDts_;      // by output stream index, in its time base
    std::vector<int> cameraMotionTracks_;    // the MP4/MOV track numbers of camm tracks
    std::string carriedMotion_;              // the motion tracks' tags, "camm, gpmd"
    std::map<std::int64_t, std::int64_t> durations_;  // frame pts -> duration, encoder time base

    std::int64_t lastPts_ = AV_NOPTS_VALUE;  // of the last frame given, encoder time base
    std::int64_t videoEnd_ = 0;              // end of the last frame given, in microseconds
    long long framesWritten_ = 0;
    bool fileOpen_ = false;  // output_->pb is the context over file_
    bool movVrBoxes_ = false;  // a QuickTime file, to get its VR180 boxes once finished
    bool finished_ = false;
};

}  // namespace nuvrel::tool

#endif
