// An 8-bit 4:2:0 image as a caller holds it: each plane's first byte and its row stride.
//
//   NV21  a luma plane and one chroma plane of V/U pairs (V first): the library's own format;
//   NV12  the same with U/V pairs (U first): what most decoders, cameras and encoders speak;
//   I420  a luma plane and separate U and V planes of half width (yuv420p).
// A chroma row serves two luma rows, a chroma pair (or one U and one V sample) two luma columns.
//
// A FrameView may describe one packed buffer, planes that lie apart in memory, a mapped
// GstVideoFrame, an AVFrame or a numpy array. Views own nothing. The engine reads and writes
// images through views; the stereo layer names the same types (stereo/frame_view.h).
#ifndef NUVREL_ENGINE_FRAME_PLANES_H
#define NUVREL_ENGINE_FRAME_PLANES_H

#include <cstddef>
#include <cstdint>

namespace nuvrel {

enum class PixelFormat { kNV21, kNV12, kI420 };

struct FrameView {
    PixelFormat format = PixelFormat::kNV21;
    std::uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // luma, then chroma (NV21/NV12) or U, V (I420)
    std::ptrdiff_t stride[3] = {0, 0, 0};                  // bytes from one row of the plane to the next
};

// The view of the eye image whose top-left luma pixel is at (column, row) of `frame` (both even):
// the same planes moved right and down, chroma by half as much.
FrameView SubView(const FrameView& frame, int column, int row);

}  // namespace nuvrel

#endif  // NUVREL_ENGINE_FRAME_PLANES_H
