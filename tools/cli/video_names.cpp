// Which names are videos, and which raw frames; see video.h. Built with and without FFmpeg's libraries, so that a video
// name is recognised (and refused with the reason) either way.
#include <algorithm>
#include <cctype>

#include "video.h"

namespace nuvrel::tool {

namespace {

std::string Extension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool OneOf(const std::string& extension, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return extension == name; });
}

}  // namespace

bool IsVideoInputName(const std::string& name) {
    return OneOf(Extension(name), {"mp4", "mov", "mkv", "m4v", "webm", "avi", "ts", "mts", "m2ts", "mxf", "insv",
                                   "flv", "3gp", "mpg", "mpeg", "y4m", "lrv"});
}

bool IsRawFramesName(const std::string& name) {
    return OneOf(Extension(name), {"yuv", "nv21", "nv12", "raw", "bin"});
}

stereo::PixelFormat RawFramesFormat(const std::string& name) {
    return Extension(name) == "nv12" ? stereo::PixelFormat::kNV12 : stereo::PixelFormat::kNV21;
}

bool IsVideoOutputName(const std::string& name) {
    return OneOf(Extension(name), {"mp4", "mov", "mkv", "m4v", "webm", "avi", "ts", "mts", "m2ts", "mxf", "flv",
                                   "3gp", "mpg", "mpeg"});
}

}  // namespace nuvrel::tool
