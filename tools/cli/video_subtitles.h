// A text subtitle stream the output container cannot hold as it is, converted on its way there as
// the ffmpeg program converts it: SubRip, ASS or WebVTT from a .mkv into an .mp4 as mov_text, an
// .mp4's mov_text into a .mkv as ASS or a .webm as WebVTT.
//
// Text subtitle decoders all give their events as ASS dialogue lines, which every text subtitle
// encoder takes; the decoder's ASS header (styles) goes to the encoder. Each event is encoded at
// its own time with its display length as the packet's duration, on the output's time line.
// Bitmap subtitles (DVD, Blu-ray) have no text to convert: TextSubtitleCodec says so first.
#ifndef NUVREL_TOOL_VIDEO_SUBTITLES_H
#define NUVREL_TOOL_VIDEO_SUBTITLES_H

#include <functional>
#include <string>
#include <vector>

#include "av_handles.h"

namespace nuvrel::tool {

// Whether a codec is text subtitles (subrip, ass, webvtt, mov_text, text ...).
bool TextSubtitleCodec(AVCodecID codec);

class SubtitleConverter {
public:
    using PacketWriter = std::function<bool(AVPacket* packet, std::string* error)>;

    // Sets up the decoder for `input`, the encoder, and the output stream in `output` (with the
    // input stream's metadata and disposition left to the caller). False with *error.
    bool Open(const AVStream& input, const AVCodec& encoder, AVFormatContext* output, std::string* error);
    const AVStream& OutputStream() const { return *stream_; }

    // One packet of the input stream, its timestamps in the input stream's time base.
    bool Write(const AVPacket& packet, const PacketWriter& write, std::string* error);

private:
    CodecContext decoder_;
    CodecContext encoder_;
    AVStream* stream_ = nullptr;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace nuvrel::tool

#endif
