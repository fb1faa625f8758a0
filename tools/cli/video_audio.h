// An audio stream the output container cannot hold as it is, transcoded on its way there: PCM
// from a .mov or .avi, FLAC or Opus from a .mkv, into an .mp4 as AAC.
//
// The steps are FFmpeg's transcode_aac example: decode each packet, convert the samples to the
// encoder's sample format (libswresample; the rate and the channels stay), gather them in a FIFO
// and encode them in the encoder's frame size; at the end flush the decoder, encode the rest (a
// last short frame) and flush the encoder. The output's timestamps count samples from the first
// decoded frame's time, so the track starts where the input's did on the output's time line.
#ifndef NUVREL_TOOL_VIDEO_AUDIO_H
#define NUVREL_TOOL_VIDEO_AUDIO_H

#include <functional>
#include <string>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "av_handles.h"

namespace nuvrel::tool {

struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct ResamplerFree {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

class AudioTranscoder {
public:
    // Writes a packet of the output stream (its timestamps in the stream's time base); false with
    // *error when the muxer refuses it.
    using PacketWriter = std::function<bool(AVPacket* packet, std::string* error)>;

    // Sets up the decoder for `input`, the encoder, and the output stream in `output` (with the
    // input stream's metadata and disposition). False with *error.
    bool Open(const AVStream& input, const AVCodec& encoder, AVFormatContext* output, std::string* error);
    const AVStream& OutputStream() const { return *stream_; }

    bool Write(const AVPacket& packet, const PacketWriter& write, std::string* error);
    bool Finish(const PacketWriter& write, std::string* error);

private:
    bool Decode(const AVPacket* packet, const PacketWriter& write, std::string* error);
    bool EncodeFromFifo(bool last, const PacketWriter& write, std::string* error);
    bool Encode(const AVFrame* frame, const PacketWriter& write, std::string* error);

    AVRational inputTimeBase_{1, 1};
    CodecContext decoder_;
    CodecContext encoder_;
    std::unique_ptr<SwrContext, ResamplerFree> resampler_;
    std::unique_ptr<AVAudioFifo, AudioFifoFree> fifo_;
    Frame decoded_;
    Frame frame_;
    Packet packet_;
    AVStream* stream_ = nullptr;
    std::int64_t nextPts_ = AV_NOPTS_VALUE;  // in samples
};

}  // namespace nuvrel::tool

#endif
