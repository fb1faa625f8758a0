// The two byte moves of a stereo frame around the library's dewarp, with the format conversion
// folded into them.
//
// Packing: an input frame of any of the layer's formats into the gapless NV21 frame the library
// reads (when it cannot read the frame where it lies). Joining: the library's two gapless NV21
// eye images into an output frame of any of the formats, side by side or top/bottom, or one eye
// into an output of its own. Converting NV12 or I420 costs no pass of its own: each chroma row is
// reordered while it is copied.
//
// Plane pointers and strides only (no files, caps or arrays); nothing is allocated; the caller
// has checked the sizes (StereoSizeProblem) and the views (FrameViewProblem).
#ifndef NUVREL_STEREO_FRAME_CONVERT_H
#define NUVREL_STEREO_FRAME_CONVERT_H

#include <cstdint>

#include "stereo/frame_view.h"
#include "stereo/stereo_geometry.h"

namespace nuvrel::stereo {

// Copies a width x height frame into a gapless NV21 frame of PackedFrameBytes(width, height)
// bytes (luma rows, then chroma rows of V/U pairs), converting from the view's format.
void PackFrame(const FrameView& in, int width, int height, std::uint8_t* nv21);

// Writes one gapless NV21 eye image of eyeWidth x eyeHeight into `out` with its top-left corner at
// luma column `column` and row `row` (both even), converting to the view's format.
void PlaceEye(const std::uint8_t* eye, int eyeWidth, int eyeHeight, const FrameView& out, int column, int row);

// Joins the left and right eye images into an output frame of a joined layout (side by side or
// top/bottom; see stereo_geometry.h), the left eye on the left or on top.
void JoinEyes(const std::uint8_t* left, const std::uint8_t* right, int eyeWidth, int eyeHeight, Layout layout,
              const FrameView& out);

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_FRAME_CONVERT_H
