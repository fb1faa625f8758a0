// Transcoding an audio stream for the output container; see video_audio.h.
#include "video_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace nuvrel::tool {

namespace {

// 64 kb/s a channel: transparent for AAC at stereo's 128 kb/s, as the ffmpeg program chooses.
constexpr std::int64_t kBitsPerChannel = 64000;
// The cap is reached at eight channels: six ask for 384000 bits per second, eight for 512000, and
// sixteen still get 512000.
constexpr std::int64_t kMostBits = 512000;

// Gives the input's rate where the encoder lists it, or where the encoder has no list; otherwise
// the nearest listed rate. With 48000, 24000 and 16000 on offer, 44100 becomes 48000 (3900 away).
// On a tie the rate listed first wins, since only a strictly smaller distance replaces it.
int SampleRateFor(const AVCodec& encoder, int rate) {
    if (encoder.supported_samplerates == nullptr) {
        return rate;
    }
    int best = 0;
    // The list ends with a 0, which is also why 0 can stand for "nothing chosen yet" in best.
    for (const int* it = encoder.supported_samplerates; *it != 0; ++it) {
        if (*it == rate) {
            return rate;
        }
        if (best == 0 || std::abs(*it - rate) < std::abs(best - rate)) {
            best = *it;
        }
    }
    return best;
}

// The input's channel layout where the encoder takes it, else one of its own with as many
// channels, else stereo.
void ChannelLayoutFor(const AVCodec& encoder, const AVChannelLayout& given, AVChannelLayout* chosen) {
    // A count of channels without their order (PCM from many files): the usual order for the count.
    AVChannelLayout input{};
    if (given.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&input, given.nb_channels);
    } else {
        av_channel_layout_copy(&input, &given);
    }
    // Without a list the encoder states no restriction, so the input's layout goes through. Every
    // way out releases input, because a custom layout owns allocated memory.
    if (encoder.ch_layouts == nullptr) {
        av_channel_layout_copy(chosen, &input);
        av_channel_layout_uninit(&input);
        return;
    }
    const AVChannelLayout* sameCount = nullptr;
    for (const AVChannelLayout* it = encoder.ch_layouts; it->nb_channels != 0; ++it) {
        if (av_channel_layout_compare(it, &input) == 0) {
            av_channel_layout_copy(chosen, it);
            av_channel_layout_uninit(&input);
            return;
        }
        // Only the first layout with the right count is kept, and the search goes on, because an
        // exact match may still come later in the list.
        if (sameCount == nullptr && it->nb_channels == input.nb_channels) {
            sameCount = it;
        }
    }
    if (sameCount != nullptr) {
        av_channel_layout_copy(chosen, sameCount);
    } else {
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(chosen, &stereo);
    }
    av_channel_layout_uninit(&input);
}

}  // namespace

// Builds the chain from decoder through resampler and FIFO to encoder, and must succeed before
// Write or Finish is called. The output stream comes last, so a failure in an earlier step adds no
// stream to the output.
bool AudioTranscoder::Open(const AVStream& input, const AVCodec& encoder, AVFormatContext* output,
                           std::string* error) {
    inputTimeBase_ = input.time_base;
    const AVCodec* decoder = avcodec_find_decoder(input.codecpar->codec_id);
    if (decoder == nullptr) {
        *error = std::string("no decoder for ") + avcodec_get_name(input.codecpar->codec_id) + " audio";
        return false;
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    encoder_.reset(avcodec_alloc_context3(&encoder));
    decoded_.reset(av_frame_alloc());
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!decoder_ || !encoder_ || !decoded_ || !frame_ || !packet_) {
        *error = "out of memory";
        return false;
    }
    int result = avcodec_parameters_to_context(decoder_.get(), input.codecpar);
    if (result >= 0) {
        // Tells the decoder the unit of the packets' timestamps; Decode relies on the same unit
        // when it rescales the first frame's time.
        decoder_->pkt_timebase = input.time_base;
        result = avcodec_open2(decoder_.get(), decoder, nullptr);
    }
    if (result < 0) {
        *error = std::string("cannot open the ") + decoder->name + " decoder: " + AvErrorText(result);
        return false;
    }

    AVCodecContext& out = *encoder_;
    // The rate and layout are read from the opened decoder, not from the stream's parameters,
    // since opening may settle them.
    out.sample_rate = SampleRateFor(encoder, decoder_->sample_rate);
    ChannelLayoutFor(encoder, decoder_->ch_layout, &out.ch_layout);
    out.sample_fmt = encoder.sample_fmts != nullptr ? encoder.sample_fmts[0] : decoder_->sample_fmt;
    out.bit_rate = std::min(kMostBits, kBitsPerChannel * out.ch_layout.nb_channels);
    // One tick is one sample, which lets nextPts_ advance by plain sample counts.
    out.time_base = AVRational{1, out.sample_rate};
    // Such containers (MP4 is one) keep the codec's setup data in their header, not in the
    // packets. The flag has to be set before the encoder is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        out.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    result = avcodec_open2(encoder_.get(), &encoder, nullptr);
    if (result < 0) {
        *error = std::string("cannot open the ") + encoder.name + " encoder: " + AvErrorText(result);
        return false;
    }

    SwrContext* resampler = nullptr;
    AVChannelLayout from{};
    // The same default order as in ChannelLayoutFor, so that both ends of the resampler agree and
    // channels are not remixed needlessly.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&from, decoder_->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&from, &decoder_->ch_layout);
    }
    result = swr_alloc_set_opts2(&resampler, &out.ch_layout, out.sample_fmt, out.sample_rate, &from,
                                 decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&from);
    // Ownership is taken before the result is checked, so the context is freed on failure too.
    resampler_.reset(resampler);
    if (result >= 0) {
        result = swr_init(resampler_.get());
    }
    if (result < 0) {
        *error = "cannot convert the samples: " + AvErrorText(result);
        return false;
    }
    // Only the starting capacity: the FIFO grows when more is written to it.
    const int frameSize = out.frame_size > 0 ? out.frame_size : 1024;
    fifo_.reset(av_audio_fifo_alloc(out.sample_fmt, out.ch_layout.nb_channels, frameSize));
    if (!fifo_) {
        *error = "out of memory";
        return false;
    }

    stream_ = NewEncodedStream(output, *encoder_, out.time_base, "audio", error);
    if (stream_ == nullptr) {
        return false;
    }
    return true;
}

