// The video source and sink behind the tool's seam, with FFmpeg's libraries; see video.h.
#include "video.h"

#include "video_sink.h"
#include "video_source.h"

namespace nuvrel::tool {

bool VideoSupportBuiltIn() {
    return true;
}

void ShowVideoLibraryLog(bool shown) {
    // The libraries' own errors always show (a damaged packet, say); their notes only on request.
    av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_ERROR);
}

std::unique_ptr<FrameSource> OpenVideoSource(const std::string& path, std::string* error) {
    auto source = std::make_unique<VideoSource>();
    if (!source->Open(path, error)) {
        return nullptr;
    }
    return source;
}

std::unique_ptr<FrameSink> OpenVideoSink(const std::string& path, const FrameSource& source,
                                         const VideoOptions& options, std::string* error) {
    // The tool pairs a video output with a video input only.
    const auto* video = dynamic_cast<const VideoSource*>(&source);
    if (video == nullptr) {
        *error = "a video output needs a video input";
        return nullptr;
    }
    auto sink = std::make_unique<VideoSink>();
    if (!sink->Open(path, *video, options, error)) {
        return nullptr;
    }
    return sink;
}

}  // namespace nuvrel::tool
