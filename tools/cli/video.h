// The video side of nuvrel dewarp, in terms free of FFmpeg's headers: which names are videos, the
// encoder's options, and the video frame source and sink behind the tool's seam.
//
// The tool builds with or without FFmpeg's libraries. Without them VideoSupportBuiltIn() is false
// and the Open functions say that video support was not built in; raw NV21 works either way.
#ifndef NUVREL_TOOL_VIDEO_H
#define NUVREL_TOOL_VIDEO_H

#include <memory>
#include <string>

#include "frame_layout.h"
#include "frame_sink.h"
#include "frame_source.h"

namespace nuvrel::tool {

// True when the tool was built with FFmpeg's libraries.
bool VideoSupportBuiltIn();

// Whether the video libraries' own notes are shown (--verbose); their errors always are.
void ShowVideoLibraryLog(bool shown);

// A name the tool reads as a video: a media file extension (case-insensitive).
bool IsVideoInputName(const std::string& name);
// A name the tool writes as a video: .mp4, .mov or .mkv (case-insensitive).
bool IsVideoOutputName(const std::string& name);

struct VideoOptions {
    std::string codec = "libx264";
    // The encoder's constant rate factor and preset. The defaults apply where the encoder has these
    // options; given on the command line, an encoder without them is refused.
    std::string crf = "18";
    bool crfGiven = false;
    std::string preset = "medium";
    bool presetGiven = false;
    long long bitrate = 0;  // bits per second, 0 for none (then crf rules)
    Layout layout = Layout::kSideBySide;
    bool vrMetadata = true;         // stereo 3D and spherical (VR180) side data on the video stream
    bool quietEncoder = true;       // encoders that print on their own (libx265) only print errors
};

// Opens a media file's first video stream for decoding. Refuses, before anything is written,
// an input it cannot read and a size that is not a stereo geometry. Says on standard error, once,
// when the frames must be converted to NV21 (formats other than 8-bit 4:2:0).
std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, std::string* error);

// Creates the encoded output for the frames of `source` (a video source: its rate, time base,
// colours and audio streams carry over). The file is written under a temporary name next to
// `path` and renamed when finished.
std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, const FrameSource& source,
                                         const VideoOptions& options, std::string* error);

}  // namespace nuvrel::tool

#endif
