// The compact table: its derivation from the tables, its decoding and the scalar compact kernel.
#include "remap/compact_table.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "mapping/fixed_point.h"
#include "remap/bilinear.h"

namespace nuvrel {
namespace {

// Turns two 32-bit position entries per output pixel into tiles of 32 pixels, reads them back, and
// resamples NV21 rows through them. An eye is first assigned, which sizes its storage and records
// its tables, and then derived band by band. Derivation picks a packed or a full-width form for
// each tile and records the choice in the tile's header. The row loops see either form through the
// same decoder, which undoes the packing exactly. Derivation writes only a band's own rows, side
// array and flag, so different bands can be derived at the same time.
constexpr std::uint32_t kOffsetLimit = 0xFFFF;  // an offset is 16 bits: 6 integer, 10 fraction

// A table entry with its integer part clamped as the kernel clamps it, its fraction as stored.
inline std::int32_t Clamped(int entry, int size) {
    return static_cast<std::int32_t>((ClampedIntegerPart(entry, size) << kFractionBits) | (entry & kFractionMask));
}

// Derives one tile of `count` pixels (1 .. kTileWidth) of one row; w x h is the source's size.
void DeriveTile(const int* xRow, const int* yRow, int count, int w, int h, std::uint32_t* offsetRow,
                std::uint32_t* header, std::vector<std::int32_t>& full) {
    // Zero-filled because a short last tile sets only `count` entries, while a full-width block
    // stores all kTileWidth of them.
    std::int32_t cx[kTileWidth] = {};
    std::int32_t cy[kTileWidth] = {};
    std::int32_t minX = INT32_MAX, maxX = 0, minY = INT32_MAX, maxY = 0;
    for (int i = 0; i < count; ++i) {
        cx[i] = Clamped(xRow[i], w);
        cy[i] = Clamped(yRow[i], h);
        minX = std::min(minX, cx[i]);
        maxX = std::max(maxX, cx[i]);
        minY = std::min(minY, cy[i]);
        maxY = std::max(maxY, cy[i]);
    }
    // The base is a whole source position at or below every clamped entry of the tile.
    const std::int32_t baseX = minX >> kFractionBits;
    const std::int32_t baseY = minY >> kFractionBits;
    const std::int32_t originX = baseX << kFractionBits;
    const std::int32_t originY = baseY << kFractionBits;
    // The origin has no fraction bits, so an offset keeps its entry's fraction unchanged. With a
    // smallest x of 5420 (column 5, fraction 300) the origin is 5120, and the largest x that fits
    // is 70655, column 68 with fraction 1023. Both axes must fit, or the whole tile goes full
    // width.
    if (static_cast<std::uint32_t>(maxX - originX) <= kOffsetLimit &&
        static_cast<std::uint32_t>(maxY - originY) <= kOffsetLimit) {
        *header = static_cast<std::uint32_t>(baseX) | static_cast<std::uint32_t>(baseY) << kBaseBits;
        for (int i = 0; i < count; ++i) {
            offsetRow[i] = static_cast<std::uint32_t>(cx[i] - originX) | static_cast<std::uint32_t>(cy[i] - originY) << 16;
        }
        return;
    }
    *header = kFullWidthTile | static_cast<std::uint32_t>(full.size() / kFullBlockWords);
    // The header took the block's index before this append. Whole blocks are appended even for a
    // short tile, so index times kFullBlockWords stays a block's start.
    full.insert(full.end(), cx, cx + kTileWidth);
    full.insert(full.end(), cy, cy + kTileWidth);
    // DecodeCompact ignores these words for a full-width tile; zeros replace whatever an earlier
    // derivation left.
    std::fill(offsetRow, offsetRow + count, 0u);
}

}  // namespace

void DeriveCompactRows(const int* x, const int* y, int tableWidth, int srcWidth, int srcHeight, int firstRow,
                       int rows, std::uint32_t* offsets, std::uint32_t* tiles, std::vector<std::int32_t>& full) {
    const int tilesPerRow = TilesPerRow(tableWidth);
    for (int r = firstRow; r < firstRow + rows; ++r) {
        const std::size_t rowStart = static_cast<std::size_t>(r) * tableWidth;
        std::uint32_t* offsetRow = offsets + rowStart;
        std::uint32_t* tileRow = tiles + static_cast<std::size_t>(r) * tilesPerRow;
        for (int tile = 0; tile < tilesPerRow; ++tile) {
            const int first = tile * kTileWidth;
            // The last tile of a row may be short: a width of 100 gives four tiles, the last with
            // 100 - 96 = 4 pixels.
            DeriveTile(x + rowStart + first, y + rowStart + first, std::min(kTileWidth, tableWidth - first), srcWidth,
                       srcHeight, offsetRow + first, tileRow + tile, full);
        }
    }
}

bool CompactServes(int eyeWidth, int eyeHeight) {
    return eyeWidth >= 2 && eyeHeight >= 2 && eyeWidth % 2 == 0 && eyeHeight % 2 == 0 &&
           eyeWidth <= kCompactMaxSide && eyeHeight <= kCompactMaxSide;
}

CompactBand CompactEye::Band(int band) const {
    // An empty band past the last row starts at the end of the table.
    const std::size_t first = static_cast<std::size_t>(std::min(BandOf(height, band).firstRow, height));
    // Offsets and headers are stored for the whole eye and need the row shift. The side array
    // belongs to the band and its blocks are numbered from 0, so it is passed from its start.
    return CompactBand{offsets.data() + first * width, tiles.data() + first * TilesPerRow(width), full[band].data()};
}

bool AssignCompactEye(CompactEye& eye, const int* x, const int* y, int w, int h) {
    // Cleared before anything can fail, so no band still counts as derived from the previous
    // tables.
    std::fill(std::begin(eye.bandDerived), std::end(eye.bandDerived), false);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    const std::size_t headers = static_cast<std::size_t>(TilesPerRow(w)) * h;
    try {
        eye.offsets.resize(pixels);
        eye.tiles.resize(headers);
    } catch (const std::bad_alloc&) {
        // Resets the recorded pointers too, so the frame path finds nothing to derive here and
        // uses the exported tables.
        ReleaseCompactEye(eye);
        return false;
    }
    eye.xSource = x;
    eye.ySource = y;
    eye.width = w;
    eye.height = h;
    return true;
}

bool DeriveCompactBand(CompactEye& eye, int band) {
    // Down while the band is rewritten and up only after the last row, so a failed derivation
    // leaves the band to the exported tables.
    eye.bandDerived[band] = false;
    const Band rows = BandOf(eye.height, band);
    const int w = eye.width;
    std::vector<std::int32_t>& full = eye.full[band];
    // Restarts block numbering at 0 and keeps the capacity for the next derivation.
    full.clear();
    try {
        DeriveCompactRows(eye.xSource, eye.ySource, w, w, eye.height, rows.firstRow, rows.rows, eye.offsets.data(),
                          eye.tiles.data(), full);
    } catch (const std::bad_alloc&) {
        return false;
    }
    eye.bandDerived[band] = true;
    return true;
}

void ReleaseCompactEye(CompactEye& eye) {
    // Assigning a fresh eye gives the vectors' memory back, which clear() would not.
    eye = CompactEye();
}

CompactSample DecodeCompact(const std::uint32_t* offsetRow, const std::uint32_t* tileRow, const std::int32_t* full,
                            int column) {
    const std::uint32_t header = tileRow[column / kTileWidth];
    if ((header & kFullWidthTile) != 0) {
        // Column 70 is slot 6 of tile 2: its x is word 6 of the block and its y word 38.
        const std::int32_t* block = full + static_cast<std::size_t>(header & ~kFullWidthTile) * kFullBlockWords;
        const std::int32_t x = block[column % kTileWidth];
        const std::int32_t y = block[kTileWidth + column % kTileWidth];
        return CompactSample{x >> kFractionBits, y >> kFractionBits, x & kFractionMask, y & kFractionMask};
    }
    const std::uint32_t word = offsetRow[column];
    // The x offset needs the mask of 63 because the y offset sits above it in the word; the row
    // needs none, since its shift leaves just six bits. With base column 5 and x offset 65535, the
    // column is 5 + 63 = 68 and the fraction 1023. The header's top bit is clear here, so its
    // upper part is the base row alone.
    return CompactSample{static_cast<int>((header & kBaseMask) + ((word >> kFractionBits) & 63)),
                         static_cast<int>((header >> kBaseBits) + (word >> (16 + kFractionBits))),
                         static_cast<int>(word & kFractionMask), static_cast<int>((word >> 16) & kFractionMask)};
}

void RemapCompactRowWithChroma_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstYRow,
                                 unsigned char* dstVURow, const std::uint32_t* offsetRow,
                                 const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength) {
    for (int c = first; c + 1 < rowLength; c += 2) {
        const CompactSample s = DecodeCompact(offsetRow, tileRow, full, c);
        dstYRow[c] = BilinearSample(srcY, rowLength, s.column, s.row, s.fx, s.fy);
        // Halving the row and clearing the column's low bit lands on the V byte of a pair: column
        // 9, row 7 reads bytes 8 and 9 of chroma row 3. The fractions play no part.
        const unsigned char* pair = srcVU + (s.row >> 1) * rowLength + (s.column & ~1);
        dstVURow[c] = pair[0];
        dstVURow[c + 1] = pair[1];
        const CompactSample t = DecodeCompact(offsetRow, tileRow, full, c + 1);
        dstYRow[c + 1] = BilinearSample(srcY, rowLength, t.column, t.row, t.fx, t.fy);
    }
}

