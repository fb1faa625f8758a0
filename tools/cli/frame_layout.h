// Frame geometry and output layouts of the nuvrel tool.
//
// An input frame is one side-by-side NV21 frame of frameWidth x frameHeight pixels: the left eye
// is the left half of every luma and chroma row, the right eye the right half. In a file or stream
// each frame takes rowStride x (chromaRow + frameHeight / 2) bytes: luma rows 0 .. frameHeight - 1,
// then (after chromaRow - frameHeight unused rows) frameHeight / 2 chroma rows of V/U pairs.
//
// The library turns a frame into two eye images of eyeWidth = frameWidth / 2 by frameHeight, each
// a gapless NV21 image. The tool writes them in one of three layouts:
//   side by side: one frameWidth x frameHeight NV21 frame, every luma row and every chroma row
//                 the left eye's row followed by the right eye's (the input's own layout);
//   top/bottom:   one eyeWidth x (2 x frameHeight) NV21 frame, the left eye above the right;
//   separate:     the two eye images, each to its own output.
#ifndef NUVREL_TOOL_FRAME_LAYOUT_H
#define NUVREL_TOOL_FRAME_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace nuvrel::tool {

enum class Layout { kSideBySide, kTopBottom, kSeparate };

bool ParseLayout(const std::string& text, Layout* layoutOut);

struct StereoGeometry {
    int frameWidth = 0;
    int frameHeight = 0;
    int rowStride = 0;  // bytes from one input row to the next
    int chromaRow = 0;  // input row at which the chroma rows begin

    int EyeWidth() const { return frameWidth / 2; }
    std::size_t InputFrameBytes() const {
        return static_cast<std::size_t>(rowStride) * (static_cast<std::size_t>(chromaRow) + frameHeight / 2);
    }
    std::size_t EyeBytes() const { return static_cast<std::size_t>(EyeWidth()) * frameHeight * 3 / 2; }
};

// Why a side-by-side size is not a stereo NV21 geometry the library can set up, or "" when it is:
// each eye needs an even width and the frame an even height (a V/U pair covers 2 x 2 pixels), both
// at least 2, and one eye's NV21 image must stay within 32-bit sizes.
std::string StereoSizeProblem(int frameWidth, int frameHeight);

// Why a row stride or chroma row does not fit the size, or "".
std::string InputLayoutProblem(const StereoGeometry& geometry);

// The message for a raw input of `bytes` bytes that is not a whole number of frames of
// `geometry`: the frame's byte count, how many whole frames and bytes over that makes, and which
// common stereo frame sizes (packed, 3/2 x W x H bytes a frame) would divide the input.
std::string FrameSizeMismatch(const std::string& name, long long bytes, const StereoGeometry& geometry);

// Bytes of one output frame in a layout: both eyes for the joined layouts, one eye for separate.
std::size_t OutputFrameBytes(const StereoGeometry& geometry, Layout layout);

// Joins two eyeWidth x eyeHeight NV21 images into one frame of the given joined layout.
void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, Layout layout,
              std::uint8_t* out);

}  // namespace nuvrel::tool

#endif
