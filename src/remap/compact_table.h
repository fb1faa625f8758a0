// The frame path's own copy of the remap tables, in fewer bytes.
//
// The exported tables hold two 32-bit entries per output pixel (8 bytes), more than any other
// stream a frame touches. Set-up derives from them, per eye, a compact table that holds the same
// integers the kernel takes from them, after its clamps: for every output pixel the clamped
// integer column and row and the two fractions. Rows are cut into tiles of kTileWidth output
// pixels. A tile whose clamped positions all lie within 64 source columns and 64 source rows of a
// base position stores that base once and, per pixel, one 32-bit word of two 16-bit offsets from
// it (6 integer and 10 fraction bits each way): 4 bytes per pixel instead of 8. A tile that does
// not fit keeps full-width clamped entries, 32 bits each way, in a side array of its band.
//
// Because the clamps are applied at derivation, the compact kernels read positions that always
// lie inside a source of the recorded width x height, and their output is the reference kernel's
// on the exported tables byte for byte (tests/compact_table_test.cpp, the frame fuzzer).
//
// The compact table records the four exported table pointers and the geometry it was derived
// from. A frame whose exported variables differ derives the affected eye again, band by band on
// the band workers, before remapping; a host that swaps the two eyes' pointers gets the two
// compact eyes swapped instead. A host that changes a table's contents in place, keeping its
// pointer, is not seen: frames go on using the contents as they were at the last derivation.
#ifndef NUVREL_REMAP_COMPACT_TABLE_H
#define NUVREL_REMAP_COMPACT_TABLE_H

#include <cstdint>
#include <vector>

#include "remap/bands.h"

namespace nuvrel {

inline constexpr int kTileWidth = 32;
// A tile header of a tile that fits: base column | base row << 15 (both below 2^15). A tile that
// does not fit has kFullWidthTile set and the index of its full-width block in the band's side
// array in the other bits.
inline constexpr std::uint32_t kFullWidthTile = 0x80000000u;
inline constexpr int kBaseBits = 15;
inline constexpr std::uint32_t kBaseMask = (1u << kBaseBits) - 1;
// Largest eye side the compact format serves (base positions must fit kBaseBits).
inline constexpr int kCompactMaxSide = 1 << kBaseBits;
// Words of a full-width block: kTileWidth clamped x entries, then kTileWidth clamped y entries.
inline constexpr int kFullBlockWords = 2 * kTileWidth;

inline int TilesPerRow(int rowLength) { return (rowLength + kTileWidth - 1) / kTileWidth; }

// One band of one eye's compact table, as the kernels read it; all pointers at the band's first row.
struct CompactBand {
    const std::uint32_t* offsets;  // rowLength words per row: x offset | y offset << 16
    const std::uint32_t* tiles;    // TilesPerRow(rowLength) headers per row
    const std::int32_t* full;      // the band's full-width blocks
};

// The compact kernels: `rows` (even) output rows of `rowLength` (even) pixels of one band, the
// same bytes as remap_NV21_c on the exported tables the band was derived from, with the source of
// the recorded geometry (rowLength columns). The scalar one is the definition of the decoding.
void RemapCompact_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                    const CompactBand& band, int rowLength, int rows);
void RemapCompact_hwy(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY,
                      unsigned char* dstVU, const CompactBand& band, int rowLength, int rows);

// Clamped position and fractions of pixel `column` of a compact row (tiles and full at the row's).
struct CompactSample {
    int column;  // clamped integer column
    int row;     // clamped integer row
    int fx;
    int fy;
};
CompactSample DecodeCompact(const std::uint32_t* offsetRow, const std::uint32_t* tileRow, const std::int32_t* full,
                            int column);

// The scalar compact rows from column `first` (a multiple of kTileWidth) to the end: the first row
// of a pair with its chroma row, and the second row. The vector kernel hands its row tails here.
void RemapCompactRowWithChroma_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstYRow,
                                 unsigned char* dstVURow, const std::uint32_t* offsetRow,
                                 const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength);
void RemapCompactRow_c(const unsigned char* srcY, unsigned char* dstYRow, const std::uint32_t* offsetRow,
                       const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength);

// One eye's compact table, with the exported tables and geometry it was derived from.
struct CompactEye {
    const int* xSource = nullptr;
    const int* ySource = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> offsets;          // width x height
    std::vector<std::uint32_t> tiles;            // TilesPerRow(width) x height
    std::vector<std::int32_t> full[kBandCount];  // per band: kFullBlockWords per tile that does not fit
    bool bandDerived[kBandCount] = {};

    bool DerivedFrom(const int* x, const int* y, int w, int h) const {
        return xSource == x && ySource == y && width == w && height == h;
    }
    CompactBand Band(int band) const;
};

// Whether the compact format serves an eye of this geometry: even sides of 2 .. kCompactMaxSide
// (bands of even rows, V/U pairs inside a row, base positions within kBaseBits).
bool CompactServes(int eyeWidth, int eyeHeight);

// Makes `eye` stand for the tables (x, y) of an eye of w x h: storage sized for the geometry and
// every band marked as still to derive. Nothing is derived yet. False when storage cannot be had.
bool AssignCompactEye(CompactEye& eye, const int* x, const int* y, int w, int h);

// Derives band `band` of `eye` from its recorded tables (AssignCompactEye first). False, with the
// band left underived, when its side array cannot grow.
bool DeriveCompactBand(CompactEye& eye, int band);

// Derives rows firstRow .. firstRow + rows - 1 of a compact table from tables of tableWidth entries
// per row whose positions lie in a source of srcWidth x srcHeight (the clamp bounds): the rows'
// offsets (tableWidth words each) and tile headers (TilesPerRow(tableWidth) each) at their place in
// `offsets` and `tiles`, full-width blocks appended to `full` and numbered from its start. Throws
// std::bad_alloc when `full` cannot grow.
void DeriveCompactRows(const int* x, const int* y, int tableWidth, int srcWidth, int srcHeight, int firstRow,
                       int rows, std::uint32_t* offsets, std::uint32_t* tiles, std::vector<std::int32_t>& full);

// Frees everything an eye holds and forgets its tables.
void ReleaseCompactEye(CompactEye& eye);

// The library's compact tables: one per eye slot, used by the frame path and released by
// nuvrel_deinit. Written only by the calling thread between frames (which eye stands for which
// tables) and by each band worker for its own band (derivation), like the rest of the state.
struct CompactTables {
    CompactEye eyes[2];
};
CompactTables& LibraryCompactTables();
void ReleaseLibraryCompactTables();

// Set-up's derivation of the library's compact eye `eye` (0 left, 1 right) from that eye's tables,
// for the geometry in width and height, on the eye's table-builder thread. False when its storage
// cannot be had; true with nothing derived for a geometry the compact format does not serve.
bool DeriveLibraryCompactEye(int eye, const int* x, const int* y);

}  // namespace nuvrel

#endif  // NUVREL_REMAP_COMPACT_TABLE_H
