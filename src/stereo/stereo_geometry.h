// The stereo frame's geometry: which side-by-side sizes can be dewarped, and the output layouts.
//
// An input frame holds both fisheye eyes side by side: the left half of every luma and chroma row
// is one eye, the right half the other. The library turns it into two eye images of
// frameWidth / 2 by frameHeight, which are written in one of three layouts:
//   side by side  one frameWidth x frameHeight frame, each row the left eye's then the right eye's;
//   top/bottom    one frameWidth / 2 x 2 frameHeight frame, the left eye above the right;
//   separate      the two eye images, each an output of its own.
//
// The tool, the GStreamer element and the Python module all take their size rule, its message and
// the layouts from here. Standard library only, no state.
#ifndef NUVREL_STEREO_STEREO_GEOMETRY_H
#define NUVREL_STEREO_STEREO_GEOMETRY_H

#include <string>

namespace nuvrel::stereo {

// Why a side-by-side frame of frameWidth x frameHeight cannot be dewarped, or "" when it can. The
// message starts with the size ("2562x960 has eyes ..."). Each eye needs an even width and the
// frame an even height (a chroma pair covers 2 x 2 pixels), each eye at least 2 x 2 pixels, and one
// eye's tables (4 bytes a pixel) must stay within the library's 32-bit sizes.
std::string StereoSizeProblem(int frameWidth, int frameHeight);

enum class Layout { kSideBySide, kTopBottom, kSeparate };

// "sbs", "tb", "separate".
bool ParseLayout(const std::string& text, Layout* layoutOut);
const char* LayoutName(Layout layout);

// The size of one output frame of a layout for side-by-side input frames of frameWidth x
// frameHeight: the joined frame, or one eye for separate.
struct FrameSize {
    int width = 0;
    int height = 0;
};
FrameSize OutputSize(int frameWidth, int frameHeight, Layout layout);
// The same for output eyes of eyeWidth x eyeHeight (of any size: see the dewarper's eye size).
FrameSize OutputSizeOfEyes(int eyeWidth, int eyeHeight, Layout layout);

}  // namespace nuvrel::stereo

#endif  // NUVREL_STEREO_STEREO_GEOMETRY_H
