// Raw dewarped NV21 frames to files or pipes: the frame sink of the raw dewarp.
//
// Side by side and top/bottom join the two eyes into one frame of the output (frame_layout.h);
// separate writes each eye to its own output. Frames are NV21, or NV12 for an output named .nv12. Outputs that are new files are created when opened;
// an existing file (the tool replaces one only with -y) is truncated by the first frame, so that a
// job that writes none leaves it untouched. A frame that cannot be written whole (a full disk) is
// cut off again, so that a file holds whole frames only. Files are closed by Finish, whose failure
// (data that did not reach the file) is an error.
#ifndef NUVREL_TOOL_RAW_SINK_H
#define NUVREL_TOOL_RAW_SINK_H

#include <sys/types.h>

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

    bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
               std::string* error) override;
    bool Finish(std::string* error) override;

private:
    void KeepWholeFrames(long long frames);
    const std::uint8_t* InFormat(const std::uint8_t* eye, stereo::PixelFormat format);

    std::vector<std::unique_ptr<FrameFile>> outputs_;
    std::vector<std::string> pending_;  // per output: an existing file's name until the first frame
    std::vector<off_t> starts_;         // per output: FirstFrameOffset, -1 for a pipe or a device
    StereoGeometry geometry_;
    Layout layout_ = Layout::kSideBySide;
    std::vector<stereo::PixelFormat> formats_;  // per output
    std::vector<std::uint8_t> joined_;
    std::vector<std::uint8_t> eye_;  // one eye converted for separate outputs other than NV21
    long long framesWritten_ = 0;
};

}  // namespace nuvrel::tool

#endif
