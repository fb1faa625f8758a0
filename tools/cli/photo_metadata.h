// A photo's metadata through exiv2: the EXIF carried from a photo to its dewarped copy, and the XMP
// of the VR180 photo format. Built with exiv2 (photo_metadata.cpp) or without it
// (photo_metadata_absent.cpp: no EXIF, and the VR180 format refused).
//
// The VR180 photo format: a JPEG whose picture is the left eye, a 180 x 180 degree crop of an
// equirectangular panorama, with XMP that says so in Google's panorama namespace (GPano: the crop
// of a full panorama twice as wide as the eye and as high) and that holds the right eye as a JPEG
// in Google's image namespace (GImage:Mime, GImage:Data in base64). The right eye does not fit in
// one segment, so it goes in the extended XMP packet.
#ifndef NUVREL_TOOL_PHOTO_METADATA_H
#define NUVREL_TOOL_PHOTO_METADATA_H

#include <string>

namespace nuvrel::tool {

// The EXIF of the photo at `path` for a dewarped copy of width x height: TIFF bytes (as JPEG's APP1
// and PNG's eXIf chunk hold them after their own headers) with the orientation reset to upright,
// the pixel dimensions of the copy and no thumbnail (it shows the fisheye picture). Empty when the
// photo has none. *orientation is the photo's own orientation tag (1 upright, 0 none). False with
// *error when the photo's metadata cannot be read.
bool CopiedExif(const std::string& path, int width, int height, std::string* tiff, int* orientation,
                std::string* error);

// Whether the photo at `path` is a VR180 photo (or another panorama) already: its XMP has Google's
// panorama tags. False when its metadata cannot be read.
bool IsVr180Photo(const std::string& path);

struct Vr180Xmp {
    std::string main;      // the standard packet: GPano and xmpNote:HasExtendedXMP
    std::string extended;  // the extended packet: GImage
    std::string guid;      // the extended packet's MD5 digest, 32 hexadecimal digits
};

// The XMP of a VR180 photo whose picture is the left eye of eyeWidth x eyeHeight and whose right
// eye is the JPEG `rightEye`.
bool Vr180PhotoXmp(int eyeWidth, int eyeHeight, const std::string& rightEye, Vr180Xmp* xmp, std::string* error);

// Gives back what exiv2's XMP toolkit holds (its namespace registry); the photo job calls it when
// its last photo is written.
void ReleasePhotoMetadata();

}  // namespace nuvrel::tool

#endif
