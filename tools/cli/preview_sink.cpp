// The first frame as a PNG picture; see preview_sink.h.
#include "preview_sink.h"

#include "picture.h"
#include "stereo/frame_convert.h"

namespace nuvrel::tool {

// The frame goes to next_ first, so a frame that sink refuses never becomes a picture.
bool PreviewSink::Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
                        std::string* error) {
    if (!next_.Write(left, right, time, error)) {
        return false;
    }
    if (written_) {
        return true;
    }
    // Set before the picture is made: if WriteNv21Png fails, this call returns false, and a later
    // call does not try again.
    written_ = true;
    // Separate eyes have no joined frame of their own, so every layout but top/bottom is drawn
    // side by side.
    const Layout joined = layout_ == Layout::kTopBottom ? Layout::kTopBottom : Layout::kSideBySide;
    const stereo::FrameSize size =
        stereo::OutputSizeOfEyes(geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), joined);
    std::vector<std::uint8_t> picture(stereo::PackedFrameBytes(size.width, size.height));
    stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), joined,
                     stereo::PackedFrame(picture.data(), stereo::PixelFormat::kNV21, size.width, size.height));
    return WriteNv21Png(path_, picture.data(), size.width, size.height, error);
}

}  // namespace nuvrel::tool
