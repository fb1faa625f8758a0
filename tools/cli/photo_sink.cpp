// Writing the dewarped photo; see photo_sink.h.
#include "photo_sink.h"

#include <cstdio>
#include <vector>

#include "photo_colour.h"
#include "photo_jpeg.h"
#include "photo_metadata.h"
#include "picture.h"
#include "stereo/frame_convert.h"

namespace nuvrel::tool {

namespace {

// A gapless I420 picture in memory.
struct I420Picture {
    int width;
    int height;
    std::vector<std::uint8_t> bytes;

    // The buffer is sized once here, and View hands out a view into it, so a view is good only
    // while this picture lives and its bytes are not resized.
    I420Picture(int w, int h) : width(w), height(h), bytes(stereo::PackedFrameBytes(w, h)) {}
    stereo::FrameView View() { return stereo::PackedFrame(bytes.data(), stereo::PixelFormat::kI420, width, height); }
};

}  // namespace

PhotoSink::~PhotoSink() = default;

bool PhotoSink::Open(const std::string& path, const PhotoSource& source, const PhotoOptions& options,
                     std::string* error) {
    path_ = path;
    sourcePath_ = source.Path();
    // A copy of the geometry as it is now: an output eye size set on the source after this call
    // does not reach the sink, so it has to be set first.
    geometry_ = source.Geometry();
    options_ = options;
    // Refused at the start, before a frame is dewarped for a format this build cannot write. No
    // file exists yet at this point; WriteFile creates it.
    if (options.format == PhotoFormat::kVr180 && !PhotoMetadataBuiltIn()) {
        *error = PhotoMetadataNotBuiltIn();
        return false;
    }
    return true;
}

// Metadata that cannot be read costs the photo its metadata, not its output.
CarriedMetadata PhotoSink::Metadata(int width, int height) const {
    CarriedMetadata metadata;
    std::string problem;
    // The JPEG flag is true for VR180 too, since that file is a JPEG. On failure a fresh, empty
    // set is returned, so nothing half read gets into the output.
    if (!ReadCarriedMetadata(sourcePath_, width, height, options_.format != PhotoFormat::kPng, &metadata, &problem)) {
        std::fprintf(stderr, "nuvrel dewarp: %s; %s is written without it\n", problem.c_str(), path_.c_str());
        return CarriedMetadata();
    }
    // 0 (no tag) and 1 (upright) need no note. The value serves only this message: the EXIF bytes
    // already say upright.
    if (metadata.orientation > 1) {
        // Turning a side-by-side picture would exchange and turn the eyes that the calibration
        // describes as the camera stored them.
        std::fprintf(stderr,
                     "nuvrel dewarp: %s: its EXIF orientation %d is not applied: the fisheye pictures are dewarped "
                     "as the camera stored them, and %s is marked upright\n",
                     sourcePath_.c_str(), metadata.orientation, path_.c_str());
    }
    // The profile of a grey or CMYK picture does not describe the RGB (YCbCr) one written; PNG's
    // writer would refuse it, and with it the picture.
    if (!metadata.icc.empty() && (metadata.icc.size() < 128 || metadata.icc.compare(16, 4, "RGB ") != 0)) {
        // An ICC header is 128 bytes long and names its colour space in bytes 16 to 19, "RGB "
        // with a trailing space. The size is tested first because compare throws when it starts
        // past the end of the string.
        std::fprintf(stderr,
                     "nuvrel dewarp: %s: its ICC profile is not one for RGB pictures, so it cannot describe %s, "
                     "which is written without it\n",
                     sourcePath_.c_str(), path_.c_str());
        metadata.icc.clear();
    }
    if (options_.format == PhotoFormat::kPng && !metadata.iptc.empty()) {
        std::fprintf(stderr,
                     "nuvrel dewarp: %s: its IPTC is not carried into %s: PNG has no standard place for IPTC (its "
                     "XMP, which most editors fill alongside, is carried)\n",
                     sourcePath_.c_str(), path_.c_str());
        metadata.iptc.clear();
    }
    return metadata;
}

// A photo's XMP too large for JPEG's one XMP segment (its extended packets are not carried) is
// left out with a note; the other metadata still goes.
void PhotoSink::DropXmpTooLarge(std::string* xmp, std::size_t room) const {
    // The limit is inclusive: a packet of exactly `room` bytes stays. With a room of 0 any packet
    // that is not empty goes, and an empty one passes without a note.
    if (xmp->size() > room) {
        std::fprintf(stderr,
                     "nuvrel dewarp: %s: its XMP packet (%zu bytes) does not fit in one JPEG segment; %s is written "
                     "without it\n",
                     sourcePath_.c_str(), xmp->size(), path_.c_str());
        xmp->clear();
    }
}

bool PhotoSink::Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& /*time*/,
                      std::string* error) {
    if (written_) {
        *error = path_ + " holds one photo";
        return false;
    }
    // Set before the encoding, so a failed attempt uses up the sink as well and a second call is
    // refused.
    written_ = true;
    switch (options_.format) {
        case PhotoFormat::kJpeg:
            return WriteJpeg(left, right, error);
        case PhotoFormat::kPng:
            return WritePng(left, right, error);
        case PhotoFormat::kVr180:
            break;
    }
    return WriteVr180(left, right, error);
}

