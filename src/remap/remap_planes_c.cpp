// The reference kernels on planes (remap_planes.h): the samples of remap_NV21_c and of the compact
// reference, with the source and destination addressed through their own strides and chroma
// layouts.
#include <cstring>

#include "mapping/fixed_point.h"
#include "remap/bilinear.h"
#include "remap/remap_planes.h"

namespace nuvrel {
namespace {

// The source chroma of the block whose top-left sample sits at the clamped (column, row), stored
// at chroma column `block` of the destination row.
inline void CopyChroma(const KernelSource& s, int column, int row, unsigned char* dstV, unsigned char* dstU,
                       int dstStep, int block) {
    // Halving rounds down to the 2x2 source block: a sample at column 7, row 5 takes chroma row 2
    // and chroma column 3, which is byte 6 of an interleaved row (step 2) and byte 3 of a planar
    // one (step 1).
    const std::ptrdiff_t chromaRow = row >> 1;
    const std::ptrdiff_t chromaColumn = static_cast<std::ptrdiff_t>(column >> 1) * s.chromaStep;
    // V and U each go through their own pointer and stride, so interleaved and planar layouts can
    // be mixed freely between source and destination.
    dstV[block * dstStep] = s.v[chromaRow * s.vStride + chromaColumn];
    dstU[block * dstStep] = s.u[chromaRow * s.uStride + chromaColumn];
}

// Besides the luma value, this hands back the clamped position through column and row, so that the
// chroma copy reads the block the luma came from.
inline unsigned char Sample(const KernelSource& s, int x, int y, int* column, int* row) {
    *column = ClampedIntegerPart(x, s.width);
    *row = ClampedIntegerPart(y, s.height);
    // The fraction bits come from the unclamped coordinates; only the integer parts are clamped.
    return BilinearSample(s.luma, s.lumaStride, *column, *row, x & kFractionMask, y & kFractionMask);
}

}  // namespace

// The distance u - v tells the byte order: 1 for NV21, -1 for NV12. NV21 into NV12 compares 1 with
// -1 and gives false, since the two bytes would have to change places. A planar side has step 1
// and is refused before the pointers are compared.
bool ChromaPairsCopy(const KernelSource& source, const KernelDestination& destination) {
    return source.chromaStep == 2 && destination.chromaStep == 2 &&
           source.u - source.v == destination.u - destination.v &&
           (source.u - source.v == 1 || source.u - source.v == -1);
}

void RemapPlanesRowWithChroma_c(const KernelSource& source, unsigned char* dstYRow, unsigned char* dstV,
                                unsigned char* dstU, int dstStep, const int* xRow, const int* yRow, int first,
                                int rowLength) {
    int column = 0;
    int row = 0;
    // `first` must be even, as c >> 1 is the destination's chroma column. The bound c + 1 <
    // rowLength keeps the pair inside the row; with an odd rowLength the last column would stay
    // unwritten.
    for (int c = first; c + 1 < rowLength; c += 2) {
        dstYRow[c] = Sample(source, xRow[c], yRow[c], &column, &row);
        // The chroma copy has to stand between the two samples: the next Sample overwrites column
        // and row with the position of the right-hand pixel, while the block's chroma belongs to
        // the left-hand one.
        CopyChroma(source, column, row, dstV, dstU, dstStep, c >> 1);
        dstYRow[c + 1] = Sample(source, xRow[c + 1], yRow[c + 1], &column, &row);
    }
}

void RemapPlanesRow_c(const KernelSource& source, unsigned char* dstYRow, const int* xRow, const int* yRow, int first,
                      int rowLength) {
    int column = 0;
    int row = 0;
    // Nothing is paired here, so any `first` works. Sample still fills column and row, but no
    // chroma is taken from this row.
    for (int c = first; c < rowLength; ++c) {
        dstYRow[c] = Sample(source, xRow[c], yRow[c], &column, &row);
    }
}

void RemapPlanes_c(const KernelSource& source, const KernelDestination& destination, const int* xTable,
                   const int* yTable, std::ptrdiff_t tableStride, int rowLength, int rows) {
    // Each pass writes two luma rows and one chroma row: r = 2 writes luma rows 2 and 3 and chroma
    // row 1. With fewer than two rows nothing is written.
    for (int r = 0; r + 1 < rows; r += 2) {
        // Widened before the multiplication, so that the index of a large table is not computed in
        // int.
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r) * tableStride;
        const std::ptrdiff_t chromaRow = r / 2;
        RemapPlanesRowWithChroma_c(source, destination.luma + r * destination.lumaStride,
                                   destination.v + chromaRow * destination.vStride,
                                   destination.u + chromaRow * destination.uStride, destination.chromaStep,
                                   xTable + first, yTable + first, 0, rowLength);
        RemapPlanesRow_c(source, destination.luma + (r + 1) * destination.lumaStride, xTable + first + tableStride,
                         yTable + first + tableStride, 0, rowLength);
    }
}

