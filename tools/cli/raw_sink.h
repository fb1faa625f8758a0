// Raw dewarped NV21 frames to files or pipes: the frame sink of the raw dewarp.
//
// Side by side and top/bottom join the two eyes into one frame of the output (frame_layout.h);
// separate writes each eye to its own output. Outputs that are files are created (truncated) when
// opened and closed by Finish, whose failure (data that did not reach the file) is an error.
#ifndef NUVREL_TOOL_RAW_SINK_H
#define NUVREL_TOOL_RAW_SINK_H

#include <memory>
#include <string>
#include <vector>

#include "frame_layout.h"
#include "frame_sink.h"
#include "frame_stream.h"

namespace nuvrel::tool {

class RawSink : public FrameSink {
public:
    // One name for a joined layout, two (left, right) for separate; "-" is standard output.
    bool Open(const std::vector<std::string>& names, const StereoGeometry& geometry, Layout layout,
              std::string* error);

    bool Write(const std::uint8_t* left, const std::uint8_t* right, std::int64_t timestamp,
               std::string* error) override;
    bool Finish(std::string* error) override;

private:
    std::vector<std::unique_ptr<FrameFile>> outputs_;
    StereoGeometry geometry_;
    Layout layout_ = Layout::kSideBySide;
    std::vector<std::uint8_t> joined_;
    long long framesWritten_ = 0;
};

}  // namespace nuvrel::tool

#endif
