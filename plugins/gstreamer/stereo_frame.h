// The byte moves between GStreamer's video frames and the library's frame layout.
//
// A GstVideoFrame of NV21 has two planes, each with its own row stride and its own place in
// memory. nuvrel_main reads a frame through one row stride and the row, counted in that stride,
// at which the chroma rows begin; it writes each eye as a gapless NV21 image of eyeWidth x height.
// An input frame goes to the library as it is when its planes fit that description, and is packed
// into a staging frame otherwise. The two eye images are always joined into the output frame,
// which has the layout of the element's caps and strides of its own.
//
// No GStreamer here: the functions work on plane pointers and strides, and allocate nothing.
#ifndef NUVREL_PLUGINS_GSTREAMER_STEREO_FRAME_H
#define NUVREL_PLUGINS_GSTREAMER_STEREO_FRAME_H

#include <cstddef>
#include <cstdint>

namespace nuvrel::gst {

enum class StereoLayout { kSideBySide, kTopBottom };

// One NV21 frame as mapped: the luma plane and the V/U plane with their row strides in bytes.
struct Nv21Planes {
    std::uint8_t* luma;
    int lumaStride;
    std::uint8_t* chroma;
    int chromaStride;
};

// How nuvrel_main reads a frame: from `frame`, rows rowStride bytes apart, chroma from row chromaRow.
struct LibraryFrame {
    const std::uint8_t* frame;
    int rowStride;
    int chromaRow;
};

// Why a side-by-side frame size cannot be dewarped, or nullptr when it can: each eye needs an even
// width and the frame an even height (a V/U pair covers 2 x 2 pixels), each eye at least 2 x 2, and
// one eye's tables (4 bytes a pixel) must stay within 32-bit sizes.
const char* StereoSizeProblem(int frameWidth, int frameHeight);

// The frame as the library can read it in place, when both planes share one stride of at least
// frameWidth bytes and the chroma plane starts a whole number of rows after the last luma row.
bool ReadableInPlace(const Nv21Planes& planes, int frameWidth, int frameHeight, LibraryFrame* out);

// Copies a frame into a packed frame of frameWidth x frameHeight x 3 / 2 bytes (stride frameWidth,
// chroma from row frameHeight).
void PackFrame(const Nv21Planes& planes, int frameWidth, int frameHeight, std::uint8_t* packed);

// Joins the two dewarped eye images (gapless NV21, eyeWidth x eyeHeight) into the output frame:
// side by side, eyeWidth x 2 by eyeHeight, each row the left eye's row then the right eye's; or
// top/bottom, eyeWidth by eyeHeight x 2, the left eye above the right in both planes.
void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, StereoLayout layout,
              const Nv21Planes& out);

}  // namespace nuvrel::gst

#endif  // NUVREL_PLUGINS_GSTREAMER_STEREO_FRAME_H
