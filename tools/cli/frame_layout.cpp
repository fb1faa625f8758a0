// Frame geometry checks and the joined output layouts; see frame_layout.h.
#include "frame_layout.h"

#include <climits>
#include <cstring>

namespace nuvrel::tool {

bool ParseLayout(const std::string& text, Layout* layoutOut) {
    if (text == "sbs") {
        *layoutOut = Layout::kSideBySide;
    } else if (text == "tb") {
        *layoutOut = Layout::kTopBottom;
    } else if (text == "separate") {
        *layoutOut = Layout::kSeparate;
    } else {
        return false;
    }
    return true;
}

std::string StereoSizeProblem(int frameWidth, int frameHeight) {
    const std::string size = std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
    if (frameWidth < 4 || frameHeight < 2) {
        return size + " is too small: each eye needs at least 2 x 2 pixels";
    }
    if (frameWidth % 4 != 0) {
        return size + " has eyes " + std::to_string(frameWidth / 2) + (frameWidth % 2 != 0 ? ".5" : "") +
               " pixels wide: the frame width must be a multiple of 4, so that each eye has an even width";
    }
    if (frameHeight % 2 != 0) {
        return size + " has an odd height: NV21 needs an even number of rows";
    }
    // The library sizes an eye's NV21 image and its tables in 32-bit integers.
    if (static_cast<long long>(frameWidth / 2) * frameHeight * 4 > INT_MAX) {
        return size + " is too large";
    }
    return "";
}

std::string InputLayoutProblem(const StereoGeometry& geometry) {
    if (geometry.rowStride < geometry.frameWidth) {
        return "row stride " + std::to_string(geometry.rowStride) + " is shorter than a row of " +
               std::to_string(geometry.frameWidth) + " bytes";
    }
    if (geometry.chromaRow < geometry.frameHeight) {
        return "chroma row " + std::to_string(geometry.chromaRow) + " lies inside the " +
               std::to_string(geometry.frameHeight) + " luma rows";
    }
    if (geometry.InputFrameBytes() > static_cast<std::size_t>(INT_MAX)) {
        return "an input frame of " + std::to_string(geometry.InputFrameBytes()) + " bytes is too large";
    }
    return "";
}

std::size_t OutputFrameBytes(const StereoGeometry& geometry, Layout layout) {
    return layout == Layout::kSeparate ? geometry.EyeBytes() : 2 * geometry.EyeBytes();
}

void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, Layout layout,
              std::uint8_t* out) {
    const std::size_t rowBytes = static_cast<std::size_t>(eyeWidth);
    const std::size_t lumaBytes = rowBytes * eyeHeight;
    const std::size_t chromaBytes = rowBytes * (eyeHeight / 2);
    if (layout == Layout::kTopBottom) {
        // An NV21 image twice as high: both luma planes, then both chroma planes.
        std::memcpy(out, left, lumaBytes);
        std::memcpy(out + lumaBytes, right, lumaBytes);
        std::memcpy(out + 2 * lumaBytes, left + lumaBytes, chromaBytes);
        std::memcpy(out + 2 * lumaBytes + chromaBytes, right + lumaBytes, chromaBytes);
        return;
    }
    // Side by side: every row, luma and chroma alike, is the left row then the right row. A chroma
    // row's V/U pairs are whole pairs on each side because the eye width is even.
    const int rowCount = eyeHeight + eyeHeight / 2;
    for (int row = 0; row < rowCount; ++row) {
        std::uint8_t* target = out + 2 * rowBytes * row;
        std::memcpy(target, left + rowBytes * row, rowBytes);
        std::memcpy(target + rowBytes, right + rowBytes * row, rowBytes);
    }
}

}  // namespace nuvrel::tool
