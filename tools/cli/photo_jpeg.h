// JPEG files of the photo path, written with libjpeg from full-range 4:2:0 samples as they are
// (JPEG's YCbCr is full-range BT.601: no colour conversion, only the DCT's loss), with the APP1
// segments that carry EXIF and XMP.
//
// An XMP packet larger than one segment holds is split as XMP's extended form does it: the main
// packet in the standard XMP segment names the extended packet by the MD5 digest of its bytes
// (xmpNote:HasExtendedXMP), and the extended packet follows in segments of its own, each headed by
// that digest, the packet's length and the piece's offset.
#ifndef NUVREL_TOOL_PHOTO_JPEG_H
#define NUVREL_TOOL_PHOTO_JPEG_H

#include <cstdint>
#include <string>
#include <vector>

#include "stereo/frame_view.h"

namespace nuvrel::tool {

// The largest payload of one APP1 segment (its length field counts itself).
inline constexpr std::size_t kMaxApp1Payload = 65533;

// Encodes an I420 view (full-range samples) of width x height at quality 1..100 into *jpeg, with
// the APP1 payloads in order after SOI (no JFIF header when there are any: an EXIF segment comes
// first). False with *error.
bool EncodeJpeg(const stereo::FrameView& picture, int width, int height, int quality,
                const std::vector<std::string>& app1Payloads, std::string* jpeg, std::string* error);

// The APP1 payload of an EXIF block (TIFF bytes): "Exif\0\0" and the block.
std::string ExifPayload(const std::string& tiff);
// The APP1 payloads of an XMP packet and, when not empty, its extended packet named by `guid`
// (32 hexadecimal digits, the MD5 digest of `extended`).
std::vector<std::string> XmpPayloads(const std::string& main, const std::string& extended, const std::string& guid);

}  // namespace nuvrel::tool

#endif
