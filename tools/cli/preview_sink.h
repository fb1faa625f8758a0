// A sink in front of another that also writes the first frame as a PNG picture (dewarp --png):
// side by side for the side-by-side and separate layouts, the left eye above the right for tb.
#ifndef NUVREL_TOOL_PREVIEW_SINK_H
#define NUVREL_TOOL_PREVIEW_SINK_H

#include <string>
#include <vector>

#include "frame_layout.h"
#include "frame_sink.h"

namespace nuvrel::tool {

class PreviewSink : public FrameSink {
public:
    PreviewSink(FrameSink& next, std::string path, const StereoGeometry& geometry, Layout layout)
        : next_(next), path_(std::move(path)), geometry_(geometry), layout_(layout) {}

    bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
               std::string* error) override;
    bool Finish(std::string* error) override { return next_.Finish(error); }

private:
    FrameSink& next_;
    std::string path_;
    StereoGeometry geometry_;
    Layout layout_;
    bool written_ = false;
};

}  // namespace nuvrel::tool

#endif
