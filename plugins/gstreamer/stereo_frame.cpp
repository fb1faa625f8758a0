// Frame packing and eye joining for the element; see stereo_frame.h.
#include "stereo_frame.h"

#include <climits>
#include <cstring>

namespace nuvrel::gst {

namespace {

// Each row is placed from its own start, so source and target strides may differ, and bytes past
// rowBytes in a target row are left as they were. The rows must not overlap, as memcpy requires.
void CopyRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
              std::ptrdiff_t targetStride, std::size_t rowBytes, int rows) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(target + row * targetStride, source + row * sourceStride, rowBytes);
    }
}

}  // namespace

const char* StereoSizeProblem(int frameWidth, int frameHeight) {
    if (frameWidth < 4 || frameHeight < 2) {
        return "is too small: each eye needs at least 2 x 2 pixels";
    }
    if (frameWidth % 4 != 0) {
        return "is not a stereo NV21 size: the width must be a multiple of 4, so that each eye has an even width";
    }
    if (frameHeight % 2 != 0) {
        return "is not an NV21 size: the height must be even";
    }
    // The product is formed in long long, so the test itself cannot overflow int. A 32768 x 32768
    // frame gives 16384 * 32768 * 4 = 2147483648, one more than INT_MAX, and is refused; 32768 x
    // 32766 still passes.
    if (static_cast<long long>(frameWidth / 2) * frameHeight * 4 > INT_MAX) {
        return "is too large for the library's 32-bit table sizes";
    }
    return nullptr;
}

bool ReadableInPlace(const Nv21Planes& planes, int frameWidth, int frameHeight, LibraryFrame* out) {
    const int stride = planes.lumaStride;
    if (stride != planes.chromaStride || stride < frameWidth) {
        return false;
    }
    // Plane addresses as numbers: the planes may lie in one memory block or in two.
    const auto luma = reinterpret_cast<std::uintptr_t>(planes.luma);
    const auto chroma = reinterpret_cast<std::uintptr_t>(planes.chroma);
    // The order test comes first because the subtraction is unsigned and would wrap for a chroma
    // plane that lies below the luma plane.
    if (chroma < luma || (chroma - luma) % static_cast<std::uintptr_t>(stride) != 0) {
        return false;
    }
    // With stride 2048 and a chroma plane 2228224 bytes after the luma plane, this is row 1088.
    // For a 1080-row frame that is accepted: the 8 spare rows are skipped by way of chromaRow.
    const std::uintptr_t chromaRow = (chroma - luma) / static_cast<std::uintptr_t>(stride);
    if (chromaRow < static_cast<std::uintptr_t>(frameHeight) || chromaRow > static_cast<std::uintptr_t>(INT_MAX)) {
        return false;
    }
    *out = LibraryFrame{planes.luma, stride, static_cast<int>(chromaRow)};
    return true;
}

void PackFrame(const Nv21Planes& planes, int frameWidth, int frameHeight, std::uint8_t* packed) {
    const std::size_t rowBytes = static_cast<std::size_t>(frameWidth);
    CopyRows(planes.luma, planes.lumaStride, packed, frameWidth, rowBytes, frameHeight);
    // A chroma row holds one V/U pair for two pixels, hence as many bytes as a luma row, but there
    // are half as many rows.
    CopyRows(planes.chroma, planes.chromaStride, packed + rowBytes * frameHeight, frameWidth, rowBytes,
             frameHeight / 2);
}

void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, StereoLayout layout,
              const Nv21Planes& out) {
    const std::size_t rowBytes = static_cast<std::size_t>(eyeWidth);
    const std::uint8_t* leftChroma = left + rowBytes * eyeHeight;
    const std::uint8_t* rightChroma = right + rowBytes * eyeHeight;
    const int chromaRows = eyeHeight / 2;
    if (layout == StereoLayout::kTopBottom) {
        CopyRows(left, eyeWidth, out.luma, out.lumaStride, rowBytes, eyeHeight);
        // The cast makes the offset of the second eye a ptrdiff_t product instead of an int one.
        CopyRows(right, eyeWidth, out.luma + static_cast<std::ptrdiff_t>(out.lumaStride) * eyeHeight, out.lumaStride,
                 rowBytes, eyeHeight);
        CopyRows(leftChroma, eyeWidth, out.chroma, out.chromaStride, rowBytes, chromaRows);
        CopyRows(rightChroma, eyeWidth, out.chroma + static_cast<std::ptrdiff_t>(out.chromaStride) * chromaRows,
                 out.chromaStride, rowBytes, chromaRows);
        return;
    }
    // Side by side: the eye width is even, so each half of a chroma row holds whole V/U pairs.
    CopyRows(left, eyeWidth, out.luma, out.lumaStride, rowBytes, eyeHeight);
    // The right eye starts rowBytes into the same output rows, so the output's strides must span
    // at least two eye widths.
    CopyRows(right, eyeWidth, out.luma + rowBytes, out.lumaStride, rowBytes, eyeHeight);
    CopyRows(leftChroma, eyeWidth, out.chroma, out.chromaStride, rowBytes, chromaRows);
    CopyRows(rightChroma, eyeWidth, out.chroma + rowBytes, out.chromaStride, rowBytes, chromaRows);
}

}  // namespace nuvrel::gst
