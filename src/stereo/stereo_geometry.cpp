// The stereo size rule and the layouts; see stereo_geometry.h.
#include "stereo/stereo_geometry.h"

#include <climits>

namespace nuvrel::stereo {

// Tests run in order and the first failure gives the message, so the remainders and the product
// below only see sizes of at least 4 x 2.
std::string StereoSizeProblem(int frameWidth, int frameHeight) {
    const std::string size = std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
    if (frameWidth < 4 || frameHeight < 2) {
        return size + " is too small: each eye needs at least 2 x 2 pixels";
    }
    // A width of 2562 leaves remainder 2 and reports eyes of 1281; an odd 2561 reports 1280.5, the
    // half added as text because the division drops it.
    if (frameWidth % 4 != 0) {
        return size + " has eyes " + std::to_string(frameWidth / 2) + (frameWidth % 2 != 0 ? ".5" : "") +
               " pixels wide: the frame width must be a multiple of 4, so that each eye has an even width";
    }
    if (frameHeight % 2 != 0) {
        return size + " has an odd height: the height must be even, since each chroma row serves two rows";
    }
    // The library sizes an eye's NV21 image and its tables in 32-bit integers.
    if (static_cast<long long>(frameWidth / 2) * frameHeight * 4 > INT_MAX) {
        // The cast widens the product before it can overflow an int: 32768x32768 gives 16384 *
        // 32768 * 4 = 2147483648, one past INT_MAX, and is refused.
        return size + " is too large for the library's 32-bit table sizes";
    }
    return "";
}

// Matches exactly, case included; on false *layoutOut keeps the caller's value.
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

const char* LayoutName(Layout layout) {
    switch (layout) {
        case Layout::kSideBySide:
            return "sbs";
        case Layout::kTopBottom:
            return "tb";
        case Layout::kSeparate:
            return "separate";
    }
    // Reached only by a value outside the enumerators, which is treated as side by side, as in the
    // size functions below.
    return "sbs";
}

// Halving truncates, so the width should have passed StereoSizeProblem: 3840x1920 gives 1920x3840
// for top/bottom.
FrameSize OutputSize(int frameWidth, int frameHeight, Layout layout) {
    switch (layout) {
        case Layout::kSideBySide:
            return {frameWidth, frameHeight};
        case Layout::kTopBottom:
            return {frameWidth / 2, frameHeight * 2};
        case Layout::kSeparate:
            return {frameWidth / 2, frameHeight};
    }
    return {frameWidth, frameHeight};
}

// Agrees with OutputSize when the eye is half an even frame width and the full frame height.
FrameSize OutputSizeOfEyes(int eyeWidth, int eyeHeight, Layout layout) {
    switch (layout) {
        case Layout::kSideBySide:
            return {2 * eyeWidth, eyeHeight};
        case Layout::kTopBottom:
            return {eyeWidth, eyeHeight * 2};
        case Layout::kSeparate:
            return {eyeWidth, eyeHeight};
    }
    return {2 * eyeWidth, eyeHeight};
}

}  // namespace nuvrel::stereo
