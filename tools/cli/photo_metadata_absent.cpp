// The tool built without exiv2: photos are written without their metadata and the VR180 photo
// format is refused; see photo_metadata.h.
#include "photo.h"
#include "photo_metadata.h"

namespace nuvrel::tool {

bool PhotoMetadataBuiltIn() {
    return false;
}

void ShowPhotoLibraryLog(bool /*shown*/) {}

bool ReadCarriedMetadata(const std::string& /*path*/, int /*width*/, int /*height*/, bool /*jpeg*/,
                         CarriedMetadata* metadata, std::string* /*error*/) {
    *metadata = CarriedMetadata();
    return true;
}

bool IsVr180Photo(const std::string& /*path*/) {
    return false;
}

bool Vr180PhotoXmp(int /*eyeWidth*/, int /*eyeHeight*/, const std::string& /*rightEye*/,
                   const std::string& /*photoXmp*/, Vr180Xmp* /*xmp*/, std::string* error) {
    *error = PhotoMetadataNotBuiltIn();
    return false;
}

void ReleasePhotoMetadata() {}

}  // namespace nuvrel::tool
