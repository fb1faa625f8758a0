// Edits of a finished MP4 or QuickTime file's index (its moov box) that FFmpeg's muxers do not
// make: renaming a track's sample entry, and adding boxes to it, such as the Spherical Video V2
// boxes (st3d, sv3d) that FFmpeg writes into MP4 files but not into QuickTime ones.
//
// Boxes are ISO base media boxes: a 32-bit big-endian size (1: a 64-bit size follows; 0: to the
// end), a four-character type, the body. Tracks are found by the track ID in their tkhd box;
// the sample entry edited is the first of the track's stsd box.
#ifndef NUVREL_TOOL_VIDEO_BOXES_H
#define NUVREL_TOOL_VIDEO_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel::tool {

// A four-character code as its 32-bit big-endian value (the order the bytes are in a file).
constexpr std::uint32_t FourCC(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Renames the first sample entry of each of `tracks` from `from` to `to`, in place: the same
// size, so nothing else in the file moves. False with *error when a track or its entry of
// that name is not found.
bool RenameSampleEntries(const std::string& path, const std::vector<int>& tracks, std::uint32_t from,
                         std::uint32_t to, std::string* error);

// Appends whole boxes to the first sample entry of `track` and puts the moov box in front of the
// media data (the index at the front, as the muxers' +faststart does), in one pass over the file.
// The moov box must be the file's last (as a muxer writes it without +faststart). Where the
// chunk offsets would no longer fit their 32-bit table, the moov box stays at the end.
bool AppendToSampleEntry(const std::string& path, int track, const std::vector<std::uint8_t>& boxes,
                         std::string* error);

// The Spherical Video V2 boxes: st3d with the stereo mode (side by side or top/bottom), and sv3d
// with an equirectangular projection cropped by its bounds (0.32 fixed-point shares of the full
// panorama), the pose straight ahead. `source` names the writer.
std::vector<std::uint8_t> StereoVideoBox(bool topBottom);
std::vector<std::uint8_t> SphericalVideoBox(std::uint32_t top, std::uint32_t bottom, std::uint32_t left,
                                            std::uint32_t right, const std::string& source);

}  // namespace nuvrel::tool

#endif
