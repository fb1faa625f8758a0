// The raw frame stream's geometry in the nuvrel tool.
//
// An input frame is one side-by-side NV21 frame of frameWidth x frameHeight pixels (the stereo
// layer's size rule and layouts, src/stereo/stereo_geometry.h). In a raw file or stream each frame
// takes rowStride x (chromaRow + frameHeight / 2) bytes: luma rows 0 .. frameHeight - 1, then (after
// chromaRow - frameHeight unused rows) frameHeight / 2 chroma rows of V/U pairs. The dewarp turns
// a frame into two gapless NV21 eye images of the output eye size (the input eye's, frameWidth / 2
// by frameHeight, unless --eye-size gives another), which the sinks join in the output's layout.
#ifndef NUVREL_TOOL_FRAME_LAYOUT_H
#define NUVREL_TOOL_FRAME_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "stereo/frame_view.h"
#include "stereo/stereo_geometry.h"

namespace nuvrel::tool {

using stereo::Layout;
using stereo::ParseLayout;
using stereo::StereoSizeProblem;

struct StereoGeometry {
    int frameWidth = 0;
    int frameHeight = 0;
    int rowStride = 0;  // bytes from one input row to the next
    int chromaRow = 0;  // input row at which the chroma rows begin
    int outputEyeWidth = 0;   // each output eye; 0: the input eye's size
    int outputEyeHeight = 0;
    // NV21, or NV12 (U before V) for raw frames named .nv12.
    stereo::PixelFormat inputFormat = stereo::PixelFormat::kNV21;
    int sampleBytes = 1;  // 2: the frames and eyes are P010 (10-bit video), twice the bytes of NV21

    int EyeWidth() const { return frameWidth / 2; }
    int OutputEyeWidth() const { return outputEyeWidth > 0 ? outputEyeWidth : EyeWidth(); }
    int OutputEyeHeight() const { return outputEyeHeight > 0 ? outputEyeHeight : frameHeight; }
    std::size_t InputFrameBytes() const {
        return static_cast<std::size_t>(rowStride) * (static_cast<std::size_t>(chromaRow) + frameHeight / 2) *
               sampleBytes;
    }
    // One output eye's gapless NV21 (or P010) image.
    std::size_t EyeBytes() const {
        return stereo::PackedFrameBytes(OutputEyeWidth(), OutputEyeHeight()) * sampleBytes;
    }
    // A raw input frame as the stereo layer reads it.
    stereo::FrameView InputView(const std::uint8_t* frame) const {
        return stereo::PackedFrame(frame, inputFormat, frameWidth, frameHeight, rowStride, chromaRow);
    }
};

// Why a row stride or chroma row does not fit the size, or "".
std::string InputLayoutProblem(const StereoGeometry& geometry);

// The message for a raw input of `bytes` bytes that is not a whole number of frames of
// `geometry`: the frame's byte count, how many whole frames and bytes over that makes, and which
// common stereo frame sizes (packed, 3/2 x W x H bytes a frame) would divide the input.
std::string FrameSizeMismatch(const std::string& name, long long bytes, const StereoGeometry& geometry);

// Bytes of one output frame in a layout: both eyes for the joined layouts, one eye for separate.
std::size_t OutputFrameBytes(const StereoGeometry& geometry, Layout layout);

}  // namespace nuvrel::tool

#endif
