// Encoded video as the tool's frame sink: the dewarped eyes joined side by side or top/bottom,
// encoded (libx264 by default), muxed by the output name's extension with the input's audio.
//
// The loop is FFmpeg's own (its muxing and remuxing examples): send a frame to the encoder,
// receive its packets, rescale their timestamps from the encoder's time base to the stream's,
// and write them interleaved; at the end send the flush, receive the rest, write the trailer.
//
// Timestamps are the input's, in the input stream's time base, so the frame rate and any
// variable timing carry over. The audio streams are copied packet for packet from a second reader
// of the input file, kept just ahead of the video written, so the muxer interleaves them without
// holding much. The file is written under a temporary name next to the output and renamed by
// Finish; a sink that is not finished removes it.
//
// VR180 metadata: the video stream gets the stereo 3D side data (side by side or top/bottom) and
// the spherical side data (equirectangular, cropped to 180 x 180 degrees by its bounds), which the
// mp4 and mkv muxers write as their own boxes and elements.
#ifndef NUVREL_TOOL_VIDEO_SINK_H
#define NUVREL_TOOL_VIDEO_SINK_H

#include <string>
#include <vector>

#include "av_handles.h"
#include "frame_layout.h"
#include "frame_sink.h"
#include "video.h"
#include "video_source.h"

namespace nuvrel::tool {

class VideoSink : public FrameSink {
public:
    VideoSink() = default;
    ~VideoSink() override;
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    bool Open(const std::string& path, const VideoSource& source, const VideoOptions& options, std::string* error);

    bool Write(const std::uint8_t* left, const std::uint8_t* right, std::int64_t timestamp,
               std::string* error) override;
    bool Finish(std::string* error) override;

private:
    bool CreateMuxer(std::string* error);
    bool OpenEncoder(std::string* error);
    bool EncoderSettings(AVDictionary** settings, std::string* error) const;
    bool AddVideoStream(std::string* error);
    bool AddVrMetadata(std::string* error);
    bool AddAudioStreams(std::string* error);
    bool WriteHeader(std::string* error);

    void FillFrame(const std::uint8_t* left, const std::uint8_t* right);
    bool Encode(const AVFrame* frame, std::string* error);
    bool CopyAudioUntil(std::int64_t microseconds, std::string* error);
    std::string Failure(const std::string& what, int code) const;

    std::string path_;
    std::string temporaryPath_;
    VideoOptions options_;
    StereoGeometry geometry_;
    VideoStreamFacts facts_;

    OutputContext output_;
    CodecContext encoder_;
    Frame frame_;
    Packet packet_;
    AVStream* videoStream_ = nullptr;

    // The input's audio, read a second time.
    InputContext audioInput_;
    Packet audioPacket_;
    std::vector<int> audioStreamMap_;  // input stream index -> output stream index, or -1
    bool audioPending_ = false;        // audioPacket_ holds a packet not yet written
    bool audioEnded_ = true;

    std::int64_t videoEnd_ = 0;  // end of the last frame given, in microseconds
    long long framesWritten_ = 0;
    bool fileOpen_ = false;
    bool finished_ = false;
};

}  // namespace nuvrel::tool

#endif
