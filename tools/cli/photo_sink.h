// The dewarped photo as the tool's frame sink: a JPEG or PNG of both eyes joined (side by side, or
// top/bottom), or a VR180 photo (the left eye's JPEG with the right eye in its XMP), with the
// metadata of the photo it came from (EXIF, XMP, IPTC, ICC profile; a PNG has no place for IPTC).
// The file is written through OutputFile: under a temporary name next to the output, renamed when
// finished; a sink destroyed unfinished removes it.
#ifndef NUVREL_TOOL_PHOTO_SINK_H
#define NUVREL_TOOL_PHOTO_SINK_H

#include <string>

#include "frame_sink.h"
#include "output_file.h"
#include "photo.h"
#include "photo_metadata.h"
#include "photo_source.h"

namespace nuvrel::tool {

class PhotoSink : public FrameSink {
public:
    PhotoSink() = default;
    ~PhotoSink() override;
    PhotoSink(const PhotoSink&) = delete;
    PhotoSink& operator=(const PhotoSink&) = delete;

    bool Open(const std::string& path, const PhotoSource& source, const PhotoOptions& options, std::string* error);

    bool Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& time,
               std::string* error) override;
    bool Finish(std::string* error) override;

private:
    bool WriteJpeg(const std::uint8_t* left, const std::uint8_t* right, std::string* error);
    bool WritePng(const std::uint8_t* left, const std::uint8_t* right, std::string* error);
    bool WriteVr180(const std::uint8_t* left, const std::uint8_t* right, std::string* error);
    // The metadata of the source for an output of width x height; notes an orientation it resets,
    // metadata it cannot read and what the output's format cannot hold.
    CarriedMetadata Metadata(int width, int height) const;
    void DropXmpTooLarge(std::string* xmp, std::size_t room) const;
    bool WriteFile(const std::string& bytes, std::string* error);

    std::string path_;
    OutputFile file_;
    std::string sourcePath_;
    StereoGeometry geometry_;
    PhotoOptions options_;
    bool written_ = false;
};

}  // namespace nuvrel::tool

#endif
