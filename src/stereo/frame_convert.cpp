// Packing and joining with the format conversion inside the copy; see frame_convert.h.
#include "stereo/frame_convert.h"

#include <cstddef>
#include <cstring>

namespace nuvrel::stereo {
namespace {

// Offsets are computed in ptrdiff_t, so a negative stride walks a bottom-up plane correctly. The
// two areas must not overlap, as memcpy requires.
void CopyRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
              std::ptrdiff_t targetStride, std::size_t rowBytes, int rows) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(target + row * targetStride, source + row * sourceStride, rowBytes);
    }
}

// One chroma row of `pairs` samples each way between interleaved pairs and the other layouts.
// NV12's pairs are NV21's with the two bytes exchanged; I420 holds the same samples apart.
void SwapPairs(const std::uint8_t* from, std::uint8_t* to, int pairs) {
    // The buffers must be distinct: in place, the second assignment would read the byte the first
    // has just overwritten. Bytes 10, 20 become 20, 10.
    for (int k = 0; k < pairs; ++k) {
        to[2 * k] = from[2 * k + 1];
        to[2 * k + 1] = from[2 * k];
    }
}

// Writes V before U, the order NV21 needs: u = 7 and v = 9 give the bytes 9, 7.
void InterleaveVu(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* vu, int pairs) {
    for (int k = 0; k < pairs; ++k) {
        vu[2 * k] = v[k];
        vu[2 * k + 1] = u[k];
    }
}

// The inverse of InterleaveVu: the even byte goes to V and the odd one to U.
void SplitVu(const std::uint8_t* vu, std::uint8_t* u, std::uint8_t* v, int pairs) {
    for (int k = 0; k < pairs; ++k) {
        v[k] = vu[2 * k];
        u[k] = vu[2 * k + 1];
    }
}

}  // namespace

void PackFrame(const FrameView& in, int width, int height, std::uint8_t* nv21) {
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    CopyRows(in.plane[0], in.stride[0], nv21, width, rowBytes, height);
    // Chroma follows the last luma row without a gap: for 1920x1080 it starts at byte 2073600, and
    // 540 chroma rows of 1920 bytes follow.
    std::uint8_t* chroma = nv21 + rowBytes * static_cast<std::size_t>(height);
    const int chromaRows = height / 2;
    const int pairs = width / 2;
    switch (in.format) {
        case PixelFormat::kNV21:
            CopyRows(in.plane[1], in.stride[1], chroma, width, rowBytes, chromaRows);
            return;
        case PixelFormat::kNV12:
            // Source rows advance by the view's own stride and target rows by the packed width, so
            // padding in the input is dropped.
            for (int row = 0; row < chromaRows; ++row) {
                SwapPairs(in.plane[1] + row * in.stride[1], chroma + rowBytes * row, pairs);
            }
            return;
        case PixelFormat::kI420:
            for (int row = 0; row < chromaRows; ++row) {
                // The view holds U in plane 1 and V in plane 2, while the output puts V first;
                // InterleaveVu does the exchange.
                InterleaveVu(in.plane[1] + row * in.stride[1], in.plane[2] + row * in.stride[2],
                             chroma + rowBytes * row, pairs);
            }
            return;
    }
}

void PlaceEye(const std::uint8_t* eye, int eyeWidth, int eyeHeight, const FrameView& out, int column, int row) {
    const std::size_t rowBytes = static_cast<std::size_t>(eyeWidth);
    // Writes eyeWidth bytes per row and leaves the rest of the output row alone, so two eyes can
    // share one frame.
    CopyRows(eye, eyeWidth, out.plane[0] + row * out.stride[0] + column, out.stride[0], rowBytes, eyeHeight);
    const std::uint8_t* vu = eye + rowBytes * static_cast<std::size_t>(eyeHeight);
    const int chromaRows = eyeHeight / 2;
    // One chroma row serves two luma rows. The column is not halved for paired formats, because a
    // pair takes two bytes for two luma columns; an odd column would start in the middle of a
    // pair.
    const int chromaRow = row / 2;
    const int pairs = eyeWidth / 2;
    switch (out.format) {
        case PixelFormat::kNV21:
            CopyRows(vu, eyeWidth, out.plane[1] + chromaRow * out.stride[1] + column, out.stride[1], rowBytes,
                     chromaRows);
            return;
        case PixelFormat::kNV12:
            for (int r = 0; r < chromaRows; ++r) {
                SwapPairs(vu + rowBytes * r, out.plane[1] + (chromaRow + r) * out.stride[1] + column, pairs);
            }
            return;
        case PixelFormat::kI420:
            for (int r = 0; r < chromaRows; ++r) {
                // Separate planes hold one byte per two luma columns, so the offset is halved: a
                // right eye at luma column 960 starts at byte 480 of each plane.
                SplitVu(vu + rowBytes * r, out.plane[1] + (chromaRow + r) * out.stride[1] + column / 2,
                        out.plane[2] + (chromaRow + r) * out.stride[2] + column / 2, pairs);
            }
            return;
    }
}

void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, Layout layout,
              const FrameView& out) {
    PlaceEye(left, eyeWidth, eyeHeight, out, 0, 0);
    // Any layout other than kTopBottom is joined side by side. The output must therefore hold two
    // eye heights here, or two eye widths in the other branch.
    if (layout == Layout::kTopBottom) {
        PlaceEye(right, eyeWidth, eyeHeight, out, 0, eyeHeight);
    } else {
        PlaceEye(right, eyeWidth, eyeHeight, out, eyeWidth, 0);
    }
}

}  // namespace nuvrel::stereo
