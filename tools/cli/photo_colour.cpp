// Colour conversion of still pictures; see photo_colour.h.
#include "photo_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "av_handles.h"
#include "stereo/frame_convert.h"

namespace nuvrel::tool {

namespace {

// Both directions, into NV21 and back to RGB, share these flags through Convert; changing one
// changes the bytes of converted inputs and of PNG outputs alike.
constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The yuvj formats are their yuv twins in full range; swscale wants the twin and the range apart.
AVPixelFormat WithoutRangeInName(AVPixelFormat format, bool* fullRange) {
    // *fullRange is written only for the yuvj names and left alone otherwise, so the caller must
    // set it first. YUVJ422P with false gives YUV422P and true; YUV422P with false stays as it is.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ440P:
            *fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ444P:
            *fullRange = true;
            return AV_PIX_FMT_YUV444P;
        default:
            return format;
    }
}

// A borrowed description of the input: it owns no pixels, and the plane and stride arrays must
// outlive the Convert call that reads them.
struct Picture {
    const std::uint8_t* const* planes;
    const int* strides;
    AVPixelFormat format;
    bool fullRange;
    int colourSpace;  // SWS_CS_*, of a YUV picture
};

// One swscale pass at the same size; the destination's YUV, if any, is full-range BT.601.
bool Convert(const Picture& in, int width, int height, std::uint8_t* const outPlanes[4], const int outStrides[4],
             AVPixelFormat outFormat, std::string* problem) {
    // Starts from what the caller knows of the range; a yuvj format name can then raise it to
    // full, but nothing here lowers it.
    bool inFull = in.fullRange;
    const AVPixelFormat inFormat = WithoutRangeInName(in.format, &inFull);
    // Source and destination sizes are equal, so swscale changes only the pixel format, the chroma
    // sampling and the colour encoding.
    Scaler scaler(sws_getContext(width, height, inFormat, width, height, outFormat, kScalerFlags, nullptr, nullptr,
                                 nullptr));
    if (!scaler) {
        // The message names the format as it was decoded, not the twin. FFmpeg returns null for a
        // format number it does not know, hence the fallback text.
        const char* name = av_get_pix_fmt_name(in.format);
        *problem = std::string("swscale cannot convert ") + (name != nullptr ? name : "its pixel format") + " to " +
                   av_get_pix_fmt_name(outFormat);
        return false;
    }
    // RGB has no limited-range form here, so an RGB input is declared full range whatever the
    // picture says; only YUV inputs follow inFull.
    const bool inRgb = (av_pix_fmt_desc_get(inFormat)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // The first table and range describe the input, the second pair the output, fixed at BT.601
    // and full range. Brightness 0 and contrast and saturation 1 << 16, which is 1.0 in 16.16
    // fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(in.colourSpace), inRgb ? 1 : (inFull ? 1 : 0),
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    sws_scale(scaler.get(), in.planes, in.strides, 0, height, outPlanes, outStrides);
    return true;
}

// Unspecified, RGB and other matrices fall back to BT.601, the matrix JPEG uses, in line with
// DecodedToNv21 counting an unspecified matrix as BT.601.
int ScalerColourSpace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

}  // namespace

bool DecodedToNv21(const AVFrame& picture, std::uint8_t* nv21, std::string* problem) {
    const int width = picture.width;
    const int height = picture.height;
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture.format);
    // Only YUVJ420P needs naming here, because it decides the repacking shortcut below; the other
    // yuvj formats get their full range inside Convert.
    const bool fullRange = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
    // BT470BG and SMPTE170M are the two FFmpeg names for the BT.601 matrix, so either can skip the
    // conversion.
    const bool bt601 = picture.colorspace == AVCOL_SPC_UNSPECIFIED || picture.colorspace == AVCOL_SPC_BT470BG ||
                       picture.colorspace == AVCOL_SPC_SMPTE170M;
    // Full-range BT.601 4:2:0 already: the stereo layer repacks it.
    if (fullRange && bt601 &&
        (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_NV12 ||
         format == AV_PIX_FMT_NV21)) {
        stereo::FrameView view;
        view.format = format == AV_PIX_FMT_NV21   ? stereo::PixelFormat::kNV21
                      : format == AV_PIX_FMT_NV12 ? stereo::PixelFormat::kNV12
                                                  : stereo::PixelFormat::kI420;
        // The strides are passed on with the planes because FFmpeg may pad its rows, while the
        // NV21 frame being filled has none.
        for (int p = 0; p < stereo::PlaneCount(view.format); ++p) {
            view.plane[p] = picture.data[p];
            view.stride[p] = picture.linesize[p];
        }
        stereo::PackFrame(view, width, height, nv21);
        return true;
    }
    // NV21 is a luma plane followed by interleaved chroma at half height, both with rows of width
    // bytes. At 4000 x 2000 the chroma starts at byte 8,000,000 and the frame ends at 12,000,000.
    // The cast makes the product size_t, so it cannot overflow int.
    std::uint8_t* const outPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int outStrides[4] = {width, width, 0, 0};
    const Picture in{picture.data, picture.linesize, format, fullRange, ScalerColourSpace(picture.colorspace)};
    return Convert(in, width, height, outPlanes, outStrides, AV_PIX_FMT_NV21, problem);
}

bool RgbToFullRangeNv21(const std::uint8_t* rgb, int width, int height, std::uint8_t* nv21, std::string* problem) {
    const std::uint8_t* const inPlanes[4] = {rgb, nullptr, nullptr, nullptr};
    // Rows are packed at three bytes a pixel with no padding; a padded buffer would come out
    // skewed.
    const int inStrides[4] = {width * 3, 0, 0, 0};
    std::uint8_t* const outPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int outStrides[4] = {width, width, 0, 0};
    const Picture in{inPlanes, inStrides, AV_PIX_FMT_RGB24, true, SWS_CS_ITU601};
    return Convert(in, width, height, outPlanes, outStrides, AV_PIX_FMT_NV21, problem);
}

bool FullRangeNv21ToRgb(const std::uint8_t* nv21, int width, int height, std::uint8_t* rgb, std::string* problem) {
    const std::uint8_t* const inPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int inStrides[4] = {width, width, 0, 0};
    std::uint8_t* const outPlanes[4] = {rgb, nullptr, nullptr, nullptr};
    const int outStrides[4] = {width * 3, 0, 0, 0};
    // Marked full range and BT.601 to match what the two functions above produce: luma 0 becomes
    // black and 255 white, with no stretching from 16..235.
    const Picture in{inPlanes, inStrides, AV_PIX_FMT_NV21, true, SWS_CS_ITU601};
    return Convert(in, width, height, outPlanes, outStrides, AV_PIX_FMT_RGB24, problem);
}

}  // namespace nuvrel::tool