// Takes packets of the input stream in its own time base. One call may write no packet or several,
// as the decoder, the FIFO and the encoder each hold samples back.
bool AudioTranscoder::Write(const AVPacket& packet, const PacketWriter& write, std::string* error) {
    return Decode(&packet, write, error);
}

// The order matters: the decoder's last frames must reach the FIFO before its remainder is
// encoded, and the encoder is flushed last because it takes no frames afterwards.
bool AudioTranscoder::Finish(const PacketWriter& write, std::string* error) {
    return Decode(nullptr, write, error) && EncodeFromFifo(true, write, error) && Encode(nullptr, write, error);
}

// One packet (nullptr: the flush) through the decoder, its samples converted into the FIFO, and
// every whole encoder frame the FIFO then holds encoded. A packet the decoder refuses is damage
// the audio survives: it is skipped, as the ffmpeg program skips it.
bool AudioTranscoder::Decode(const AVPacket* packet, const PacketWriter& write, std::string* error) {
    if (avcodec_send_packet(decoder_.get(), packet) < 0) {
        return true;
    }
    for (;;) {
        int result = avcodec_receive_frame(decoder_.get(), decoded_.get());
        // The decoder wants another packet, or its flush is complete; either way this packet has
        // yielded what it can.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            continue;
        }
        // Done once, for the first decoded frame; later times follow from the samples encoded. A
        // start of 500 in units of 1/1000 s becomes 24000 at 48000 Hz, and an unknown start
        // becomes 0.
        if (nextPts_ == AV_NOPTS_VALUE) {
            const std::int64_t start = decoded_->best_effort_timestamp;
            nextPts_ = start == AV_NOPTS_VALUE ? 0 : av_rescale_q(start, inputTimeBase_, encoder_->time_base);
        }
        Frame converted(av_frame_alloc());
        if (!converted) {
            *error = "out of memory";
            return false;
        }
        converted->format = encoder_->sample_fmt;
        converted->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout);
        // An upper bound that includes samples the resampler still holds. The count that
        // swr_convert returns is the one to use from here on.
        converted->nb_samples = swr_get_out_samples(resampler_.get(), decoded_->nb_samples);
        result = converted->nb_samples > 0 ? av_frame_get_buffer(converted.get(), 0) : 0;
        if (result < 0) {
            *error = "cannot allocate audio samples: " + AvErrorText(result);
            return false;
        }
        const int samples = converted->nb_samples > 0
                                ? swr_convert(resampler_.get(), converted->data, converted->nb_samples,
                                              const_cast<const std::uint8_t**>(decoded_->extended_data),
                                              decoded_->nb_samples)
                                : 0;
        av_frame_unref(decoded_.get());
        if (samples < 0) {
            *error = "cannot convert the samples: " + AvErrorText(samples);
            return false;
        }
        if (samples > 0 &&
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->data), samples) < samples) {
            *error = "out of memory";
            return false;
        }
        // Encoding after each decoded frame keeps the FIFO short: less than one encoder frame
        // stays behind.
        if (!EncodeFromFifo(false, write, error)) {
            return false;
        }
    }
}

// Whole frames of the encoder's size from the FIFO; with `last` also what remains.
bool AudioTranscoder::EncodeFromFifo(bool last, const PacketWriter& write, std::string* error) {
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : av_audio_fifo_size(fifo_.get());
    // With a frame size of 1024 and 2500 samples queued, two frames go out and 452 samples wait
    // for more input; with last they go out as a short third frame.
    while (av_audio_fifo_size(fifo_.get()) >= frameSize || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int samples = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
        // The encoder may still hold a reference to the previous buffer, so each round lets go of
        // it and allocates a new one.
        av_frame_unref(frame_.get());
        frame_->nb_samples = samples;
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
        int result = av_frame_get_buffer(frame_.get(), 0);
        if (result < 0) {
            *error = "cannot allocate audio samples: " + AvErrorText(result);
            return false;
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples);
        frame_->pts = nextPts_;
        // Frames follow without gaps: one of 1024 samples at 24000 puts the next at 25024.
        nextPts_ += samples;
        if (!Encode(frame_.get(), write, error)) {
            return false;
        }
    }
    return true;
}

// Sends one frame, or nullptr to flush, and passes on each packet that comes out, with its times
// turned from samples into the output stream's time base.
bool AudioTranscoder::Encode(const AVFrame* frame, const PacketWriter& write, std::string* error) {
    const int result = EncodeAndTake(encoder_.get(), frame, packet_.get(), [&](AVPacket* packet) {
        av_packet_rescale_ts(packet, encoder_->time_base, stream_->time_base);
        packet->stream_index = stream_->index;
        return write(packet, error);
    });
    // Only a negative result is described here. Any other nonzero result fails as well but leaves
    // *error alone, so a message from the packet writer is kept.
    if (result < 0) {
        *error = "cannot encode the audio: " + AvErrorText(result);
    }
    return result == 0;
}

}  // namespace nuvrel::tool
