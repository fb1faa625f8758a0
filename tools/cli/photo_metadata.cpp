// A photo's metadata with exiv2; see photo_metadata.h.
#include "photo_metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// The flag makes repeated calls cheap: the first call starts the toolkit and registers the
// prefixes, later ones return at once until ReleasePhotoMetadata clears the flag. The registration
// has to come before any key such as Xmp.GPano.ProjectionType is built, because exiv2 looks up the
// namespace of a key by its prefix and throws on one it does not know.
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
    // Base64 turns each started group of three bytes into four characters, and one more char holds
    // the terminator: 4 bytes give (4 + 2) / 3 * 4 + 1 = 9, which is 8 characters and the null.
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
    // Each snprintf writes two digits and a null that the next round overwrites; the last null
    // lands at text[32], hence 33 chars for 32 digits. The %02X keeps a leading zero, so that byte
    // 10 becomes "0A" and the length stays fixed.
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    return std::string(text, 32);
}

// The fields of IFD0 that describe a TIFF's own picture (its size, samples, compression, strips or
// tiles), and the tags that hold blocks carried apart (XMP, IPTC, Photoshop's resources, the ICC
// profile): in the copy's EXIF they would describe a file that is not there. By number, as TIFF
// numbers them (exiv2 does not name them all).
constexpr std::uint16_t kInputFileLayout[] = {
    0x00fe,  // NewSubfileType
    0x00ff,  // SubfileType
    0x0100,  // ImageWidth
    0x0101,  // ImageLength
    0x0102,  // BitsPerSample
    0x0103,  // Compression
    0x0106,  // PhotometricInterpretation
    0x0107,  // Thresholding
    0x010a,  // FillOrder
    0x0111,  // StripOffsets
    0x0115,  // SamplesPerPixel
    0x0116,  // RowsPerStrip
    0x0117,  // StripByteCounts
    0x0118,  // MinSampleValue
    0x0119,  // MaxSampleValue
    0x011c,  // PlanarConfiguration
    0x013d,  // Predictor
    0x0140,  // ColorMap
    0x0142,  // TileWidth
    0x0143,  // TileLength
    0x0144,  // TileOffsets
    0x0145,  // TileByteCounts
    0x014a,  // SubIFDs
    0x0152,  // ExtraSamples
    0x0153,  // SampleFormat
    0x0154,  // SMinSampleValue
    0x0155,  // SMaxSampleValue
    0x015b,  // JPEGTables
    0x0200,  // JPEGProc
    0x0201,  // JPEGInterchangeFormat
    0x0202,  // JPEGInterchangeFormatLength
    0x0212,  // YCbCrSubSampling
    0x02bc,  // XMLPacket
    0x83bb,  // IPTC-NAA
    0x8649,  // ImageResources
    0x8773,  // InterColorProfile
};

void EraseInputFileLayout(Exiv2::ExifData* exif) {
    for (auto tag = exif->begin(); tag != exif->end();) {
        const std::string group = tag->groupName();
        const bool layout = group == "Image" &&
                            std::find(std::begin(kInputFileLayout), std::end(kInputFileLayout), tag->tag()) !=
                                std::end(kInputFileLayout);
        // A TIFF's further pictures (its pages and their reduced copies) have IFDs of their own.
        const bool otherPicture = group.rfind("SubImage", 0) == 0 || group.rfind("SubThumb", 0) == 0 ||
                                  (group.rfind("Image", 0) == 0 && group != "Image");
        tag = layout || otherPicture ? exif->erase(tag) : std::next(tag);
    }
}

void SetIfMissing(Exiv2::ExifData* exif, const char* key, Exiv2::TypeId type, const char* value) {
    if (exif->findKey(Exiv2::ExifKey(key)) == exif->end()) {
        Exiv2::Value::AutoPtr typed = Exiv2::Value::create(type);
        typed->read(value);
        exif->add(Exiv2::ExifKey(key), typed.get());
    }
}

