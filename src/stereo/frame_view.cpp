// Frame formats and views; see frame_view.h.
#include "stereo/frame_view.h"

#include <cctype>
#include <climits>

namespace nuvrel::stereo {

// On an unknown name *formatOut keeps its previous value, so callers must look at the result
// first.
bool ParsePixelFormat(const std::string& text, PixelFormat* formatOut) {
    std::string lower;
    for (char c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "nv21") {
        *formatOut = PixelFormat::kNV21;
    } else if (lower == "nv12") {
        *formatOut = PixelFormat::kNV12;
    } else if (lower == "i420" || lower == "yuv420p") {
        *formatOut = PixelFormat::kI420;
    } else {
        return false;
    }
    return true;
}

const char* PixelFormatName(PixelFormat format) {
    switch (format) {
        case PixelFormat::kNV21:
            return "nv21";
        case PixelFormat::kNV12:
            return "nv12";
        case PixelFormat::kI420:
            return "i420";
    }
    // Reached only by a value outside the enumeration; the switch covers each named format.
    return "nv21";
}

int PlaneCount(PixelFormat format) {
    return format == PixelFormat::kI420 ? 3 : 2;
}

std::size_t PackedFrameBytes(int width, int height) {
    // Widened before multiplying so that large sizes do not overflow int, and multiplied by 3
    // before halving so that nothing is rounded early: 1920x1080 gives 3110400.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

FrameView PackedFrame(std::uint8_t* buffer, PixelFormat format, int width, int height, int rowStride, int chromaRow) {
    // Zero and negative arguments both select the gapless default, so this function cannot
    // describe a bottom-up buffer.
    const std::ptrdiff_t stride = rowStride > 0 ? rowStride : width;
    const std::ptrdiff_t firstChromaRow = chromaRow > 0 ? chromaRow : height;
    FrameView view;
    view.format = format;
    view.plane[0] = buffer;
    view.stride[0] = stride;
    // Padding rows between luma and chroma are skipped here: a stride of 2048 with chromaRow 1088
    // puts the chroma at byte 2228224.
    view.plane[1] = buffer + stride * firstChromaRow;
    if (format == PixelFormat::kI420) {
        // Both half-width planes at half the stride, U rows first, as yuv420p lies in one buffer.
        view.stride[1] = stride / 2;
        view.stride[2] = stride / 2;
        // V starts right after height / 2 rows of U, with no padding rows between: a gapless
        // 1920x1080 frame has it 960 x 540 = 518400 bytes after U.
        view.plane[2] = view.plane[1] + (stride / 2) * (height / 2);
    } else {
        // plane[2] stays null for the paired formats, which have no third plane.
        view.stride[1] = stride;
    }
    return view;
}

FrameView PackedFrame(const std::uint8_t* buffer, PixelFormat format, int width, int height, int rowStride,
                      int chromaRow) {
    // Views carry writable pointers; a view made from read-only bytes is only ever read from.
    return PackedFrame(const_cast<std::uint8_t*>(buffer), format, width, height, rowStride, chromaRow);
}

// A false result leaves *out untouched and is no error: DewarpEyes then packs the frame into its
// own buffer.
bool ReadableInPlace(const FrameView& frame, int frameWidth, int frameHeight, LibraryFrame* out) {
    if (frame.format != PixelFormat::kNV21) {
        return false;
    }
    const std::ptrdiff_t stride = frame.stride[0];
    // The lower bound also rejects zero and negative strides, so the remainder and division below
    // are well defined; the upper bound lets the stride be narrowed to int.
    if (stride != frame.stride[1] || stride < frameWidth || stride > INT_MAX) {
        return false;
    }
    // Plane addresses as numbers: the planes may lie in one memory block or in two.
    const auto luma = reinterpret_cast<std::uintptr_t>(frame.plane[0]);
    const auto chroma = reinterpret_cast<std::uintptr_t>(frame.plane[1]);
    // The order test comes first because the unsigned difference would wrap if chroma lay below
    // luma.
    if (chroma < luma || (chroma - luma) % static_cast<std::uintptr_t>(stride) != 0) {
        return false;
    }
    const std::uintptr_t chromaRow = (chroma - luma) / static_cast<std::uintptr_t>(stride);
    // A chroma row below frameHeight would mean that chroma overlaps the luma rows. Larger values
    // are padding: 1088 is accepted for a height of 1080.
    if (chromaRow < static_cast<std::uintptr_t>(frameHeight) || chromaRow > static_cast<std::uintptr_t>(INT_MAX)) {
        return false;
    }
    // The library addresses the frame with 32-bit offsets.
    if (static_cast<long long>(stride) * (static_cast<long long>(chromaRow) + frameHeight / 2) > INT_MAX) {
        return false;
    }
    *out = LibraryFrame{frame.plane[0], static_cast<int>(stride), static_cast<int>(chromaRow)};
    return true;
}

std::string FrameViewProblem(const FrameView& frame, int width, int height) {
    static const char* const kPlaneNames[2][3] = {{"luma", "chroma", ""}, {"Y", "U", "V"}};
    const bool planar = frame.format == PixelFormat::kI420;
    for (int p = 0; p < PlaneCount(frame.format); ++p) {
        const char* name = kPlaneNames[planar ? 1 : 0][p];
        // Paired chroma rows are as long as luma rows; I420's U and V rows are half that.
        const int rowBytes = p == 0 || !planar ? width : width / 2;
        if (frame.plane[p] == nullptr) {
            return std::string("the ") + name + " plane is missing";
        }
        const int rows = p == 0 ? height : height / 2;
        // A single row needs no stride; otherwise rows must not overlap.
        if (rows > 1 && (frame.stride[p] < rowBytes && frame.stride[p] > -rowBytes)) {
            // Length is judged by magnitude, so bottom-up planes pass: for rows of 1920 bytes a
            // stride of -2048 is accepted and -1000 is refused.
            return std::string("the ") + name + " plane's stride of " + std::to_string(frame.stride[p]) +
                   " bytes is shorter than its rows of " + std::to_string(rowBytes) + " bytes";
        }
    }
    return "";
}

}  // namespace nuvrel::stereo
