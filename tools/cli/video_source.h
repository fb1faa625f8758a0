// Decoded video frames as the tool's frame source: the first video stream of a media file.
//
// The loop is FFmpeg's own (its transcoding example): read a packet, send it to the decoder,
// receive frames, and at the end of the file send the flush and receive the rest. Each frame
// becomes one packed side-by-side NV21 frame: 8-bit 4:2:0 (yuv420p, yuvj420p, nv12, nv21) by
// reordering the chroma samples only, exactly; any other format through swscale. Timestamps stay
// in the stream's time base. An input that fails to read or decode, or that ends well before the
// frames its header announces, is reported as damaged with the frame and time where it happened.
#ifndef NUVREL_TOOL_VIDEO_SOURCE_H
#define NUVREL_TOOL_VIDEO_SOURCE_H

#include <string>

#include "av_handles.h"
#include "frame_source.h"

namespace nuvrel::tool {

// What an encoded output carries over from its input's video stream.
struct VideoStreamFacts {
    std::string path;
    AVRational timeBase{1, 25};
    AVRational frameRate{25, 1};
    AVRational sampleAspect{0, 1};
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

class VideoSource : public FrameSource {
public:
    bool Open(const std::string& path, std::string* error);

    const StereoGeometry& Geometry() const override { return geometry_; }
    long long FrameCount() const override { return expectedFrames_; }
    ReadOutcome Read(std::uint8_t* frame, std::int64_t* timestamp, std::string* error) override;
    bool Reads(const std::string& name) const override;

    const VideoStreamFacts& Facts() const { return facts_; }

private:
    bool OpenDecoder(std::string* error);
    bool SendNextPacket(std::string* error);
    ReadOutcome Ended(std::string* error) const;
    bool ToNv21(const AVFrame& decoded, std::uint8_t* frame, std::string* problem);
    std::string Where() const;

    InputContext input_;
    CodecContext decoder_;
    Frame decoded_;
    Packet packet_;
    Scaler scaler_;
    AVStream* stream_ = nullptr;
    StereoGeometry geometry_;
    VideoStreamFacts facts_;
    long long expectedFrames_ = 0;  // from the header, 0 when it does not say
    long long framesRead_ = 0;
    std::int64_t lastTimestamp_ = AV_NOPTS_VALUE;
    bool flushed_ = false;
};

}  // namespace nuvrel::tool

#endif
