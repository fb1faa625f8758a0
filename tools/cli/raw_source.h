// Raw side-by-side NV21 frames from a file or a pipe: the frame source of the raw dewarp.
//
// Every frame is StereoGeometry::InputFrameBytes() bytes, without headers. When the input is a
// regular file its length is checked when it is opened, so that a wrong --size is refused before
// anything is written, with the frame sizes that would divide the file. A pipe is only known at
// its end: a last frame cut short there is reported (kDamaged) and not delivered.
#ifndef NUVREL_TOOL_RAW_SOURCE_H
#define NUVREL_TOOL_RAW_SOURCE_H

#include <string>

#include "frame_source.h"
#include "frame_stream.h"

namespace nuvrel::tool {

class RawSource : public FrameSource {
public:
    // Opens `name` ("-" for standard input). False with *error when it cannot be read or when a
    // regular file's length is not a whole number of frames.
    bool Open(const std::string& name, const StereoGeometry& geometry, std::string* error);

    const StereoGeometry& Geometry() const override { return geometry_; }
    void SetOutputEye(int width, int height) override {
        geometry_.outputEyeWidth = width;
        geometry_.outputEyeHeight = height;
    }
    long long FrameCount() const override { return frameCount_; }
    ReadOutcome Read(std::uint8_t* frame, FrameTime* time, std::string* error) override;
    bool Reads(const std::string& name) const override { return file_.IsSameFile(name); }

private:
    FrameFile file_;
    StereoGeometry geometry_;
    long long frameCount_ = 0;
    long long framesRead_ = 0;
};

}  // namespace nuvrel::tool

#endif
