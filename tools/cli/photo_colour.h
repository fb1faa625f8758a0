// The colours of the photo path: a decoded still picture into the full-range BT.601 NV21 frame the
// dewarp reads, and a dewarped NV21 picture back into RGB for a PNG.
//
// Full range is JPEG's own YCbCr, so a JPEG's samples go through untouched (only repacked, by the
// stereo layer's PackFrame) and come out into the output JPEG the same way. Every other format is
// converted with swscale: bicubic, with full chroma resolution on input and output, accurate and
// bit-exact rounding, so that the same picture always gives the same bytes.
#ifndef NUVREL_TOOL_PHOTO_COLOUR_H
#define NUVREL_TOOL_PHOTO_COLOUR_H

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace nuvrel::tool {

// Whether a decoded picture's samples use every level (full range) rather than video's limited
// range: as the decoder says, else full for RGB and grey pictures and for the yuvj formats.
bool IsFullRange(const AVFrame& picture);

// A decoded picture of even width and height into a gapless full-range NV21 frame of its size; a
// limited-range picture is expanded to full range. False with *problem when swscale cannot convert its format.
bool DecodedToNv21(const AVFrame& picture, std::uint8_t* nv21, std::string* problem);

// Packed 8-bit RGB, the same conversion as DecodedToNv21 gives for an RGB picture.
bool RgbToFullRangeNv21(const std::uint8_t* rgb, int width, int height, std::uint8_t* nv21, std::string* problem);

// A gapless full-range NV21 picture into packed 8-bit RGB (width x height x 3 bytes).
bool FullRangeNv21ToRgb(const std::uint8_t* nv21, int width, int height, std::uint8_t* rgb, std::string* problem);

}  // namespace nuvrel::tool

#endif
