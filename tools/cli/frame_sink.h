// Where the dewarp command's frames go: raw NV21 frames to files or pipes, or an encoded video.
//
// A sink receives each dewarped frame as the two eyes' packed NV21 images, in order, with the
// source's timestamp, from one thread. Finish completes the output; a sink destroyed without
// Finish has failed, and one that writes a file under a temporary name (a video) then removes it,
// so that a failed job leaves no half file under the output's name. Raw frames are written in
// place (they may go to a pipe or a device), and the frames written before a failure stay.
#ifndef NUVREL_TOOL_FRAME_SINK_H
#define NUVREL_TOOL_FRAME_SINK_H

#include <cstdint>
#include <string>

#include "frame_source.h"

namespace nuvrel::tool {

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // One frame; false with *error (naming the frame and the output) when it cannot be written.
    virtual bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
                       std::string* error) = 0;
    // Flushes and closes the output; false with *error when it could not be completed.
    virtual bool Finish(std::string* error) = 0;
    // The input's camera motion tracks (camm, gpmd) the output carries, as "camm" or "camm, gpmd";
    // "" when none.
    virtual std::string CarriedMotionTracks() const { return ""; }
};

}  // namespace nuvrel::tool

#endif
