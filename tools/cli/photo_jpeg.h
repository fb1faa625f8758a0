// JPEG files of the photo path, written with libjpeg from full-range 4:2:0 samples as they are
// (JPEG's YCbCr is full-range BT.601: no colour conversion, only the DCT's loss), with the segments
// that carry EXIF and XMP (APP1), the ICC profile (APP2) and IPTC (APP13).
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

// The metadata segments of a JPEG, in the order they are written after SOI.
struct JpegMetadata {
    std::vector<std::string> app1;  // APP1 payloads: EXIF first, then XMP (ExifPayload, XmpPayloads)
    std::string iccProfile;         // in APP2 segments, split as ICC's own JPEG embedding does
    std::string photoshop;          // a Photoshop resource block (IPTC's home in a JPEG), in APP13
};

// Encodes an I420 view (full-range samples) of width x height at quality 1..100 into *jpeg, with
// the metadata's segments (no JFIF header when there are APP1 payloads: an EXIF segment comes
// first). False with *error, and when a payload is too large for its segment.
bool EncodeJpeg(const stereo::FrameView& picture, int width, int height, int quality, const JpegMetadata& metadata,
                std::string* jpeg, std::string* error);

// The largest XMP packet the standard XMP segment holds, after its header.
inline constexpr std::size_t kMaxXmpPacket = kMaxApp1Payload - 29;

// The APP1 payload of an EXIF block (TIFF bytes): "Exif\0\0" and the block.
std::string ExifPayload(const std::string& tiff);
// The APP1 payloads of an XMP packet and, when not empty, its extended packet named by `guid`
// (32 hexadecimal digits, the MD5 digest of `extended`).
std::vector<std::string> XmpPayloads(const std::string& main, const std::string& extended, const std::string& guid);

}  // namespace nuvrel::tool

#endif
