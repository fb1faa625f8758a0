// The tool built without FFmpeg's libraries: video names are recognised and refused with the
// reason; see video.h.
#include "video.h"
#include "video_motion.h"

#include "built_in.h"

namespace nuvrel::tool {

namespace {

std::string NotBuiltIn(const std::string& path) {
    return "video support was not built in, so " + path +
           " cannot be read or written (it needs FFmpeg's development libraries: " + InstallAndRebuild("video") +
           "); raw NV21 frames work";
}

}  // namespace

bool VideoSupportBuiltIn() {
    return false;
}

void ShowVideoLibraryLog(bool /*shown*/) {}

// A video name is a video still, so that opening it says why it cannot be written.
OutputKind ClassifyOutput(const std::string& name, const std::string& format, std::string* /*error*/) {
    return IsVideoOutputName(name) || !format.empty() ? OutputKind::kVideo : OutputKind::kRaw;
}

bool CheckVideoOutput(const std::string& /*path*/, const VideoOptions& /*options*/, std::string* /*error*/) {
    return true;
}

bool IsVideoInput(const std::string& name) {
    return IsVideoInputName(name);
}

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, const VideoInputOptions& /*options*/,
                                             std::string* error) {
    *error = NotBuiltIn(path);
    return nullptr;
}

bool IsFullRange(const FrameSource& /*source*/) {
    return false;
}

ChromaSiting SourceChromaSiting(const FrameSource& /*source*/) { return ChromaSiting::kLeft; }
int SourceBitDepth(const FrameSource& /*source*/) { return 8; }
std::string SourceHdrTransfer(const FrameSource& /*source*/) { return ""; }
void PrepareVideoFrames(FrameSource& /*source*/, bool /*tenBit*/) {}

bool SourceTimeBase(const FrameSource& /*source*/, int* /*numerator*/, int* /*denominator*/) {
    return false;
}

void LeaveOutCarriedStreams(FrameSource& /*source*/) {}

std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, FrameSource& /*source*/,
                                         const VideoOptions& /*options*/, std::string* error) {
    *error = NotBuiltIn(path);
    return nullptr;
}

bool ScanVideoMotion(const std::string& path, bool /*readCamm*/, VideoMotionScan* /*scan*/,
                     motion::MotionProblem* /*problem*/, std::string* error) {
    *error = NotBuiltIn(path);
    return false;
}

}  // namespace nuvrel::tool
