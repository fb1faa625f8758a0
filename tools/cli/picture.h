// PNG pictures of NV21 images, for the demo and for dewarp's preview.
//
// NV21 samples are read as BT.601 video range (luma 16..235, chroma 16..240 around 128), the
// convention of camera pipelines and of ffmpeg's default conversions; each chroma pair colours
// the 2 x 2 block of luma samples it belongs to.
#ifndef NUVREL_TOOL_PICTURE_H
#define NUVREL_TOOL_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel::tool {

// RGB, 3 bytes per pixel, row after row, of a gapless width x height NV21 image.
void Nv21ToRgb(const std::uint8_t* nv21, int width, int height, std::vector<std::uint8_t>* rgb);

// The metadata chunks of a PNG; each is written when not empty.
struct PngMetadata {
    std::string exif;        // TIFF bytes, in an eXIf chunk
    std::string xmp;         // an XMP packet, in an iTXt chunk under XMP's keyword
    std::string iccProfile;  // in the iCCP chunk
};

// An 8-bit RGB PNG in memory with the metadata's chunks. False with libpng's reason in *error (it
// refuses an ICC profile that is not one for RGB).
bool EncodePng(const std::uint8_t* rgb, int width, int height, std::string* png, std::string* error,
               const PngMetadata& metadata = PngMetadata());

// Writes that PNG to path through OutputFile (whole or not at all). False with *error set when
// the file cannot be written completely, or libpng refuses a chunk.
bool WritePng(const std::string& path, const std::uint8_t* rgb, int width, int height, std::string* error,
              const PngMetadata& metadata = PngMetadata());

// Both steps at once.
bool WriteNv21Png(const std::string& path, const std::uint8_t* nv21, int width, int height, std::string* error);

}  // namespace nuvrel::tool

#endif
