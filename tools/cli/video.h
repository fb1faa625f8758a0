// The video side of nuvrel dewarp, in terms free of FFmpeg's headers: which names are videos, the
// encoder's options, and the video frame source and sink behind the tool's seam.
//
// The tool builds with or without FFmpeg's libraries. Without them VideoSupportBuiltIn() is false
// and the Open functions say that video support was not built in; raw NV21 works either way.
#ifndef NUVREL_TOOL_VIDEO_H
#define NUVREL_TOOL_VIDEO_H

#include <atomic>
#include <memory>
#include <string>

#include "frame_layout.h"
#include "kernels/chroma_sites.h"
#include "frame_sink.h"
#include "frame_source.h"

namespace nuvrel::tool {

// True when the tool was built with FFmpeg's libraries.
bool VideoSupportBuiltIn();

// Whether the video libraries' own notes are shown (--verbose); their errors always are.
void ShowVideoLibraryLog(bool shown);

// Common media file extensions (case-insensitive), for a tool built without FFmpeg to refuse
// video names with the reason; with FFmpeg, inputs are known by their content and outputs by
// ClassifyOutput.
bool IsVideoInputName(const std::string& name);

// Whether a name is raw frames by its extension: .yuv, .nv21, .nv12, .raw or .bin. FFmpeg would
// read .yuv as raw video of no size; raw frames carry no size, so such a name needs --size.
bool IsRawFramesName(const std::string& name);

// The layout of raw frames under a name: NV12 (U before V) for .nv12, otherwise NV21, the
// library's own.
stereo::PixelFormat RawFramesFormat(const std::string& name);
bool IsVideoOutputName(const std::string& name);

// Whether an input is read as a video: an existing file that libavformat recognises by its
// content, whatever its name (a guess at a low score, which raw frames can draw, only with a
// media extension); a name that does not exist by its extension; never "-" (raw frames).
bool IsVideoInput(const std::string& name);

// Standard input or output, or another descriptor, as FFmpeg names them: "-", "pipe:",
// "pipe:1", "pipe:NAME.mkv" (a pipe whose container the name's extension says).
bool IsPipeName(const std::string& name);

// How an output name is written: a video where libavformat writes video under that name
// (.mp4, .mkv, .mov, .webm, .ts, .avi ...) or in the container `format` names (FFmpeg's -f,
// "" for none); raw NV21 frames for "-" without a format, a name without a media extension, or
// raw video's own (.yuv); refused, with *error, for a media name or format the tool cannot write
// video to (an audio or picture format) and for a format FFmpeg does not know.
enum class OutputKind { kRaw, kVideo, kRefused };
OutputKind ClassifyOutput(const std::string& name, const std::string& format, std::string* error);

struct VideoInputOptions {
    bool stopOnDamage = false;  // end at the first damaged packet instead of reading past it
    long long maxPixels = 0;    // a larger frame is refused before it is decoded; 0: no limit
    // The part of the input to read, as the ffmpeg program's input options -ss and -t (or -to):
    // from `start` after the file's own start, for `duration` (both in microseconds; -1 for no
    // limit). The output starts at 0 at `start`; every stream is cut alike.
    long long start = 0;
    long long duration = -1;
    // The shape of the rig's eyes (the calibration's size_x / size_y), 0 when unknown: a video
    // whose frame size changes mid-stream goes on, its frames scaled to the first size, when the
    // new eyes have this shape (or, unknown, the first frame's).
    double eyeAspect = 0;
};

// Whether two eyes' aspects (width / height) are the same shape, to 1 %: rounded sizes differ
// a little.
bool SameEyeShape(double aspect, double other);

// A time as FFmpeg's options take it: "[-][HH:]MM:SS[.m...]" or "[-]S+[.m...][s|ms|us]", into
// microseconds. False when the text is none.
bool ParseMediaTime(const std::string& text, long long* microseconds);

struct VideoOptions {
    std::string codec = "libx264";  // an encoder's name or a codec's (h264, hevc, av1 ...)
    bool codecGiven = false;
    // The encoder's constant rate factor and preset. The defaults apply where the encoder has these
    // options; given on the command line, an encoder without them is refused.
    std::string crf = "18";
    bool crfGiven = false;
    std::string preset = "medium";
    bool presetGiven = false;
    long long bitrate = 0;  // bits per second, 0 for none (then crf rules)
    std::string format;     // the container by FFmpeg's name (--format), "" for the name's own
    Layout layout = Layout::kSideBySide;
    bool vrMetadata = true;         // stereo 3D and spherical (VR180) side data on the video stream
    bool quietEncoder = true;       // encoders that print on their own (libx265) only print errors
    bool sitedChroma = false;       // the frames' chroma sits at MPEG-2's left sites, not top-left
    int bitDepth = 8;               // 10: P010 frames, encoded 10-bit (HEVC Main10 by default)
};

// Whether an output of this name and these options can be written: a container that holds the
// encoder's codec. Checked before anything is read; false with *error.
bool CheckVideoOutput(const std::string& path, const VideoOptions& options, std::string* error);

// Opens a media file's first video stream for decoding, whatever its name: any file libavformat
// recognises by its content. Refuses, before anything is written, an input it cannot read, one
// without a video stream or frame, and a size that is not a stereo geometry. Says on standard
// error, once, what the output makes of the input's format (converted, 10-bit, rotated,
// interlaced).
std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, const VideoInputOptions& options,
                                             std::string* error);

// Whether a source's frames are full range (0 .. 255, as JPEG's), so that black outside the lens
// is 0 rather than video range's 16: a video that says so; raw frames are video range.
bool IsFullRange(const FrameSource& source);
// Where the source's chroma samples sit: the video stream's chroma location where it gives one of
// left, center or topleft, MPEG-2's left otherwise (what H.264 and HEVC assume; raw frames too).
ChromaSiting SourceChromaSiting(const FrameSource& source);
// Bits per sample of a video source's frames (8 for anything else).
int SourceBitDepth(const FrameSource& source);
// The name of a video source's HDR transfer (PQ "smpte2084" or HLG "arib-std-b67"), or "".
std::string SourceHdrTransfer(const FrameSource& source);
// A video source's frames from now on as P010 (tenBit) or NV21, and says once how they are read
// (converted with swscale, or brought to 8 bits); nothing for other sources.
void PrepareVideoFrames(FrameSource& source, bool tenBit);

// A video source's time base, the unit of its frames' FrameTime, for a caller that tells times in
// seconds (the Python module's frame reader); false for other sources.
bool SourceTimeBase(const FrameSource& source, int* numerator, int* denominator);

// Leaves out a video source's other streams (audio, subtitles), for a reader of frames with no sink
// to carry them: their packets are then not queued for one.
void LeaveOutCarriedStreams(FrameSource& source);

// Creates the encoded output for the frames of `source` (a video source: its rate, time base,
// colours, audio and subtitle streams, chapters and tags carry over, its packets read from the
// same demuxer). The file is written under a temporary name next to `path` and renamed when
// finished.
std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, FrameSource& source, const VideoOptions& options,
                                         std::string* error);

}  // namespace nuvrel::tool

#endif
