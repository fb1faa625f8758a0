// The first frame as a PNG picture; see preview_sink.h.
#include "preview_sink.h"

#include "picture.h"

namespace nuvrel::tool {

bool PreviewSink::Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
                        std::string* error) {
    if (!next_.Write(left, right, time, error)) {
        return false;
    }
    if (written_) {
        return true;
    }
    written_ = true;
    const Layout joined = layout_ == Layout::kTopBottom ? Layout::kTopBottom : Layout::kSideBySide;
    std::vector<std::uint8_t> picture(2 * geometry_.EyeBytes());
    JoinEyes(left, right, geometry_.EyeWidth(), geometry_.frameHeight, joined, picture.data());
    const bool stacked = joined == Layout::kTopBottom;
    return WriteNv21Png(path_, picture.data(), stacked ? geometry_.EyeWidth() : geometry_.frameWidth,
                        stacked ? 2 * geometry_.frameHeight : geometry_.frameHeight, error);
}

}  // namespace nuvrel::tool
