// The library's dewarp as the tool's pipeline uses it: set-up once, one frame call per frame,
// tear-down at the end, and what the output shows outside the lens.
//
// Outside the image the library's tables are clamped to the eye image's border, so the output
// shows the border stretched outwards ("edge": the library's own output, byte for byte). "black"
// paints those pixels video black (luma 16, chroma 128) through the outside mask, which is read
// once from the tables at set-up.
#ifndef NUVREL_TOOL_STEREO_DEWARP_H
#define NUVREL_TOOL_STEREO_DEWARP_H

#include <cstdint>
#include <string>

#include "frame_layout.h"
#include "mapping/outside_mask.h"

namespace nuvrel::tool {

enum class Outside { kEdge, kBlack };

bool ParseOutside(const std::string& text, Outside* outsideOut);

class StereoDewarp {
public:
    StereoDewarp() = default;
    ~StereoDewarp();
    StereoDewarp(const StereoDewarp&) = delete;
    StereoDewarp& operator=(const StereoDewarp&) = delete;

    // The library's set-up for the calibration and the frames' geometry, and the masks for black.
    bool SetUp(const std::string& calibration, const StereoGeometry& geometry, Outside outside, std::string* error);
    // One frame into the two eyes' packed NV21 images.
    bool Dewarp(const std::uint8_t* frame, std::uint8_t* left, std::uint8_t* right, std::string* error) const;

private:
    bool setUp_ = false;
    StereoGeometry geometry_;
    Outside outside_ = Outside::kEdge;
    OutsideMask leftMask_;
    OutsideMask rightMask_;
};

}  // namespace nuvrel::tool

#endif
