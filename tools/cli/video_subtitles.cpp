// Converting a text subtitle stream for the output container; see video_subtitles.h.
#include "video_subtitles.h"

#include <cstring>

namespace nuvrel::tool {

namespace {

// Room for one encoded event: the ffmpeg program's own bound for a subtitle packet.
constexpr std::size_t kLargestEvent = 1024 * 1024;

// Used as a unique_ptr deleter: it releases what the decoder allocated inside the AVSubtitle, not
// the struct itself, which is a local variable in Write.
struct SubtitleFree {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

}  // namespace

// An id libavcodec has no descriptor for counts as not text, and so does a bitmap format, whose
// descriptor is a subtitle one without the text property.
bool TextSubtitleCodec(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor != nullptr && descriptor->type == AVMEDIA_TYPE_SUBTITLE &&
           (descriptor->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

bool SubtitleConverter::Open(const AVStream& input, const AVCodec& encoder, AVFormatContext* output,
                             std::string* error) {
    const AVCodec* decoder = avcodec_find_decoder(input.codecpar->codec_id);
    if (decoder == nullptr) {
        *error = std::string("no decoder for ") + avcodec_get_name(input.codecpar->codec_id) + " subtitles";
        return false;
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    encoder_.reset(avcodec_alloc_context3(&encoder));
    if (!decoder_ || !encoder_) {
        *error = "out of memory";
        return false;
    }
    int result = avcodec_parameters_to_context(decoder_.get(), input.codecpar);
    if (result >= 0) {
        // The decoder needs this to turn packet times into AV_TIME_BASE units. Without it events
        // come out with no pts, and Write would drop every one.
        decoder_->pkt_timebase = input.time_base;
        result = avcodec_open2(decoder_.get(), decoder, nullptr);
    }
    if (result < 0) {
        *error = "cannot open the " + std::string(decoder->name) + " decoder: " + AvErrorText(result);
        return false;
    }
    // The styles the events refer to, as the decoder describes them.
    if (decoder_->subtitle_header != nullptr && decoder_->subtitle_header_size > 0) {
        // Allocated with FFmpeg's allocator because the encoder context takes ownership and frees
        // it. The extra zeroed byte terminates the header as a string and is not counted in
        // subtitle_header_size.
        encoder_->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
        if (encoder_->subtitle_header == nullptr) {
            *error = "out of memory";
            return false;
        }
        std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, decoder_->subtitle_header_size);
        encoder_->subtitle_header_size = decoder_->subtitle_header_size;
    }
    // The header, time base, size and flags must all be in place before avcodec_open2, since
    // encoders read their setup while opening.
    encoder_->time_base = AV_TIME_BASE_Q;
    encoder_->width = input.codecpar->width;
    encoder_->height = input.codecpar->height;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    result = avcodec_open2(encoder_.get(), &encoder, nullptr);
    if (result < 0) {
        *error = "cannot open the " + std::string(encoder.name) + " encoder: " + AvErrorText(result);
        return false;
    }
    // Comes after the encoder is opened, so that the stream can describe its final parameters. The
    // pointer is only borrowed, so `output` must outlive every later use of this converter.
    stream_ = NewEncodedStream(output, *encoder_, input.time_base, "subtitles", error);
    if (stream_ == nullptr) {
        return false;
    }
    buffer_.resize(kLargestEvent);
    return true;
}

// Needs a successful Open first. True means the caller may go on, even if the packet produced no
// output; false means encoding, allocation or `write` failed.
bool SubtitleConverter::Write(const AVPacket& packet, const PacketWriter& write, std::string* error) {
    AVSubtitle subtitle{};
    int got = 0;
    // The decoder takes a packet it does not change; its interface predates const.
    const int used = avcodec_decode_subtitle2(decoder_.get(), &subtitle, &got, const_cast<AVPacket*>(&packet));
    if (used < 0 || got == 0) {
        return true;  // a damaged or empty event: left out, as the ffmpeg program leaves it
    }
    // Takes over only once an event exists, so each return below releases it.
    std::unique_ptr<AVSubtitle, SubtitleFree> owned(&subtitle);
    if (subtitle.pts == AV_NOPTS_VALUE) {
        return true;
    }
    // The event's own start becomes the packet's time, its length the packet's duration.
    subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    // The length has to be taken before the start is cleared, and the encoder refuses an event
    // whose start is not 0. For example, a packet at 12 s with start 500 and end 2500 ms gets pts
    // 12500000, start 0 and end 2000.
    subtitle.end_display_time -= subtitle.start_display_time;
    subtitle.start_display_time = 0;
    const int size =
        avcodec_encode_subtitle(encoder_.get(), buffer_.data(), static_cast<int>(buffer_.size()), &subtitle);
    if (size < 0) {
        *error = "cannot convert a subtitle: " + AvErrorText(size);
        return false;
    }
    if (size == 0) {
        return true;
    }
    Packet out(av_packet_alloc());
    if (!out || av_new_packet(out.get(), size) < 0) {
        *error = "out of memory";
        return false;
    }
    std::memcpy(out->data, buffer_.data(), static_cast<std::size_t>(size));
    out->stream_index = stream_->index;
    // The stream's time base is read per event, as the muxer may change it when it writes its
    // header. In a 1/1000 base, the event above gets pts 12500 and duration 2000.
    out->pts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, stream_->time_base);
    out->dts = out->pts;
    out->duration = av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, stream_->time_base);
    // Each event decodes without reference to others, so every packet is a key packet.
    out->flags |= AV_PKT_FLAG_KEY;
    return write(out.get(), error);
}

}  // namespace nuvrel::tool
