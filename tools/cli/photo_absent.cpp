// The tool built without FFmpeg's libraries or libjpeg: photo names are recognised and refused
// with the reason; see photo.h.
#include "photo.h"

namespace nuvrel::tool {

bool PhotoSupportBuiltIn() {
    return false;
}

std::unique_ptr<FrameSource> OpenPhotoSource(const std::string& path, std::string* error) {
    *error = PhotoNotBuiltIn(path);
    return nullptr;
}

std::unique_ptr<FrameSink> OpenPhotoSink(const std::string& path, const FrameSource& /*source*/,
                                         const PhotoOptions& /*options*/, std::string* error) {
    *error = PhotoNotBuiltIn(path);
    return nullptr;
}

}  // namespace nuvrel::tool
