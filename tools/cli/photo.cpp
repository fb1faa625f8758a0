// The photo source and sink behind the tool's seam, with FFmpeg's libraries and libjpeg; see
// photo.h.
#include "photo.h"

#include "photo_sink.h"
#include "photo_source.h"

namespace nuvrel::tool {

// The constant matches this build, which links the real PhotoSource and PhotoSink;
// photo_absent.cpp answers false for the other.
bool PhotoSupportBuiltIn() {
    return true;
}

std::unique_ptr<FrameSource> OpenPhotoSource(const std::string& path, std::string* error) {
    auto source = std::make_unique<PhotoSource>();
    // On failure Open leaves the reason in *error and the half-opened source is destroyed here, so
    // the caller gets either a usable source or null.
    if (!source->Open(path, error)) {
        return nullptr;
    }
    return source;
}

std::unique_ptr<FrameSink> OpenPhotoSink(const std::string& path, const FrameSource& source,
                                         const PhotoOptions& options, std::string* error) {
    // The sink's Open takes a PhotoSource, not the general interface, so the concrete type is
    // recovered here; a source of another kind gives null and is refused.
    const auto* photo = dynamic_cast<const PhotoSource*>(&source);
    if (photo == nullptr) {
        *error = "a photo output needs a photo input";
        return nullptr;
    }
    auto sink = std::make_unique<PhotoSink>();
    if (!sink->Open(path, *photo, options, error)) {
        return nullptr;
    }
    return sink;
}

}  // namespace nuvrel::tool
