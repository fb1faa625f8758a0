// Decoding a photo into one stereo frame; see photo_source.h.
#include "photo_source.h"

#include <sys/stat.h>

#include <cstring>

#include "av_handles.h"
#include "photo_colour.h"

namespace nuvrel::tool {

namespace {

// A decoded picture that the decoder marks as damaged is refused; a JPEG that does not say its
// range is full range, as JPEG's YCbCr is.
bool PictureComplete(const std::string& path, AVCodecID codec, AVFrame* picture, std::string* error) {
    if (picture->decode_error_flags != 0 || (picture->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        *error = "cannot decode " + path + ": its data is damaged or cut short";
        return false;
    }
    if (codec == AV_CODEC_ID_MJPEG && picture->color_range == AVCOL_RANGE_UNSPECIFIED) {
        picture->color_range = AVCOL_RANGE_JPEG;
    }
    return true;
}

// The one picture of a still image file: packets of its first video stream into the decoder
// until a picture comes out, then the flush (a decoder may hold the picture until it).
bool DecodePicture(const std::string& path, Frame* picture, std::string* error) {
    AVDictionary* settings = nullptr;
    // A name is the file itself, never a numbered sequence of files.
    av_dict_set(&settings, "pattern_type", "none", 0);
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, path.c_str(), nullptr, &settings);
    av_dict_free(&settings);
    if (result < 0) {
        *error = "cannot open " + path + ": " + AvErrorText(result);
        return false;
    }
    InputContext input(opened);
    int index = -1;
    for (unsigned i = 0; i < input->nb_streams && index < 0; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = static_cast<int>(i);
        }
    }
    if (index < 0) {
        *error = path + " holds no picture";
        return false;
    }
    const AVCodecParameters& parameters = *input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) {
        *error = "no decoder for the " + std::string(avcodec_get_name(parameters.codec_id)) + " picture of " + path;
        return false;
    }
    CodecContext decoder(avcodec_alloc_context3(codec));
    Packet packet(av_packet_alloc());
    picture->reset(av_frame_alloc());
    if (!decoder || !packet || !*picture) {
        *error = "out of memory";
        return false;
    }
    // Damage fails the picture: the decoders' checks on (chunk CRCs, the bitstream, the buffer's
    // end), and their errors returned rather than concealed (a JPEG cut short would otherwise come
    // out with its lower part filled flat). TIFF's decoder would also refuse every tag it does not
    // know, which is no damage; its damage fails it anyway.
    decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (codec->id != AV_CODEC_ID_TIFF) {
        decoder->err_recognition |= AV_EF_EXPLODE;
    }
    result = avcodec_parameters_to_context(decoder.get(), &parameters);
    if (result >= 0) {
        result = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (result < 0) {
        *error = "cannot open the " + std::string(codec->name) + " decoder for " + path + ": " + AvErrorText(result);
        return false;
    }
    bool flushed = false;
    for (;;) {
        result = avcodec_receive_frame(decoder.get(), picture->get());
        if (result == 0) {
            return PictureComplete(path, codec->id, picture->get(), error);
        }
        if (result != AVERROR(EAGAIN) || flushed) {
            break;
        }
        result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF) {
            flushed = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (result < 0) {
            break;
        }
        if (packet->stream_index == index) {
            result = avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
        if (result < 0) {
            break;
        }
    }
    if (result == AVERROR_INVALIDDATA) {
        *error = "cannot decode " + path + ": its data is damaged or cut short";
        return false;
    }
    *error = "cannot decode " + path + (result < 0 && result != AVERROR_EOF ? ": " + AvErrorText(result) : "");
    return false;
}

}  // namespace

bool PhotoSource::Open(const std::string& path, std::string* error) {
    path_ = path;
    Frame picture;
    if (!DecodePicture(path, &picture, error)) {
        return false;
    }
    // The size checked is that of the decoded picture, not the one the container declares.
    const std::string sizeProblem = StereoSizeProblem(picture->width, picture->height);
    if (!sizeProblem.empty()) {
        *error = path + " is not a stereo photo: " + sizeProblem;
        return false;
    }
    // The frame is described as gapless: rows follow each other without padding, and the chroma
    // plane starts right after the last luma row. For a height of 4000 that is row 4000, counted
    // from 0.
    geometry_.frameWidth = picture->width;
    geometry_.frameHeight = picture->height;
    geometry_.rowStride = picture->width;
    geometry_.chromaRow = picture->height;
    frame_.resize(geometry_.InputFrameBytes());
    std::string problem;
    if (!DecodedToNv21(*picture, frame_.data(), &problem)) {
        *error = "cannot use " + path + ": " + problem;
        return false;
    }
    return true;
}

// The photo acts as a stream of one frame: the first call copies it out, every later one reports
// the end. The caller's buffer must hold geometry_.InputFrameBytes() bytes, the size Open gave
// frame_.
ReadOutcome PhotoSource::Read(std::uint8_t* frame, FrameTime* time, std::string* /*error*/) {
    if (delivered_) {
        return ReadOutcome::kEnd;
    }
    std::memcpy(frame, frame_.data(), frame_.size());
    *time = FrameTime{0, 1};
    delivered_ = true;
    return ReadOutcome::kFrame;
}

// Files are compared by device and inode rather than by name, so a relative path, a symbolic link
// or a hard link to the photo counts as the photo itself. A name that does not exist yet makes
// stat fail, and the answer is false.
bool PhotoSource::Reads(const std::string& name) const {
    struct stat mine;
    struct stat other;
    return ::stat(path_.c_str(), &mine) == 0 && ::stat(name.c_str(), &other) == 0 && mine.st_dev == other.st_dev &&
           mine.st_ino == other.st_ino;
}

}  // namespace nuvrel::tool