// What a JPEG's EXIF must hold: the resolution in IFD0 (72 dots per inch, as cameras write it when
// they have no other) and the chroma siting, which for libjpeg's 4:2:0 is centred; and, when there
// is an Exif IFD, its version fields and the YCbCr order of the components.
void AddJpegRequirements(Exiv2::ExifData* exif, bool hasProfile) {
    SetIfMissing(exif, "Exif.Image.XResolution", Exiv2::unsignedRational, "72/1");
    SetIfMissing(exif, "Exif.Image.YResolution", Exiv2::unsignedRational, "72/1");
    SetIfMissing(exif, "Exif.Image.ResolutionUnit", Exiv2::unsignedShort, "2");
    (*exif)["Exif.Image.YCbCrPositioning"] = static_cast<std::uint16_t>(1);
    SetIfMissing(exif, "Exif.Photo.ExifVersion", Exiv2::undefined, "48 50 51 50");      // "0232"
    SetIfMissing(exif, "Exif.Photo.FlashpixVersion", Exiv2::undefined, "48 49 48 48");  // "0100"
    // sRGB, or uncalibrated when a profile of its own describes the colours.
    SetIfMissing(exif, "Exif.Photo.ColorSpace", Exiv2::unsignedShort, hasProfile ? "65535" : "1");
    Exiv2::Value::AutoPtr order = Exiv2::Value::create(Exiv2::undefined);
    order->read("1 2 3 0");  // Y, Cb, Cr
    (*exif)["Exif.Photo.ComponentsConfiguration"] = *order;
}

// The note of an extended packet that is not carried with it.
void EraseExtendedXmpNote(Exiv2::XmpData* xmp) {
    const auto note = xmp->findKey(Exiv2::XmpKey("Xmp.xmpNote.HasExtendedXMP"));
    if (note != xmp->end()) {
        xmp->erase(note);
    }
}

}  // namespace

// The namespaces are unregistered while the toolkit still runs, and only then is it terminated.
// Without a prior PrepareXmp this does nothing, and clearing the flag lets a later PrepareXmp set
// everything up again.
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

// The level is global to exiv2, so it holds for every later call in the process, not for one
// photo.
void ShowPhotoLibraryLog(bool shown) {
    Exiv2::LogMsg::setLevel(shown ? Exiv2::LogMsg::warn : Exiv2::LogMsg::mute);
}

bool ReadCarriedMetadata(const std::string& path, int width, int height, bool jpeg, CarriedMetadata* metadata,
                         std::string* error) {
    *metadata = CarriedMetadata();
    try {
        // A format exiv2 does not know holds nothing it could carry over.
        if (Exiv2::ImageFactory::getType(path) == Exiv2::ImageType::none) {
            return true;
        }
        PrepareXmp();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* profile = image->iccProfile();
            metadata->icc.assign(reinterpret_cast<const char*>(profile->pData_), static_cast<std::size_t>(profile->size_));
        }
        Exiv2::XmpData xmp = image->xmpData();
        EraseExtendedXmpNote(&xmp);
        if (!xmp.empty() && Exiv2::XmpParser::encode(metadata->xmp, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
            *error = "cannot read the XMP of " + path;
            return false;
        }
        if (!image->iptcData().empty()) {
            const Exiv2::DataBuf block = Exiv2::Photoshop::setIptcIrb(nullptr, 0, image->iptcData());
            metadata->iptc.assign(reinterpret_cast<const char*>(block.pData_), static_cast<std::size_t>(block.size_));
        }
        Exiv2::ExifData exif = image->exifData();
        if (exif.empty()) {
            return true;
        }
        const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (tag != exif.end()) {
            metadata->orientation = static_cast<int>(tag->toLong());
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        }
        Exiv2::ExifThumb(exif).erase();
        EraseInputFileLayout(&exif);
        if (jpeg) {
            AddJpegRequirements(&exif, !metadata->icc.empty());
        }
        const std::pair<const char*, int> dimensions[] = {{"Exif.Photo.PixelXDimension", width},
                                                          {"Exif.Photo.PixelYDimension", height}};
        for (const auto& [key, pixels] : dimensions) {
            if (jpeg || exif.findKey(Exiv2::ExifKey(key)) != exif.end()) {
                exif[key] = static_cast<std::uint32_t>(pixels);
            }
        }
        const Exiv2::ByteOrder order =
            image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder();
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, exif);
        metadata->exif.assign(blob.begin(), blob.end());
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

bool Vr180PhotoXmp(int eyeWidth, int eyeHeight, const std::string& rightEye, const std::string& photoXmp,
                   Vr180Xmp* xmp, std::string* error) {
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
        if (!photoXmp.empty() && Exiv2::XmpParser::decode(main, photoXmp) != 0) {
            *error = "exiv2 cannot read the photo's XMP";
            return false;
        }
        // The photo's own panorama and image tags, if any, would contradict the VR180 ones.
        for (auto tag = main.begin(); tag != main.end();) {
            const std::string group = tag->groupName();
            tag = group == "GPano" || group == "GImage" ? main.erase(tag) : std::next(tag);
        }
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
