// Colour conversion of still pictures; see photo_colour.h.
#include "photo_colour.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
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

// A picture in a buffer FFmpeg allocates: each row's stride aligned and each plane padded, as
// swscale's vector loads and stores assume. A gapless picture of an odd number of 16-pixel blocks
// would be read and written past its end.
Frame PaddedFrame(AVPixelFormat format, int width, int height) {
    Frame frame(av_frame_alloc());
    if (!frame) {
        return frame;
    }
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        frame.reset();
    }
    return frame;
}

// One swscale pass at the same size; the destination's YUV, if any, is full-range BT.601. The
// ranges are the scaler's options before it is set up: swscale chooses its copying shortcuts
// between YUV formats then, and a range set later would not reach them. `padded` says the input's
// planes are FFmpeg's own (a decoder's), which need no copy.
bool Convert(const Picture& in, bool padded, int width, int height, std::uint8_t* const outPlanes[4],
             const int outStrides[4], AVPixelFormat outFormat, std::string* problem) {
    bool inFull = in.fullRange;
    const AVPixelFormat inFormat = WithoutRangeInName(in.format, &inFull);
    const bool inRgb = (av_pix_fmt_desc_get(inFormat)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const int inRange = inRgb ? 1 : (inFull ? 1 : 0);
    Scaler scaler(sws_alloc_context());
    const std::pair<const char*, std::int64_t> settings[] = {
        {"srcw", width},        {"srch", height},        {"src_format", inFormat}, {"src_range", inRange},
        {"dstw", width},        {"dsth", height},        {"dst_format", outFormat}, {"dst_range", 1},
        {"sws_flags", kScalerFlags}};
    bool ready = static_cast<bool>(scaler);
    for (const auto& [name, value] : settings) {
        ready = ready && av_opt_set_int(scaler.get(), name, value, 0) >= 0;
    }
    if (!ready || sws_init_context(scaler.get(), nullptr, nullptr) < 0) {
        const char* name = av_get_pix_fmt_name(in.format);
        *problem = std::string("swscale cannot convert ") + (name != nullptr ? name : "its pixel format") + " to " +
                   av_get_pix_fmt_name(outFormat);
        return false;
    }
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(in.colourSpace), inRange,
                             sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    Frame input;
    const std::uint8_t* const* inPlanes = in.planes;
    const int* inStrides = in.strides;
    if (!padded) {
        input = PaddedFrame(inFormat, width, height);
        if (!input) {
            *problem = "out of memory";
            return false;
        }
        av_image_copy(input->data, input->linesize, const_cast<const std::uint8_t**>(in.planes), in.strides,
                      inFormat, width, height);
        inPlanes = input->data;
        inStrides = input->linesize;
    }
    Frame output = PaddedFrame(outFormat, width, height);
    if (!output) {
        *problem = "out of memory";
        return false;
    }
    const AVPixFmtDescriptor* inDescriptor = av_pix_fmt_desc_get(inFormat);
    if (!inRgb && inDescriptor->nb_components <= 2 && outFormat == AV_PIX_FMT_NV21) {
        // swscale's shortcut from grey to NV21 copies the luma and leaves the chroma unwritten:
        // grey's chroma is neutral.
        std::memset(output->data[1], 128, static_cast<std::size_t>(output->linesize[1]) * ((height + 1) / 2));
    }
    sws_scale(scaler.get(), inPlanes, inStrides, 0, height, output->data, output->linesize);
    std::uint8_t* outCopy[4] = {outPlanes[0], outPlanes[1], outPlanes[2], outPlanes[3]};
    int outCopyStrides[4] = {outStrides[0], outStrides[1], outStrides[2], outStrides[3]};
    av_image_copy(outCopy, outCopyStrides, const_cast<const std::uint8_t**>(output->data), output->linesize, outFormat,
                  width, height);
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

bool IsFullRange(const AVFrame& picture) {
    if (picture.color_range != AVCOL_RANGE_UNSPECIFIED) {
        return picture.color_range == AVCOL_RANGE_JPEG;
    }
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture.format);
    bool named = false;
    WithoutRangeInName(format, &named);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // An RGB or grey picture of unknown range uses every level, as the still formats that store
    // them (PNG, TIFF, BMP) do; an unnamed YUV one is video's limited range.
    return named || descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0 ||
           descriptor->nb_components <= 2;
}

bool DecodedToNv21(const AVFrame& picture, std::uint8_t* nv21, std::string* problem) {
    const int width = picture.width;
    const int height = picture.height;
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture.format);
    const bool fullRange = IsFullRange(picture);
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
        for (int p = 0; p < stereo::PlaneCount(view.format); ++p) {
            view.plane[p] = picture.data[p];
            view.stride[p] = picture.linesize[p];
        }
        stereo::PackFrame(view, width, height, nv21);
        return true;
    }
    std::uint8_t* const outPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int outStrides[4] = {width, width, 0, 0};
    const Picture in{picture.data, picture.linesize, format, fullRange, ScalerColourSpace(picture.colorspace)};
    return Convert(in, true, width, height, outPlanes, outStrides, AV_PIX_FMT_NV21, problem);
}

bool RgbToFullRangeNv21(const std::uint8_t* rgb, int width, int height, std::uint8_t* nv21, std::string* problem) {
    const std::uint8_t* const inPlanes[4] = {rgb, nullptr, nullptr, nullptr};
    const int inStrides[4] = {width * 3, 0, 0, 0};
    std::uint8_t* const outPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int outStrides[4] = {width, width, 0, 0};
    const Picture in{inPlanes, inStrides, AV_PIX_FMT_RGB24, true, SWS_CS_ITU601};
    return Convert(in, false, width, height, outPlanes, outStrides, AV_PIX_FMT_NV21, problem);
}

bool FullRangeNv21ToRgb(const std::uint8_t* nv21, int width, int height, std::uint8_t* rgb, std::string* problem) {
    const std::uint8_t* const inPlanes[4] = {nv21, nv21 + static_cast<std::size_t>(width) * height, nullptr, nullptr};
    const int inStrides[4] = {width, width, 0, 0};
    std::uint8_t* const outPlanes[4] = {rgb, nullptr, nullptr, nullptr};
    const int outStrides[4] = {width * 3, 0, 0, 0};
    const Picture in{inPlanes, inStrides, AV_PIX_FMT_NV21, true, SWS_CS_ITU601};
    return Convert(in, false, width, height, outPlanes, outStrides, AV_PIX_FMT_RGB24, problem);
}

}  // namespace nuvrel::tool
