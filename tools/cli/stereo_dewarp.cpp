// The library's set-up, frame call and tear-down for the tool; see stereo_dewarp.h.
#include "stereo_dewarp.h"

#include "nuvrel.h"

namespace nuvrel::tool {

// Matches the exact lower-case words; for other text it returns false and leaves *outsideOut
// unchanged.
bool ParseOutside(const std::string& text, Outside* outsideOut) {
    if (text == "edge") {
        *outsideOut = Outside::kEdge;
    } else if (text == "black") {
        *outsideOut = Outside::kBlack;
    } else {
        return false;
    }
    return true;
}

StereoDewarp::~StereoDewarp() {
    // Tears down only what a successful SetUp built. As copying is deleted, no second object can
    // repeat the call for the same set-up.
    if (setUp_) {
        nuvrel_deinit();
    }
}

// Must succeed before Dewarp is called, which relies on the geometry and masks kept here.
bool StereoDewarp::SetUp(const std::string& calibration, const StereoGeometry& geometry, Outside outside,
                         std::string* error) {
    geometry_ = geometry;
    outside_ = outside;
    if (nuvrel_init_mapping(calibration.c_str(), geometry.frameWidth, geometry.frameHeight) != 0) {
        *error = "set-up failed for " + calibration + " at " + std::to_string(geometry.frameWidth) + "x" +
                 std::to_string(geometry.frameHeight);
        return false;
    }
    setUp_ = true;
    // The masks are built from the library's tables, so this has to follow nuvrel_init_mapping.
    // For edge they stay default-constructed and Dewarp does not touch them.
    if (outside == Outside::kBlack) {
        leftMask_ = OutsideMask(lmap_yx, lmap_yy, geometry.EyeWidth(), geometry.frameHeight);
        rightMask_ = OutsideMask(rmap_yx, rmap_yy, geometry.EyeWidth(), geometry.frameHeight);
    }
    return true;
}

bool StereoDewarp::Dewarp(const std::uint8_t* frame, std::uint8_t* left, std::uint8_t* right,
                          std::string* error) const {
    // The library reads the frame only; its entry point predates const.
    if (nuvrel_main(const_cast<std::uint8_t*>(frame), geometry_.frameWidth, geometry_.frameHeight,
                    geometry_.rowStride, geometry_.chromaRow, left, right) != 0) {
        *error = "the library refused a frame";
        return false;
    }
    // Painting comes after the library call because it works in place on the finished eye images;
    // done earlier, it would be overwritten. A refused frame returns before this step.
    if (outside_ == Outside::kBlack) {
        leftMask_.PaintBlack(left);
        rightMask_.PaintBlack(right);
    }
    return true;
}

}  // namespace nuvrel::tool
