// A decoded photo as the tool's frame source: one side-by-side stereo frame of full-range NV21
// samples (photo_colour.h), decoded with FFmpeg's libraries when the source is opened.
#ifndef NUVREL_TOOL_PHOTO_SOURCE_H
#define NUVREL_TOOL_PHOTO_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame_source.h"

namespace nuvrel::tool {

class PhotoSource : public FrameSource {
public:
    // Decodes the photo; refuses one that cannot be decoded and a size that is not a stereo frame.
    bool Open(const std::string& path, std::string* error);

    const StereoGeometry& Geometry() const override { return geometry_; }
    void SetOutputEye(int width, int height) override {
        geometry_.outputEyeWidth = width;
        geometry_.outputEyeHeight = height;
    }
    long long FrameCount() const override { return 1; }
    // The photo, then the end.
    ReadOutcome Read(std::uint8_t* frame, FrameTime* time, std::string* error) override;
    bool Reads(const std::string& name) const override;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    StereoGeometry geometry_;
    std::vector<std::uint8_t> frame_;
    bool delivered_ = false;
};

}  // namespace nuvrel::tool

#endif
