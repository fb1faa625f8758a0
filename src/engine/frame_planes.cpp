// Sub-views of 4:2:0 images; see frame_planes.h.
#include "engine/frame_planes.h"

namespace nuvrel {

// Offsets the plane pointers of a copied view; pixels stay put, and format and strides remain the
// whole frame's.
FrameView SubView(const FrameView& frame, int column, int row) {
    FrameView view = frame;
    view.plane[0] = frame.plane[0] + row * frame.stride[0] + column;
    if (frame.format == PixelFormat::kI420) {
        for (int p = 1; p < 3; ++p) {
            view.plane[p] = frame.plane[p] + (row / 2) * frame.stride[p] + column / 2;
        }
    } else {
        // A pair is two bytes for two luma columns, so column 6 is byte 6, where pair 3 starts.
        view.plane[1] = frame.plane[1] + (row / 2) * frame.stride[1] + column;
    }
    return view;
}

}  // namespace nuvrel