bool PhotoSink::WriteJpeg(const std::uint8_t* left, const std::uint8_t* right, std::string* error) {
    const stereo::FrameSize size =
        stereo::OutputSizeOfEyes(geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), options_.layout);
    I420Picture joined(size.width, size.height);
    stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), options_.layout,
                     joined.View());
    // Asked for with the joined size, not one eye's, because the EXIF pixel dimensions must match
    // the picture written.
    CarriedMetadata carried = Metadata(size.width, size.height);
    DropXmpTooLarge(&carried.xmp, kMaxXmpPacket);
    JpegMetadata metadata;
    if (!carried.exif.empty()) {
        metadata.app1.push_back(ExifPayload(carried.exif));
    }
    if (!carried.xmp.empty()) {
        // Without an extended packet or its digest, the standard packet's payload at the front is
        // the only one wanted.
        metadata.app1.push_back(XmpPayloads(carried.xmp, std::string(), std::string()).front());
    }
    metadata.iccProfile = carried.icc;
    metadata.photoshop = carried.iptc;
    std::string jpeg;
    if (!EncodeJpeg(joined.View(), size.width, size.height, options_.quality, metadata, &jpeg, error)) {
        *error = "cannot write " + path_ + ": " + *error;
        return false;
    }
    return WriteFile(jpeg, error);
}

bool PhotoSink::WritePng(const std::uint8_t* left, const std::uint8_t* right, std::string* error) {
    const stereo::FrameSize size =
        stereo::OutputSizeOfEyes(geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), options_.layout);
    std::vector<std::uint8_t> joined(stereo::PackedFrameBytes(size.width, size.height));
    // Joined as NV21 here, not I420 as for JPEG, because the conversion to RGB below reads NV21.
    stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), options_.layout,
                     stereo::PackedFrame(joined.data(), stereo::PixelFormat::kNV21, size.width, size.height));
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
    // The samples are full range, so picture.cpp's Nv21ToRgb, made for video range, would be wrong
    // here: it maps luma 235 to 255 already and would flatten everything brighter.
    if (!FullRangeNv21ToRgb(joined.data(), size.width, size.height, rgb.data(), error)) {
        return false;
    }
    const CarriedMetadata carried = Metadata(size.width, size.height);
    std::string png;
    std::string problem;
    // PngMetadata is filled by position, so EXIF, XMP and ICC must stay in the order of its
    // fields. IPTC has no place in it; Metadata has already noted and cleared it.
    if (!EncodePng(rgb.data(), size.width, size.height, &png, &problem,
                   PngMetadata{carried.exif, carried.xmp, carried.icc})) {
        *error = "cannot write " + path_ + ": " + problem;
        return false;
    }
    return WriteFile(png, error);
}

// The right eye first: its JPEG goes into the left eye's XMP.
bool PhotoSink::WriteVr180(const std::uint8_t* left, const std::uint8_t* right, std::string* error) {
    const int eyeWidth = geometry_.OutputEyeWidth();
    const int eyeHeight = geometry_.OutputEyeHeight();
    // One buffer serves both eyes in turn. The right eye must be encoded before the left is placed
    // over it further down.
    I420Picture eye(eyeWidth, eyeHeight);
    std::string rightJpeg;
    stereo::PlaceEye(right, eyeWidth, eyeHeight, eye.View(), 0, 0);
    // The right eye is encoded with empty metadata: the photo's EXIF, IPTC and profile go into the
    // outer JPEG, the left eye's, alone.
    if (!EncodeJpeg(eye.View(), eyeWidth, eyeHeight, options_.quality, {}, &rightJpeg, error)) {
        *error = "cannot write " + path_ + ": " + *error;
        return false;
    }
    // The size of a single eye, since the picture a viewer sees in this file is the left eye.
    CarriedMetadata carried = Metadata(eyeWidth, eyeHeight);
    Vr180Xmp xmp;
    if (!Vr180PhotoXmp(eyeWidth, eyeHeight, rightJpeg, carried.xmp, &xmp, error)) {
        return false;
    }
    // The photo's XMP and the VR180 tags share the one standard packet.
    if (xmp.main.size() > kMaxXmpPacket) {
        // A room of 0 makes this note and drop the photo's own packet whatever its size, because
        // it is the merged packet that is too large. The tags are then built again over an empty
        // packet. Only the standard packet is measured; the extended one, which holds the right
        // eye, is not bound to one segment.
        DropXmpTooLarge(&carried.xmp, 0);
        if (!Vr180PhotoXmp(eyeWidth, eyeHeight, rightJpeg, std::string(), &xmp, error)) {
            return false;
        }
    }
    JpegMetadata metadata;
    if (!carried.exif.empty()) {
        metadata.app1.push_back(ExifPayload(carried.exif));
    }
    // The payloads are moved, not copied, because they hold the whole right eye in base64, which
    // takes 4 characters for 3 bytes: a JPEG of 3 MB becomes 4 MB of text.
    for (std::string& payload : XmpPayloads(xmp.main, xmp.extended, xmp.guid)) {
        metadata.app1.push_back(std::move(payload));
    }
    metadata.iccProfile = carried.icc;
    metadata.photoshop = carried.iptc;
    std::string leftJpeg;
    stereo::PlaceEye(left, eyeWidth, eyeHeight, eye.View(), 0, 0);
    if (!EncodeJpeg(eye.View(), eyeWidth, eyeHeight, options_.quality, metadata, &leftJpeg, error)) {
        *error = "cannot write " + path_ + ": " + *error;
        return false;
    }
    return WriteFile(leftJpeg, error);
}

// The file is created only once its bytes are ready: a photo that fails before leaves nothing.
bool PhotoSink::WriteFile(const std::string& bytes, std::string* error) {
    // Write runs only if Open succeeded, and the first failure leaves its message in *error. The
    // output does not have its final name yet; Finish commits it.
    return file_.Open(path_, error) && file_.Write(bytes.data(), bytes.size(), error);
}

bool PhotoSink::Finish(std::string* error) {
    // Without a Write there is no open file to commit, so finishing an unused sink is an error and
    // not an empty success.
    if (!written_) {
        *error = "no photo was written to " + path_;
        return false;
    }
    return file_.Commit(error);
}

}  // namespace nuvrel::tool
