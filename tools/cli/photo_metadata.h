// A photo's metadata through exiv2: what is carried from a photo to its dewarped copy (EXIF, XMP,
// IPTC, the ICC profile), and the XMP of the VR180 photo format. Built with exiv2
// (photo_metadata.cpp) or without it (photo_metadata_absent.cpp: nothing carried, and the VR180
// format refused).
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

// The metadata of a photo as its dewarped copy carries it.
struct CarriedMetadata {
    // TIFF bytes (as JPEG's APP1 and PNG's eXIf chunk hold them after their own headers), or empty.
    std::string exif;
    // The photo's own orientation tag (1 upright, 0 none); the copy's is 1.
    int orientation = 0;
    std::string xmp;   // an XMP packet, or empty
    std::string iptc;  // a Photoshop resource block holding the IPTC datasets (JPEG's APP13), or empty
    std::string icc;   // the ICC profile, or empty
};

// The metadata of the photo at `path` for a dewarped copy of width x height, a JPEG when `jpeg`
// (else a PNG). The EXIF keeps what describes the scene, the camera and the picture's colours: the
// orientation is reset to upright, the pixel dimensions are the copy's, the thumbnail (it shows the
// fisheye picture) goes, and so do the fields of the input file's own layout (a TIFF's size,
// compression and strips) and the blocks carried apart (XMP, IPTC, ICC); a JPEG's copy gets the
// fields a JPEG's EXIF requires. The XMP loses the note of an extended packet, which is not
// carried. False with *error when the photo's metadata cannot be read.
bool ReadCarriedMetadata(const std::string& path, int width, int height, bool jpeg, CarriedMetadata* metadata,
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
// eye is the JPEG `rightEye`: the photo's own XMP packet `photoXmp` (may be empty) with the VR180
// tags set over it.
bool Vr180PhotoXmp(int eyeWidth, int eyeHeight, const std::string& rightEye, const std::string& photoXmp,
                   Vr180Xmp* xmp, std::string* error);

// Gives back what exiv2's XMP toolkit holds (its namespace registry); the photo job calls it when
// it ends.
void ReleasePhotoMetadata();

}  // namespace nuvrel::tool

#endif