void RemapCompactPlanesRowWithChroma_c(const KernelSource& source, unsigned char* dstYRow, unsigned char* dstV,
                                       unsigned char* dstU, int dstStep, const std::uint32_t* offsetRow,
                                       const std::uint32_t* tileRow, const std::int32_t* full, int first,
                                       int rowLength) {
    // The same walk as RemapPlanesRowWithChroma_c, but the position and fractions come decoded
    // from the table and are not clamped again here.
    for (int c = first; c + 1 < rowLength; c += 2) {
        const CompactSample s = DecodeCompact(offsetRow, tileRow, full, c);
        dstYRow[c] = BilinearSample(source.luma, source.lumaStride, s.column, s.row, s.fx, s.fy);
        CopyChroma(source, s.column, s.row, dstV, dstU, dstStep, c >> 1);
        const CompactSample t = DecodeCompact(offsetRow, tileRow, full, c + 1);
        dstYRow[c + 1] = BilinearSample(source.luma, source.lumaStride, t.column, t.row, t.fx, t.fy);
    }
}

void RemapCompactPlanesRow_c(const KernelSource& source, unsigned char* dstYRow, const std::uint32_t* offsetRow,
                             const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength) {
    for (int c = first; c < rowLength; ++c) {
        const CompactSample s = DecodeCompact(offsetRow, tileRow, full, c);
        dstYRow[c] = BilinearSample(source.luma, source.lumaStride, s.column, s.row, s.fx, s.fy);
    }
}

void RemapCompactPlanes_c(const KernelSource& source, const KernelDestination& destination, const CompactBand& band,
                          int rowLength, int rows) {
    // A band has two row lengths: rowLength offset words per output row, and tilesPerRow tile
    // words per output row. Both pointers must advance together, or the offsets would be decoded
    // against another row's tiles.
    const int tilesPerRow = TilesPerRow(rowLength);
    for (int r = 0; r + 1 < rows; r += 2) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r) * rowLength;
        const std::ptrdiff_t chromaRow = r / 2;
        const std::uint32_t* tiles = band.tiles + static_cast<std::ptrdiff_t>(r) * tilesPerRow;
        RemapCompactPlanesRowWithChroma_c(source, destination.luma + r * destination.lumaStride,
                                          destination.v + chromaRow * destination.vStride,
                                          destination.u + chromaRow * destination.uStride, destination.chromaStep,
                                          band.offsets + first, tiles, band.full, 0, rowLength);
        // The second row of the pair lies one offset row and one tile row further on; `full` is
        // passed whole to both rows.
        RemapCompactPlanesRow_c(source, destination.luma + (r + 1) * destination.lumaStride,
                                band.offsets + first + rowLength, tiles + tilesPerRow, band.full, 0, rowLength);
    }
}

}  // namespace nuvrel
