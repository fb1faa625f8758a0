// The 8-bit 4:2:0 frame formats the stereo layer reads and writes, described as planes.
//
//   NV21  a luma plane and one chroma plane of V/U pairs (V first): the library's own format;
//   NV12  the same with U/V pairs (U first): what most decoders, cameras and encoders speak;
//   I420  a luma plane and separate U and V planes of half width (yuv420p).
// A chroma row serves two luma rows, a chroma pair (or one U and one V sample) two luma columns.
//
// A FrameView is one frame as a caller holds it: each plane's first byte and its row stride in
// bytes. It may describe one packed buffer (luma rows, then after `chromaRow` rows the chroma
// rows, all at one stride), planes that lie apart in memory, a mapped GstVideoFrame, an AVFrame
// or a numpy array. Views own nothing. The format and the view are the engine's
// (engine/frame_planes.h).
#ifndef NUVREL_STEREO_FRAME_VIEW_H
#define NUVREL_STEREO_FRAME_VIEW_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/frame_planes.h"

namespace nuvrel::stereo {

using nuvrel::FrameView;
using nuvrel::PixelFormat;

// "nv21", "nv12", "i420" (also "yuv420p"), in any case.
bool ParsePixelFormat(const std::string& text, PixelFormat* formatOut);
const char* PixelFormatName(PixelFormat format);
// Planes a format has: 2 for NV21 and NV12, 3 for I420 (Y, U, V).
int PlaneCount(PixelFormat format);

// Bytes of a gapless frame of width x height: width x height x 3 / 2.
std::size_t PackedFrameBytes(int width, int height);

// A view of a packed buffer of width x height: rows rowStride bytes apart; the chroma begins at
// row chromaRow. For I420 the U rows follow at chromaRow with half the stride, then the V rows.
// rowStride 0 means width, chromaRow 0 means height.
FrameView PackedFrame(std::uint8_t* buffer, PixelFormat format, int width, int height, int rowStride = 0,
                      int chromaRow = 0);
FrameView PackedFrame(const std::uint8_t* buffer, PixelFormat format, int width, int height, int rowStride = 0,
                      int chromaRow = 0);

// How the library reads a frame in place: one buffer, one row stride, the row at which the chroma
// rows begin.
struct LibraryFrame {
    const std::uint8_t* frame = nullptr;
    int rowStride = 0;
    int chromaRow = 0;
};

// True, with *out, when the library can read the frame where it lies: NV21 whose two planes share
// one stride of at least frameWidth bytes, the chroma plane a whole number of rows after the last
// luma row.
bool ReadableInPlace(const FrameView& frame, int frameWidth, int frameHeight, LibraryFrame* out);

// Why a view cannot hold a frame of width x height, or "": a plane missing, or a stride shorter than
// the plane's row.
std::string FrameViewProblem(const FrameView& frame, int width, int height);

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_FRAME_VIEW_H
