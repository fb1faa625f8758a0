// Scalar reference kernel for NV21 bilinear remapping.
//
// Table entries are in the fixed-point format of mapping/fixed_point.h. The integer part is
// clamped to 0 .. size - 2 so that the whole 2x2 neighbourhood exists; the fraction is always the
// entry's low bits as stored, whatever the clamp did. The final shift truncates (no rounding
// term), giving 0..255.
//
// The library passes even row lengths and bands of even rows only. A host may pass odd ones; the
// band then still gets exactly rows luma rows and rows / 2 chroma rows of rowLength bytes: the
// last row of an odd band is a luma row without chroma (its chroma row would be past the band's),
// and on an odd row length the last block is one column wide and gets the first byte of its pair
// (the chroma row has room for no more).
#include "remap/remap_kernel.h"

#include "mapping/fixed_point.h"
#include "remap/bilinear.h"

namespace nuvrel {
namespace {

struct SamplePosition {
    int column;  // clamped integer column
    int row;     // clamped integer row
};

// One luma sample for table index e; reports the clamped position for the block's chroma.
inline unsigned char SampleLuma(const unsigned char* srcY, const int* xTable, const int* yTable, int e, int rowLength,
                                int srcWidth, int srcHeight, SamplePosition* position) {
    const int x = xTable[e];
    const int y = yTable[e];
    const int xi = ClampedIntegerPart(x, srcWidth);
    const int yi = ClampedIntegerPart(y, srcHeight);
    const int fx = x & kFractionMask;
    const int fy = y & kFractionMask;
    position->column = xi;
    position->row = yi;
    return BilinearSample(srcY, rowLength, xi, yi, fx, fy);
}

}  // namespace

void RemapRowWithChroma_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstYRow,
                          unsigned char* dstVURow, const int* xRow, const int* yRow, int first, int rowLength,
                          int srcWidth, int srcHeight) {
    SamplePosition position;
    int c = first;
    for (; c + 1 < rowLength; c += 2) {
        dstYRow[c] = SampleLuma(srcY, xRow, yRow, c, rowLength, srcWidth, srcHeight, &position);
        const unsigned char* pair = srcVU + (position.row >> 1) * rowLength + (position.column & ~1);
        dstVURow[c] = pair[0];
        dstVURow[c + 1] = pair[1];
        dstYRow[c + 1] = SampleLuma(srcY, xRow, yRow, c + 1, rowLength, srcWidth, srcHeight, &position);
    }
    if (c < rowLength) {
        // Odd row length: a block one column wide.
        dstYRow[c] = SampleLuma(srcY, xRow, yRow, c, rowLength, srcWidth, srcHeight, &position);
        dstVURow[c] = srcVU[(position.row >> 1) * rowLength + (position.column & ~1)];
    }
}

void RemapRow_c(const unsigned char* srcY, unsigned char* dstYRow, const int* xRow, const int* yRow, int first,
                int rowLength, int srcWidth, int srcHeight) {
    SamplePosition position;
    for (int c = first; c < rowLength; ++c) {
        dstYRow[c] = SampleLuma(srcY, xRow, yRow, c, rowLength, srcWidth, srcHeight, &position);
    }
}

void remap_NV21_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                  const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight) {
    int r = 0;
    for (; r + 1 < rows; r += 2) {
        // First row of the pair: two luma samples per step, with the block's V/U pair taken from
        // the source block holding the first sample's clamped position. Second row: luma only.
        const long first = static_cast<long>(r) * rowLength;
        const long second = first + rowLength;
        RemapRowWithChroma_c(srcY, srcVU, dstY + first, dstVU + static_cast<long>(r / 2) * rowLength, xTable + first,
                             yTable + first, 0, rowLength, srcWidth, srcHeight);
        RemapRow_c(srcY, dstY + second, xTable + second, yTable + second, 0, rowLength, srcWidth, srcHeight);
    }
    if (r < rows) {
        // Odd band: its last row has no chroma row of its own.
        const long last = static_cast<long>(r) * rowLength;
        RemapRow_c(srcY, dstY + last, xTable + last, yTable + last, 0, rowLength, srcWidth, srcHeight);
    }
}

}  // namespace nuvrel
