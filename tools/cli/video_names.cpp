// Which names are videos, and which raw frames; see video.h. Built with and without FFmpeg's libraries, so that a video
// name is recognised (and refused with the reason) either way.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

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

bool SameEyeShape(double aspect, double other) {
    return aspect > 0 && other > 0 && std::fabs(aspect / other - 1.0) <= 0.01;
}

// FFmpeg's own parser (av_parse_time) is not linked without video support; this is its duration
// syntax, which is all the tool takes.
bool ParseMediaTime(const std::string& text, long long* microseconds) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    at += negative ? 1 : 0;
    // Up to three fields joined by ':' (hours, minutes, seconds), the last with a fraction.
    long long fields[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        const std::size_t digits = text.find_first_not_of("0123456789", at);
        const std::size_t end = digits == std::string::npos ? text.size() : digits;
        if (end == at || count == 3 || end - at > 12) {
            return false;
        }
        fields[count++] = std::stoll(text.substr(at, end - at));
        at = end;
        if (at < text.size() && text[at] == ':') {
            ++at;
            continue;
        }
        break;
    }
    long long fraction = 0;  // microseconds
    if (at < text.size() && text[at] == '.') {
        ++at;
        long long scale = 100000;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            fraction += scale * (text[at] - '0');
            scale /= 10;
            ++at;
        }
    }
    long long unit = 1000000;
    const std::string suffix = text.substr(at);
    if (suffix == "ms" || suffix == "us" || suffix == "s") {
        unit = suffix == "ms" ? 1000 : suffix == "us" ? 1 : 1000000;
    } else if (!suffix.empty()) {
        return false;
    }
    // With colons: seconds and minutes below 60; only hours (of three fields) may be more.
    if (count > 1 && (fields[count - 1] >= 60 || fields[count - 2] >= 60)) {
        return false;
    }
    long long seconds = 0;
    for (int i = 0; i < count; ++i) {
        seconds = seconds * 60 + fields[i];
    }
    const long long value = seconds * unit + fraction * unit / 1000000;
    *microseconds = negative ? -value : value;
    return true;
}

bool IsPipeName(const std::string& name) {
    return name == "-" || name.rfind("pipe:", 0) == 0;
}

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
