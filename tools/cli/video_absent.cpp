// The tool built without FFmpeg's libraries: video names are recognised and refused with the
// reason; see video.h.
#include "video.h"

namespace nuvrel::tool {

namespace {

std::string NotBuiltIn(const std::string& path) {
    return "video support was not built in, so " + path +
           " cannot be read or written (build with FFmpeg's development libraries: libavformat, libavcodec, "
           "libavutil, libswscale); raw NV21 frames work";
}

}  // namespace

bool VideoSupportBuiltIn() {
    return false;
}

void ShowVideoLibraryLog(bool /*shown*/) {}

OutputKind ClassifyOutput(const std::string& name, std::string* error) {
    if (IsVideoOutputName(name)) {
        *error = NotBuiltIn(name);
        return OutputKind::kRefused;
    }
    return OutputKind::kRaw;
}

bool CheckVideoOutput(const std::string& path, const VideoOptions& /*options*/, std::string* error) {
    *error = NotBuiltIn(path);
    return false;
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

std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, FrameSource& /*source*/,
                                         const VideoOptions& /*options*/, std::string* error) {
    *error = NotBuiltIn(path);
    return nullptr;
}

}  // namespace nuvrel::tool