void RemapCompactRow_c(const unsigned char* srcY, unsigned char* dstYRow, const std::uint32_t* offsetRow,
                       const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength) {
    for (int c = first; c < rowLength; ++c) {
        const CompactSample s = DecodeCompact(offsetRow, tileRow, full, c);
        dstYRow[c] = BilinearSample(srcY, rowLength, s.column, s.row, s.fx, s.fy);
    }
}

void RemapCompact_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                    const CompactBand& band, int rowLength, int rows) {
    const int tilesPerRow = TilesPerRow(rowLength);
    // Each pass writes two luma rows and one chroma row. At r = 2 and a length of 640, luma goes
    // to 1280 and 1920, chroma to 640, and the headers start at 40 and 60. `full` never advances,
    // because headers index it from the band's start.
    for (int r = 0; r + 1 < rows; r += 2) {
        const std::size_t first = static_cast<std::size_t>(r) * rowLength;
        const std::size_t second = first + rowLength;
        RemapCompactRowWithChroma_c(srcY, srcVU, dstY + first, dstVU + static_cast<std::size_t>(r / 2) * rowLength,
                                    band.offsets + first, band.tiles + static_cast<std::size_t>(r) * tilesPerRow,
                                    band.full, 0, rowLength);
        RemapCompactRow_c(srcY, dstY + second, band.offsets + second,
                          band.tiles + static_cast<std::size_t>(r + 1) * tilesPerRow, band.full, 0, rowLength);
    }
}

}  // namespace nuvrel
