// JPEG files from full-range 4:2:0 samples with libjpeg; see photo_jpeg.h.
#include "photo_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace nuvrel::tool {

namespace {

constexpr char kExifHeader[] = "Exif\0";  // and the string's own terminator: "Exif\0\0"
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtendedXmpHeader[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // with its terminator
// The largest APP13 payload: the segment's, less the header.
constexpr std::size_t kMaxPhotoshopBlock = kMaxApp1Payload - sizeof kPhotoshopHeader;

// libjpeg reports errors through error_exit, which must not return; the message is kept.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

// What libjpeg's memory destination grows; outside the function that calls setjmp, so that its
// values survive a longjmp.
struct JpegBuffer {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    ~JpegBuffer() { std::free(bytes); }
};

// One band of raw samples as libjpeg takes it: 16 luma rows and 8 rows of each chroma plane, each
// row padded to whole blocks by repeating its last sample, and rows below the picture repeating
// its last row.
class RawBand {
public:
    RawBand(const stereo::FrameView& picture, int width, int height)
        : picture_(picture),
          width_(width),
          height_(height),
          lumaWidth_((width + 15) / 16 * 16),
          samples_(static_cast<std::size_t>(lumaWidth_) * 32) {
        for (int r = 0; r < 16; ++r) {
            luma_[r] = &samples_[static_cast<std::size_t>(r) * lumaWidth_];
        }
        for (int r = 0; r < 8; ++r) {
            blue_[r] = &samples_[static_cast<std::size_t>(16 + r) * lumaWidth_];
            red_[r] = &samples_[static_cast<std::size_t>(24 + r) * lumaWidth_];
        }
    }

    JSAMPARRAY* Fill(int top) {
        for (int r = 0; r < 16; ++r) {
            CopyRow(0, std::min(top + r, height_ - 1), width_, luma_[r]);
        }
        for (int r = 0; r < 8; ++r) {
            const int row = std::min(top / 2 + r, height_ / 2 - 1);
            CopyRow(1, row, width_ / 2, blue_[r]);
            CopyRow(2, row, width_ / 2, red_[r]);
        }
        return planes_;
    }

private:
    void CopyRow(int plane, int row, int samples, JSAMPROW out) const {
        const std::uint8_t* in = picture_.plane[plane] + row * picture_.stride[plane];
        std::memcpy(out, in, static_cast<std::size_t>(samples));
        const int padded = plane == 0 ? lumaWidth_ : lumaWidth_ / 2;
        std::fill(out + samples, out + padded, in[samples - 1]);
    }

    stereo::FrameView picture_;
    int width_;
    int height_;
    int lumaWidth_;
    std::vector<JSAMPLE> samples_;
    JSAMPROW luma_[16];
    JSAMPROW blue_[8];
    JSAMPROW red_[8];
    JSAMPARRAY planes_[3] = {luma_, blue_, red_};
};

bool Compress(jpeg_compress_struct& info, JpegErrors& errors, JpegBuffer& buffer, RawBand& band, int width,
              int height, int quality, const JpegMetadata& metadata, std::string* error) {
    if (setjmp(errors.jump) != 0) {
        *error = errors.message;
        return false;
    }
    jpeg_mem_dest(&info, &buffer.bytes, &buffer.size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.raw_data_in = TRUE;
    info.write_JFIF_header = metadata.app1.empty() ? TRUE : FALSE;
    // 4:2:0: luma at full resolution, each chroma sample for 2 x 2 luma samples.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    for (const std::string& payload : metadata.app1) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    if (!metadata.iccProfile.empty()) {
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(metadata.iccProfile.data()),
                               static_cast<unsigned>(metadata.iccProfile.size()));
    }
    if (!metadata.photoshop.empty()) {
        const std::string payload = std::string(kPhotoshopHeader, sizeof kPhotoshopHeader) + metadata.photoshop;
        jpeg_write_marker(&info, JPEG_APP0 + 13, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    for (int top = 0; top < height; top += 16) {
        jpeg_write_raw_data(&info, band.Fill(top), 16);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

bool EncodeJpeg(const stereo::FrameView& picture, int width, int height, int quality, const JpegMetadata& metadata,
                std::string* jpeg, std::string* error) {
    for (const std::string& payload : metadata.app1) {
        if (payload.size() > kMaxApp1Payload) {
            *error = "a metadata segment of " + std::to_string(payload.size()) + " bytes does not fit in a JPEG";
            return false;
        }
    }
    // ICC's embedding numbers its segments in one byte.
    if (metadata.photoshop.size() > kMaxPhotoshopBlock || metadata.iccProfile.size() > 255 * 65519) {
        *error = "a metadata block does not fit in a JPEG";
        return false;
    }
    RawBand band(picture, width, height);
    JpegBuffer buffer;
    JpegErrors errors{};
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.output_message = OnJpegMessage;
    jpeg_create_compress(&info);
    const bool compressed = Compress(info, errors, buffer, band, width, height, quality, metadata, error);
    jpeg_destroy_compress(&info);
    if (!compressed) {
        *error = "libjpeg: " + *error;
        return false;
    }
    jpeg->assign(reinterpret_cast<const char*>(buffer.bytes), buffer.size);
    return true;
}

std::string ExifPayload(const std::string& tiff) {
    return std::string(kExifHeader, sizeof kExifHeader) + tiff;
}

std::vector<std::string> XmpPayloads(const std::string& main, const std::string& extended, const std::string& guid) {
    std::vector<std::string> payloads;
    payloads.push_back(std::string(kXmpHeader, sizeof kXmpHeader) + main);
    // Each extended piece: the header with its terminator, the digest, the whole extended packet's
    // length and this piece's offset in it (32 bits each, big-endian), then the piece.
    const std::size_t headerBytes = sizeof kExtendedXmpHeader + guid.size() + 8;
    const std::size_t pieceBytes = kMaxApp1Payload - headerBytes;
    const auto bigEndian = [](std::size_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
        }
        return bytes;
    };
    for (std::size_t offset = 0; offset < extended.size(); offset += pieceBytes) {
        payloads.push_back(std::string(kExtendedXmpHeader, sizeof kExtendedXmpHeader) + guid +
                           bigEndian(extended.size()) + bigEndian(offset) + extended.substr(offset, pieceBytes));
    }
    return payloads;
}

}  // namespace nuvrel::tool
