// The photo side of nuvrel dewarp, in terms free of FFmpeg's and exiv2's headers: the photo frame
// source and sink behind the tool's seam.
//
// A photo is one side-by-side stereo fisheye still in any format FFmpeg's libraries decode (JPEG,
// PNG, WebP, BMP, TIFF). The source delivers it as one NV21 frame of full-range BT.601 samples
// (JPEG's own YCbCr; other formats are converted with swscale), and the sink takes the two
// dewarped eyes in the same samples: a JPEG (libjpeg, from the samples as they are) or a PNG
// (converted back to RGB with swscale), or the VR180 photo format. The photo's EXIF is carried over
// with exiv2, its orientation reset to upright: the pixels are dewarped as the camera stored them,
// which is what the calibration describes.
//
// The tool builds with or without these libraries. Without FFmpeg's libraries and libjpeg,
// PhotoSupportBuiltIn() is false and the Open functions say so; without exiv2 photos are written
// without EXIF and the VR180 photo format is refused.
#ifndef NUVREL_TOOL_PHOTO_H
#define NUVREL_TOOL_PHOTO_H

#include <memory>
#include <string>

#include "frame_layout.h"
#include "frame_sink.h"
#include "frame_source.h"

namespace nuvrel::tool {

// True when the tool was built with FFmpeg's libraries and libjpeg.
bool PhotoSupportBuiltIn();
// True when the tool was built with exiv2: EXIF carried over, the VR180 photo format.
bool PhotoMetadataBuiltIn();
// What the tool says when photos, or the VR180 photo format, were not built in.
std::string PhotoNotBuiltIn(const std::string& path);
std::string PhotoMetadataNotBuiltIn();
// Whether the metadata library's own warnings are shown (--verbose).
void ShowPhotoLibraryLog(bool shown);

enum class PhotoFormat { kJpeg, kPng, kVr180 };

struct PhotoOptions {
    PhotoFormat format = PhotoFormat::kJpeg;
    int quality = 95;  // JPEG quality, 1..100, as libjpeg (and cjpeg, GIMP) count it
    Layout layout = Layout::kSideBySide;  // of kJpeg and kPng
};

// Decodes a photo. Refuses a file it cannot decode and a size that is not a stereo geometry.
std::unique_ptr<FrameSource> OpenPhotoSource(const std::string& path, std::string* error);

// The output for the dewarped photo of `source` (a photo source: its EXIF carries over), written
// under a temporary name next to `path` and renamed by Finish.
std::unique_ptr<FrameSink> OpenPhotoSink(const std::string& path, const FrameSource& source,
                                         const PhotoOptions& options, std::string* error);

}  // namespace nuvrel::tool

#endif
