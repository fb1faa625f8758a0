// A photo's metadata with exiv2; see photo_metadata.h.
#include "photo_metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavutil/md5.h>
}

#include "photo.h"

namespace nuvrel::tool {

namespace {

constexpr char kPanoramaNamespace[] = "http://ns.google.com/photos/1.0/panorama/";
constexpr char kImageNamespace[] = "http://ns.google.com/photos/1.0/image/";
constexpr char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";

// exiv2's XMP toolkit and its namespace registry are process-wide: set up before the first use
// and given back when the photos are done (the photo job runs on one thread).
bool xmpInUse = false;

void PrepareXmp() {
    if (xmpInUse) {
        return;
    }
    Exiv2::XmpParser::initialize();
    Exiv2::XmpProperties::registerNs(kPanoramaNamespace, "GPano");
    Exiv2::XmpProperties::registerNs(kImageNamespace, "GImage");
    Exiv2::XmpProperties::registerNs(kNoteNamespace, "xmpNote");
    xmpInUse = true;
}

std::string Base64(const std::string& bytes) {
    std::vector<char> text((bytes.size() + 2) / 3 * 4 + 1);
    if (Exiv2::base64encode(bytes.data(), bytes.size(), text.data(), text.size()) != 1) {
        return std::string();
    }
    return std::string(text.data());
}

// The MD5 digest in 32 upper-case hexadecimal digits, as extended XMP names its packet.
std::string DigestText(const std::string& bytes) {
    std::uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    return std::string(text, 32);
}

}  // namespace

void ReleasePhotoMetadata() {
    if (xmpInUse) {
        Exiv2::XmpProperties::unregisterNs();
        Exiv2::XmpParser::terminate();
        xmpInUse = false;
    }
}

bool PhotoMetadataBuiltIn() {
    return true;
}

void ShowPhotoLibraryLog(bool shown) {
    Exiv2::LogMsg::setLevel(shown ? Exiv2::LogMsg::warn : Exiv2::LogMsg::mute);
}

bool CopiedExif(const std::string& path, int width, int height, std::string* tiff, int* orientation,
                std::string* error) {
    tiff->clear();
    *orientation = 0;
    try {
        // A format exiv2 does not know holds nothing it could carry over.
        if (Exiv2::ImageFactory::getType(path) == Exiv2::ImageType::none) {
            return true;
        }
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        if (exif.empty()) {
            return true;
        }
        const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (tag != exif.end()) {
            *orientation = static_cast<int>(tag->toLong());
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        }
        Exiv2::ExifThumb(exif).erase();
        const std::pair<const char*, int> dimensions[] = {{"Exif.Photo.PixelXDimension", width},
                                                          {"Exif.Photo.PixelYDimension", height}};
        for (const auto& [key, pixels] : dimensions) {
            if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) {
                exif[key] = static_cast<std::uint32_t>(pixels);
            }
        }
        const Exiv2::ByteOrder order =
            image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder();
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, exif);
        tiff->assign(blob.begin(), blob.end());
        return true;
    } catch (const Exiv2::AnyError& failure) {
        *error = "cannot read the metadata of " + path + ": " + failure.what();
        return false;
    }
}

bool IsVr180Photo(const std::string& path) {
    try {
        if (Exiv2::ImageFactory::getType(path) == Exiv2::ImageType::none) {
            return false;
        }
        PrepareXmp();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::XmpData& xmp = image->xmpData();
        return std::any_of(xmp.begin(), xmp.end(),
                           [](const Exiv2::Xmpdatum& datum) { return datum.groupName() == "GPano"; });
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

bool Vr180PhotoXmp(int eyeWidth, int eyeHeight, const std::string& rightEye, Vr180Xmp* xmp, std::string* error) {
    PrepareXmp();
    try {
        Exiv2::XmpData extended;
        extended["Xmp.GImage.Mime"] = "image/jpeg";
        extended["Xmp.GImage.Data"] = Base64(rightEye);
        if (Exiv2::XmpParser::encode(xmp->extended, extended,
                                     Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat) != 0) {
            *error = "exiv2 cannot write the XMP of the right eye";
            return false;
        }
        xmp->guid = DigestText(xmp->extended);

        // The eye spans 180 of a panorama's 360 degrees across, its middle half, and all 180 down;
        // the first view looks at the middle of the crop.
        Exiv2::XmpData main;
        main["Xmp.GPano.ProjectionType"] = "equirectangular";
        main["Xmp.GPano.CroppedAreaLeftPixels"] = std::to_string(eyeWidth / 2);
        main["Xmp.GPano.CroppedAreaTopPixels"] = "0";
        main["Xmp.GPano.CroppedAreaImageWidthPixels"] = std::to_string(eyeWidth);
        main["Xmp.GPano.CroppedAreaImageHeightPixels"] = std::to_string(eyeHeight);
        main["Xmp.GPano.FullPanoWidthPixels"] = std::to_string(2 * eyeWidth);
        main["Xmp.GPano.FullPanoHeightPixels"] = std::to_string(eyeHeight);
        main["Xmp.GPano.InitialViewHeadingDegrees"] = "180";
        main["Xmp.xmpNote.HasExtendedXMP"] = xmp->guid;
        if (Exiv2::XmpParser::encode(xmp->main, main, Exiv2::XmpParser::useCompactFormat) != 0) {
            *error = "exiv2 cannot write the XMP of the VR180 photo";
            return false;
        }
        return true;
    } catch (const Exiv2::AnyError& failure) {
        *error = std::string("exiv2: ") + failure.what();
        return false;
    }
}

}  // namespace nuvrel::tool
