// Where each chroma sample of an output image looks in the source's chroma plane, from the
// per-pixel source positions of its luma (a plan's tables): the positions of sited chroma.
//
// A chroma sample stands for a point of its block, its site. Formats differ on where:
//   left     MPEG-2, H.264 and HEVC's default for 4:2:0 (and every 4:2:2): co-sited with the even
//            luma column, halfway between the block's two rows;
//   center   JPEG, JFIF and MPEG-1: the centre of the 2x2 block;
//   topleft  co-sited with the block's top-left luma sample (BT.2020 4:2:0 as UHD broadcast uses it).
// The site of an output chroma sample is a point of the output's luma grid; its source position is
// the plan's positions there (the mean of the two or four luma positions around it when the site
// lies between luma samples), then moved onto the source's chroma grid with the source's own
// siting and subsampling. The chroma kernels (resample.h) sample there; the source's chroma is
// thus read where its samples really are, not where the block's first luma sample looks.
//
// Positions are in the fixed point of mapping/fixed_point.h, in units of the source chroma plane's
// samples; a site outside the source is kept as it is (the kernels clamp each tap).
#ifndef NUVREL_KERNELS_CHROMA_SITES_H
#define NUVREL_KERNELS_CHROMA_SITES_H

#include <cstddef>
#include <cstdint>

namespace nuvrel {

enum class ChromaSiting { kLeft, kCenter, kTopLeft };
// "left", "center", "topleft".
const char* ChromaSitingName(ChromaSiting siting);
bool ParseChromaSiting(const char* text, ChromaSiting* out);

// How a format's chroma plane covers its luma: subsampled by 2 horizontally (shiftX 1) and/or
// vertically (shiftY 1), and the site of each sample.
struct ChromaGrid {
    int shiftX = 1;
    int shiftY = 1;
    ChromaSiting siting = ChromaSiting::kLeft;
};
inline constexpr ChromaGrid kChroma420Left{1, 1, ChromaSiting::kLeft};
inline constexpr ChromaGrid kChroma420Center{1, 1, ChromaSiting::kCenter};
inline constexpr ChromaGrid kChroma422{1, 0, ChromaSiting::kLeft};
inline constexpr ChromaGrid kChroma444{0, 0, ChromaSiting::kLeft};

// Chroma samples across and down for a luma plane of `luma` samples: rounded up.
inline int ChromaSize(int luma, int shift) { return (luma + (1 << shift) - 1) >> shift; }

// Fills chromaX and chromaY (ChromaSize(width, output.shiftX) x ChromaSize(height, output.shiftY)
// entries each, row after row) with the source chroma positions of the output's chroma samples.
// xTable and yTable hold the output's width x height luma positions, rows `tableStride` entries
// apart. Rows firstRow .. firstRow + rows - 1 of the chroma plane only (for building in bands);
// the entries of chroma row r go to chromaX + (r - firstRow) * chroma width.
void ChromaSitePositions(const std::int32_t* xTable, const std::int32_t* yTable, std::ptrdiff_t tableStride,
                         int width, int height, ChromaGrid output, ChromaGrid source, int firstRow, int rows,
                         std::int32_t* chromaX, std::int32_t* chromaY);

}  // namespace nuvrel

#endif  // NUVREL_KERNELS_CHROMA_SITES_H
