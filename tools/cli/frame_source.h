// Where the dewarp command's frames come from: raw NV21 frames on a file or a pipe, or the video
// stream of a media file.
//
// A source delivers side-by-side stereo NV21 frames of one geometry, each with its timestamp in
// the source's own time base, one after another until the end. It is read from one thread.
#ifndef NUVREL_TOOL_FRAME_SOURCE_H
#define NUVREL_TOOL_FRAME_SOURCE_H

#include <cstdint>
#include <string>

#include "frame_layout.h"

namespace nuvrel::tool {

// When a frame is shown and for how long, in the source's time base; a duration of 0 is unknown.
struct FrameTime {
    std::int64_t timestamp = 0;
    std::int64_t duration = 0;
};

enum class ReadOutcome {
    kFrame,    // a frame was read
    kEnd,      // the input ended after its last whole frame
    kDamaged,  // the input is cut short or corrupt here: the frames before it are good
    kFailed,   // the input cannot be read any further (an I/O error)
};

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // The frames' geometry: Read fills Geometry().InputFrameBytes() bytes.
    virtual const StereoGeometry& Geometry() const = 0;
    // Sets the output eye size in Geometry() (0 x 0: the input eye's), before any sink is made. A
    // source that cannot leaves Geometry() as it is (the job then checks and refuses).
    virtual void SetOutputEye(int /*width*/, int /*height*/) {}
    // Frames in the input when known ahead, otherwise 0.
    virtual long long FrameCount() const = 0;
    // The next frame and its time. For kDamaged and kFailed, *error says where and why.
    virtual ReadOutcome Read(std::uint8_t* frame, FrameTime* time, std::string* error) = 0;
    // True when `name` is the file being read: writing it would destroy the frames to come.
    virtual bool Reads(const std::string& name) const = 0;
    // What the source survived, for the job's last lines ("" when nothing): damage that was read
    // past instead of ending the job.
    virtual std::string DamageReport() const { return ""; }
    // When a frame was shown on the input file's own time line, in seconds (the container's
    // timestamps as they are, which a motion track in the same file shares); false for a source
    // without one (raw frames).
    virtual bool FileSeconds(const FrameTime& /*time*/, double* /*seconds*/) const { return false; }
};

}  // namespace nuvrel::tool

#endif
