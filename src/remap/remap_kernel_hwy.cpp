// Vector remap kernels, written once with Google Highway and compiled for every instruction set of
// platform/hwy_targets.h (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON, SVE on arm64; and a scalar
// one); the best one this CPU runs is chosen once, at the first call. They work on planes
// (remap/remap_planes.h): the source and destination at their own strides and chroma layouts; the
// library's NV21 kernel and its compact kernel are these at one stride.
//
// A row is done in batches of 64 pixels. Vectors of 32-bit lanes apply the reference's shifts,
// clamps and masks to the table entries and store each sample's offset in the source; a scalar
// pass then loads each sample's two 16-bit neighbour pairs (a, b on its row, c, d on the next: the
// four bytes the reference reads, no others) into one word; vectors blend the words. No gather is
// needed, which suits NEON, which has none, and on AVX2 the batch also runs faster than two
// 32-bit gathers per vector.
//
// The blends are rewritten as (a << 10) + fx * (b - a) and (top << 10) + fy * (bottom - top): the
// same integers as (1024 - f) * p + f * q, all within +-2^28, so the results are the reference's
// to the bit. On x86 the horizontal blends are a 16-bit pairwise multiply-add instead (BlendPair).
// The chroma of each 2x2 block rides on the first row's positions: its offsets are stored with the
// luma offsets; between interleaved layouts of one order (NV21 to NV21, NV12 to NV12) the pair is
// copied two bytes at a time, otherwise its V and U bytes one by one to where the destination
// keeps them.
//
// Each row's vector prefix is a whole number of batches; the scalar reference row loops finish
// the rest. Odd rowLength or rows, which the library never passes, go wholly to the reference.
//
// The compact kernel (remap/compact_table.h) runs the same passes tile by tile on the compact
// table: positions come from a tile's base and each pixel's 16-bit offsets, already clamped, so
// it reads 4 bytes of table per pixel instead of 8 and applies no clamp; the scalar compact row
// loops finish each row's last, partial tile.
#include <cstdint>
#include <cstring>

#include "mapping/fixed_point.h"
#include "remap/compact_table.h"
#include "remap/remap_kernel.h"
#include "remap/remap_planes.h"

// Neighbour bytes are moved as 16-, 32- and 64-bit integers whose low byte is the first in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the neighbour words assume a little-endian target");

// The targets compiled are those of platform/hwy_targets.h, which must precede Highway's headers.
#include "platform/hwy_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "remap/remap_kernel_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Region markers for llvm-mca (bench/arm-estimates compiles this file with NUVREL_MCA_REGIONS to
// estimate the batch's cycles on ARM cores); they are empty in every build of the library. For the
// estimate the neighbour pass is unrolled fully, so that a batch is straight-line code.
#ifndef NUVREL_MCA_MARKERS_DEFINED
#define NUVREL_MCA_MARKERS_DEFINED
#if defined(NUVREL_MCA_REGIONS)
#define NUVREL_MCA_STRING2(x) #x
#define NUVREL_MCA_STRING(x) NUVREL_MCA_STRING2(x)
#define NUVREL_MCA_BEGIN(name) __asm__ volatile("// LLVM-MCA-BEGIN " NUVREL_MCA_STRING(HWY_NAMESPACE) "/" name)
#define NUVREL_MCA_END(name) __asm__ volatile("// LLVM-MCA-END " NUVREL_MCA_STRING(HWY_NAMESPACE) "/" name)
#define NUVREL_NEIGHBOUR_PASS_UNROLL _Pragma("GCC unroll 32")
// The estimate is of a tile that fits, as every tile of a real lens does: a region must be
// straight-line code.
#define NUVREL_MCA_TILE_FITS(header) true
#else
#define NUVREL_MCA_TILE_FITS(header) false
#define NUVREL_NEIGHBOUR_PASS_UNROLL _Pragma("GCC unroll 4")
#define NUVREL_MCA_BEGIN(name) \
    do {                       \
    } while (0)
#define NUVREL_MCA_END(name) \
    do {                     \
    } while (0)
#endif
#endif

HWY_BEFORE_NAMESPACE();
namespace nuvrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

// What every row of a band shares: the source planes, their strides and the clamp bounds.
// Scalars only: SVE vectors are sizeless and cannot be members, so each row prefix broadcasts its
// own.
struct SourceView {
    const uint8_t* luma;
    int32_t lumaStride;
    const uint8_t* v;  // chroma sample addresses (kPairs: the lower of the two)
    const uint8_t* u;
    int32_t vStride;
    int32_t uStride;
    int32_t chromaStep;
    int maxColumn;  // srcWidth - 2
    int maxRow;     // srcHeight - 2
};

// How the first row of a pair moves each block's chroma: not at all (the second row), as one
// two-byte copy (interleaved in and out in the same order: NV21 or NV12 both ways), or as two
// single bytes (any other pairing of layouts).
enum class Chroma { kNone, kPairs, kBytes };

// Where the first row of a pair stores its chroma: the chroma row's V and U at column 0 and the
// step between two blocks (kPairs: `v` is the lower address of the pair).
struct ChromaRow {
    uint8_t* v;
    uint8_t* u;
    int step;
};

HWY_INLINE void StoreLuma(D32 /* d */, V32 samples, uint8_t* destination) {
    const hn::Rebind<uint8_t, D32> d8;
    hn::StoreU(hn::DemoteTo(d8, samples), d8, destination);
}

#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
// Byte indices, per 128-bit block, that spread each sample's word (a, b, c, d from low to high) into
// the 16-bit pairs (a, b) and (c, d); 0x80 gives a zero byte.
alignas(16) constexpr uint8_t kTopPair[16] = {0, 0x80, 1, 0x80, 4, 0x80, 5, 0x80, 8, 0x80, 9, 0x80, 12, 0x80, 13, 0x80};
alignas(16) constexpr uint8_t kBottomPair[16] = {2,  0x80, 3,  0x80, 6,  0x80, 7,  0x80,
                                                 10, 0x80, 11, 0x80, 14, 0x80, 15, 0x80};

// (1024 - f) * p + f * q for the 16-bit pairs (p, q) and the weights (1024 - f, f): a pairwise
// multiply-add of 16-bit lanes into 32-bit ones. Bytes times weights of at most 1024 fit the
// 32-bit lanes, so this is the reference's horizontal blend to the bit. On x86 it is one
// instruction (pmaddwd) and wins 6-12 % of a frame; NEON and SVE need two widening multiplies and a
// pairwise add for it, and llvm-mca puts that 3-20 % behind the shifts and masks on Cortex-A76,
// Cortex-A55 and Neoverse-V1 (bench/README.md), so ARM keeps those.
HWY_INLINE V32 BlendPair(D32 d, hn::Vec<hn::Repartition<int16_t, D32>> pair,
                         hn::Vec<hn::Repartition<int16_t, D32>> weights) {
    V32 odd = hn::Zero(d);
    const V32 even = hn::ReorderWidenMulAccumulate(d, pair, weights, hn::Zero(d), odd);
    return hn::RearrangeToOddPlusEven(even, odd);
}
#endif

// Pixels per batch: a multiple of every lane count, small enough for the batch's offsets and
// words to stay in the first-level cache.
constexpr int kBatch = 64;

// Vector prefix of one row, a whole number of batches; returns the columns done. Each batch goes
// in three passes: vectors turn table entries into clamped offsets (and, on the first row of a
// pair, V/U pair offsets); a scalar pass loads the two 16-bit neighbour pairs of every sample, the
// bytes the reference reads and no others, into one 32-bit word (a, b, c, d from low to high);
// vectors blend the words. Loading through stored offsets is what NEON, without a gather, does
// anyway; on AVX2 it also beats two gathers per vector.
// The constants of the blends, set once per row prefix and passed as arguments: SVE vectors are
// sizeless and cannot be members of a record. NUVREL_BLEND_CONSTANTS declares them,
// NUVREL_BLEND_ARGUMENTS passes them (defined anew for each target this file is compiled for).
#undef NUVREL_BLEND_CONSTANTS
#undef NUVREL_BLEND_ARGUMENTS
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
#define NUVREL_BLEND_CONSTANTS(d)                                  \
    const hn::Repartition<uint8_t, D32> blendBytes;                \
    const auto topPair = hn::LoadDup128(blendBytes, kTopPair);     \
    const auto bottomPair = hn::LoadDup128(blendBytes, kBottomPair); \
    const V32 one = hn::Set(d, kFractionOne)
#define NUVREL_BLEND_ARGUMENTS topPair, bottomPair, one
#else
#define NUVREL_BLEND_CONSTANTS(d) const V32 byteMask = hn::Set(d, 0xFF)
#define NUVREL_BLEND_ARGUMENTS byteMask
#endif

// Blends the words (a, b, c, d from low to high) of one vector of samples with their fractions
// and stores the luma bytes.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR
HWY_INLINE void BlendAndStore(D32 d, hn::Vec<hn::Repartition<uint8_t, D32>> topPair,
                              hn::Vec<hn::Repartition<uint8_t, D32>> bottomPair, V32 one, V32 fx, V32 fy, V32 word,
                              uint8_t* destination) {
    const hn::Repartition<uint8_t, D32> d8;
    const hn::Repartition<int16_t, D32> d16;
    const auto bytes = hn::BitCast(d8, word);
    const auto weights = hn::BitCast(d16, hn::Or(hn::Sub(one, fx), hn::ShiftLeft<16>(fx)));
    const V32 top = BlendPair(d, hn::BitCast(d16, hn::TableLookupBytesOr0(bytes, topPair)), weights);
    const V32 bottom = BlendPair(d, hn::BitCast(d16, hn::TableLookupBytesOr0(bytes, bottomPair)), weights);
#else
HWY_INLINE void BlendAndStore(D32 d, V32 byteMask, V32 fx, V32 fy, V32 word, uint8_t* destination) {
    const V32 a = hn::And(word, byteMask);
    const V32 b = hn::And(hn::ShiftRight<8>(word), byteMask);
    const V32 cc = hn::And(hn::ShiftRight<16>(word), byteMask);
    const V32 e = hn::And(hn::ShiftRight<24>(word), byteMask);
    const V32 top = hn::Add(hn::ShiftLeft<kFractionBits>(a), hn::Mul(fx, hn::Sub(b, a)));
    const V32 bottom = hn::Add(hn::ShiftLeft<kFractionBits>(cc), hn::Mul(fx, hn::Sub(e, cc)));
#endif
    const V32 blend = hn::Add(hn::ShiftLeft<kFractionBits>(top), hn::Mul(fy, hn::Sub(bottom, top)));
    // The blend is at least 0, so the arithmetic shift truncates like the reference's.
    StoreLuma(d, hn::ShiftRight<2 * kFractionBits>(blend), destination);
}

// The scalar pass of a batch: the two 16-bit neighbour pairs of every sample (the bytes the
// reference reads and no others) into one word each, two samples per step, their words stored as
// one 64-bit value (the pass is bound by loads and stores, not arithmetic), with the block's
// chroma copied on the way on the first row of a pair. `lumaBelow` is the luma plane one row on,
// set once per row prefix like `luma`; `vOffsets` and `uOffsets` are the chroma sample offsets of
// each even sample (kPairs: of the pair, in vOffsets), `dst` the chroma row at the batch's first
// block.
template <Chroma kChroma, int kCount>
HWY_INLINE void NeighbourPass(const uint8_t* luma, const uint8_t* lumaBelow, const SourceView& source,
                              const int32_t* offsets, const int32_t* vOffsets, const int32_t* uOffsets,
                              int32_t* words, const ChromaRow& dst) {
    NUVREL_NEIGHBOUR_PASS_UNROLL
    for (int k = 0; k < kCount; k += 2) {
        const int32_t first = offsets[k];
        const int32_t second = offsets[k + 1];
        uint16_t top0, bottom0, top1, bottom1;
        std::memcpy(&top0, luma + first, 2);
        std::memcpy(&bottom0, lumaBelow + first, 2);
        std::memcpy(&top1, luma + second, 2);
        std::memcpy(&bottom1, lumaBelow + second, 2);
        const uint64_t twoWords = static_cast<uint64_t>(top0) | (static_cast<uint64_t>(bottom0) << 16) |
                                  (static_cast<uint64_t>(top1) << 32) | (static_cast<uint64_t>(bottom1) << 48);
        std::memcpy(&words[k], &twoWords, 8);
        if (kChroma == Chroma::kPairs) {
            std::memcpy(dst.v + k, source.v + vOffsets[k], 2);
        } else if (kChroma == Chroma::kBytes) {
            dst.v[(k >> 1) * dst.step] = source.v[vOffsets[k]];
            dst.u[(k >> 1) * dst.step] = source.u[uOffsets[k]];
        }
    }
}

// The chroma offsets of a vector of clamped positions: chroma row yi / 2, column xi / 2.
template <Chroma kChroma>
HWY_INLINE void StoreChromaOffsets(D32 d, V32 xi, V32 yi, const SourceView& source, int32_t* vOffsets,
                                   int32_t* uOffsets) {
    const V32 chromaRow = hn::ShiftRight<1>(yi);
    if (kChroma == Chroma::kPairs) {
        hn::Store(hn::Add(hn::Mul(chromaRow, hn::Set(d, source.vStride)), hn::And(xi, hn::Set(d, ~1))), d, vOffsets);
    } else if (kChroma == Chroma::kBytes) {
        const V32 column = hn::Mul(hn::ShiftRight<1>(xi), hn::Set(d, source.chromaStep));
        hn::Store(hn::Add(hn::Mul(chromaRow, hn::Set(d, source.vStride)), column), d, vOffsets);
        hn::Store(hn::Add(hn::Mul(chromaRow, hn::Set(d, source.uStride)), column), d, uOffsets);
    }
}

// Vector prefix of one row, a whole number of batches; returns the columns done. Each batch goes
// in three passes: vectors turn table entries into clamped offsets (and, on the first row of a
// pair, V/U pair offsets); the scalar neighbour pass loads every sample's word; vectors blend the
// words. Loading through stored offsets is what NEON, without a gather, does anyway; on AVX2 it
// also beats two gathers per vector.
template <Chroma kChroma>
HWY_INLINE int RowPrefix(D32 d, const SourceView& source, uint8_t* dstYRow, const ChromaRow& dstChroma,
                         const int32_t* xRow, const int32_t* yRow, int rowLength) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V32 zero = hn::Zero(d);
    const V32 fractionMask = hn::Set(d, kFractionMask);
    const V32 maxColumn = hn::Set(d, source.maxColumn);
    const V32 maxRow = hn::Set(d, source.maxRow);
    const V32 stride = hn::Set(d, source.lumaStride);
    NUVREL_BLEND_CONSTANTS(d);
    HWY_ALIGN int32_t offsets[kBatch];
    HWY_ALIGN int32_t vOffsets[kBatch];
    HWY_ALIGN int32_t uOffsets[kBatch];
    HWY_ALIGN int32_t words[kBatch];
    const uint8_t* const luma = source.luma;
    const uint8_t* const lumaBelow = source.luma + source.lumaStride;
    int c = 0;
    for (; c + kBatch <= rowLength; c += kBatch) {
        if (kChroma != Chroma::kNone) {
            NUVREL_MCA_BEGIN("first row batch");
        } else {
            NUVREL_MCA_BEGIN("second row batch");
        }
        for (int k = 0; k < kBatch; k += lanes) {
            // Same order as the reference: the upper bound first, then 0.
            const V32 xi = hn::Max(hn::Min(hn::ShiftRight<kFractionBits>(hn::LoadU(d, xRow + c + k)), maxColumn), zero);
            const V32 yi = hn::Max(hn::Min(hn::ShiftRight<kFractionBits>(hn::LoadU(d, yRow + c + k)), maxRow), zero);
            hn::Store(hn::Add(hn::Mul(yi, stride), xi), d, offsets + k);
            StoreChromaOffsets<kChroma>(d, xi, yi, source, vOffsets + k, uOffsets + k);
        }
        const ChromaRow batchChroma{dstChroma.v + (kChroma == Chroma::kPairs ? c : (c >> 1) * dstChroma.step),
                                    dstChroma.u + (c >> 1) * dstChroma.step, dstChroma.step};
        NeighbourPass<kChroma, kBatch>(luma, lumaBelow, source, offsets, vOffsets, uOffsets, words, batchChroma);
        for (int k = 0; k < kBatch; k += lanes) {
            const V32 fx = hn::And(hn::LoadU(d, xRow + c + k), fractionMask);
            const V32 fy = hn::And(hn::LoadU(d, yRow + c + k), fractionMask);
            BlendAndStore(d, NUVREL_BLEND_ARGUMENTS, fx, fy, hn::Load(d, words + k), dstYRow + c + k);
        }
        if (kChroma != Chroma::kNone) {
            NUVREL_MCA_END("first row batch");
        } else {
            NUVREL_MCA_END("second row batch");
        }
    }
    return c;
}

// Vector prefix of one compact row, a whole number of tiles; returns the columns done (none on a
// target whose vectors are wider than a tile). Per tile the same three passes as RowPrefix, the
// first one decoding the tile: for a tile that fits, base plus the two offsets of each word (no
// clamp: they were applied at derivation); for a full-width tile, its clamped entries.
template <Chroma kChroma>
HWY_INLINE int CompactRowPrefix(D32 d, const SourceView& source, uint8_t* dstYRow, const ChromaRow& dstChroma,
                                const uint32_t* offsetRow, const uint32_t* tileRow, const int32_t* full,
                                int rowLength) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    if (lanes > kTileWidth) {
        return 0;
    }
    const hn::Rebind<uint32_t, D32> du;
    const V32 fractionMask = hn::Set(d, kFractionMask);
    const auto integerMask = hn::Set(du, 63);
    const V32 stride = hn::Set(d, source.lumaStride);
    NUVREL_BLEND_CONSTANTS(d);
    HWY_ALIGN int32_t offsets[kTileWidth];
    HWY_ALIGN int32_t vOffsets[kTileWidth];
    HWY_ALIGN int32_t uOffsets[kTileWidth];
    HWY_ALIGN int32_t words[kTileWidth];
    HWY_ALIGN int32_t fractionsX[kTileWidth];
    HWY_ALIGN int32_t fractionsY[kTileWidth];
    const uint8_t* const luma = source.luma;
    const uint8_t* const lumaBelow = source.luma + source.lumaStride;
    const int tiles = rowLength / kTileWidth;
    for (int tile = 0; tile < tiles; ++tile) {
        const int c = tile * kTileWidth;
        const uint32_t header = tileRow[tile];
        if (kChroma != Chroma::kNone) {
            NUVREL_MCA_BEGIN("compact first row tile");
        } else {
            NUVREL_MCA_BEGIN("compact second row tile");
        }
        if (NUVREL_MCA_TILE_FITS(header) || (header & kFullWidthTile) == 0) {
            const V32 baseX = hn::Set(d, static_cast<int32_t>(header & kBaseMask));
            const V32 baseY = hn::Set(d, static_cast<int32_t>(header >> kBaseBits));
            for (int k = 0; k < kTileWidth; k += lanes) {
                const auto word = hn::LoadU(du, offsetRow + c + k);
                const V32 xi = hn::Add(baseX, hn::BitCast(d, hn::And(hn::ShiftRight<kFractionBits>(word), integerMask)));
                const V32 yi = hn::Add(baseY, hn::BitCast(d, hn::ShiftRight<16 + kFractionBits>(word)));
                hn::Store(hn::Add(hn::Mul(yi, stride), xi), d, offsets + k);
                StoreChromaOffsets<kChroma>(d, xi, yi, source, vOffsets + k, uOffsets + k);
                const V32 bits = hn::BitCast(d, word);
                hn::Store(hn::And(bits, fractionMask), d, fractionsX + k);
                hn::Store(hn::And(hn::ShiftRight<16>(bits), fractionMask), d, fractionsY + k);
            }
        } else {
            const int32_t* block = full + static_cast<size_t>(header & ~kFullWidthTile) * kFullBlockWords;
            for (int k = 0; k < kTileWidth; k += lanes) {
                const V32 x = hn::LoadU(d, block + k);
                const V32 y = hn::LoadU(d, block + kTileWidth + k);
                const V32 xi = hn::ShiftRight<kFractionBits>(x);
                const V32 yi = hn::ShiftRight<kFractionBits>(y);
                hn::Store(hn::Add(hn::Mul(yi, stride), xi), d, offsets + k);
                StoreChromaOffsets<kChroma>(d, xi, yi, source, vOffsets + k, uOffsets + k);
                hn::Store(hn::And(x, fractionMask), d, fractionsX + k);
                hn::Store(hn::And(y, fractionMask), d, fractionsY + k);
            }
        }
        const ChromaRow tileChroma{dstChroma.v + (kChroma == Chroma::kPairs ? c : (c >> 1) * dstChroma.step),
                                   dstChroma.u + (c >> 1) * dstChroma.step, dstChroma.step};
        NeighbourPass<kChroma, kTileWidth>(luma, lumaBelow, source, offsets, vOffsets, uOffsets, words, tileChroma);
        for (int k = 0; k < kTileWidth; k += lanes) {
            BlendAndStore(d, NUVREL_BLEND_ARGUMENTS, hn::Load(d, fractionsX + k), hn::Load(d, fractionsY + k), hn::Load(d, words + k),
                          dstYRow + c + k);
        }
        if (kChroma != Chroma::kNone) {
            NUVREL_MCA_END("compact first row tile");
        } else {
            NUVREL_MCA_END("compact second row tile");
        }
    }
    return tiles * kTileWidth;
}

SourceView ViewOf(const KernelSource& s) {
    return SourceView{s.luma,
                      static_cast<int32_t>(s.lumaStride),
                      s.v,
                      s.u,
                      static_cast<int32_t>(s.vStride),
                      static_cast<int32_t>(s.uStride),
                      s.chromaStep,
                      s.width - 2,
                      s.height - 2};
}

// The source with V at the lower address of each pair, as kPairs reads it.
SourceView PairsViewOf(const KernelSource& s) {
    SourceView view = ViewOf(s);
    view.v = s.v < s.u ? s.v : s.u;
    return view;
}

// Where row pair r of a band goes: both luma rows, and the first row's chroma (kPairs: `v` at the
// lower address of each pair).
struct RowPair {
    uint8_t* first;
    uint8_t* second;
    uint8_t* v;
    uint8_t* u;
    ChromaRow chroma;
};

template <Chroma kChroma>
HWY_INLINE RowPair RowPairOf(const KernelDestination& dst, int r) {
    const std::ptrdiff_t chromaRow = r / 2;
    uint8_t* v = dst.v + chromaRow * dst.vStride;
    uint8_t* u = dst.u + chromaRow * dst.uStride;
    uint8_t* first = dst.luma + r * dst.lumaStride;
    return RowPair{first, first + dst.lumaStride, v, u,
                   ChromaRow{kChroma == Chroma::kPairs && u < v ? u : v, u, dst.chromaStep}};
}

template <Chroma kChroma>
void RemapRows(const KernelSource& src, const KernelDestination& dst, const int* xTable, const int* yTable,
               std::ptrdiff_t tableStride, int rowLength, int rows) {
    const D32 d;
    const SourceView source = kChroma == Chroma::kPairs ? PairsViewOf(src) : ViewOf(src);
    for (int r = 0; r + 1 < rows; r += 2) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r) * tableStride;
        const std::ptrdiff_t second = first + tableStride;
        const RowPair out = RowPairOf<kChroma>(dst, r);

        const int doneFirst =
            RowPrefix<kChroma>(d, source, out.first, out.chroma, xTable + first, yTable + first, rowLength);
        RemapPlanesRowWithChroma_c(src, out.first, out.v, out.u, dst.chromaStep, xTable + first, yTable + first,
                                   doneFirst, rowLength);
        const int doneSecond = RowPrefix<Chroma::kNone>(d, source, out.second, ChromaRow{nullptr, nullptr, 0},
                                                        xTable + second, yTable + second, rowLength);
        RemapPlanesRow_c(src, out.second, xTable + second, yTable + second, doneSecond, rowLength);
    }
}

void RemapPlanes(const KernelSource& source, const KernelDestination& destination, const int* xTable,
                 const int* yTable, std::ptrdiff_t tableStride, int rowLength, int rows) {
    if (ChromaPairsCopy(source, destination)) {
        RemapRows<Chroma::kPairs>(source, destination, xTable, yTable, tableStride, rowLength, rows);
    } else {
        RemapRows<Chroma::kBytes>(source, destination, xTable, yTable, tableStride, rowLength, rows);
    }
}

template <Chroma kChroma>
void RemapCompactRows(const KernelSource& src, const KernelDestination& dst, const CompactBand& band, int rowLength,
                      int rows) {
    const D32 d;
    // Clamps were applied at derivation: the bounds are not used.
    const SourceView source = kChroma == Chroma::kPairs ? PairsViewOf(src) : ViewOf(src);
    const int tilesPerRow = TilesPerRow(rowLength);
    for (int r = 0; r + 1 < rows; r += 2) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(r) * rowLength;
        const std::ptrdiff_t second = first + rowLength;
        const RowPair out = RowPairOf<kChroma>(dst, r);
        const uint32_t* firstTiles = band.tiles + static_cast<std::ptrdiff_t>(r) * tilesPerRow;
        const uint32_t* secondTiles = firstTiles + tilesPerRow;

        const int doneFirst = CompactRowPrefix<kChroma>(d, source, out.first, out.chroma, band.offsets + first,
                                                        firstTiles, band.full, rowLength);
        RemapCompactPlanesRowWithChroma_c(src, out.first, out.v, out.u, dst.chromaStep, band.offsets + first,
                                          firstTiles, band.full, doneFirst, rowLength);
        const int doneSecond = CompactRowPrefix<Chroma::kNone>(d, source, out.second, ChromaRow{nullptr, nullptr, 0},
                                                               band.offsets + second, secondTiles, band.full, rowLength);
        RemapCompactPlanesRow_c(src, out.second, band.offsets + second, secondTiles, band.full, doneSecond,
                                rowLength);
    }
}

void RemapCompactPlanes(const KernelSource& source, const KernelDestination& destination, const CompactBand& band,
                        int rowLength, int rows) {
    if (ChromaPairsCopy(source, destination)) {
        RemapCompactRows<Chroma::kPairs>(source, destination, band, rowLength, rows);
    } else {
        RemapCompactRows<Chroma::kBytes>(source, destination, band, rowLength, rows);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nuvrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuvrel {

HWY_EXPORT(RemapPlanes);
HWY_EXPORT(RemapCompactPlanes);

namespace {

// An NV21 image of rowLength columns, every plane at that stride, as the planes kernels take it.
KernelSource NV21Source(const unsigned char* srcY, const unsigned char* srcVU, int rowLength, int srcWidth,
                        int srcHeight) {
    // A band of no rows may have no planes: no offset is formed from a null pointer.
    const unsigned char* u = srcVU != nullptr ? srcVU + 1 : nullptr;
    return KernelSource{srcY, rowLength, srcVU, u, rowLength, rowLength, 2, srcWidth, srcHeight};
}

KernelDestination NV21Destination(unsigned char* dstY, unsigned char* dstVU, int rowLength) {
    unsigned char* u = dstVU != nullptr ? dstVU + 1 : nullptr;
    return KernelDestination{dstY, rowLength, dstVU, u, rowLength, rowLength, 2};
}

}  // namespace

void RemapPlanes_hwy(const KernelSource& source, const KernelDestination& destination, const int* xTable,
                     const int* yTable, std::ptrdiff_t tableStride, int rowLength, int rows) {
    HWY_DYNAMIC_DISPATCH(RemapPlanes)(source, destination, xTable, yTable, tableStride, rowLength, rows);
}

void RemapCompactPlanes_hwy(const KernelSource& source, const KernelDestination& destination,
                            const CompactBand& band, int rowLength, int rows) {
    HWY_DYNAMIC_DISPATCH(RemapCompactPlanes)(source, destination, band, rowLength, rows);
}

// Odd row lengths or bands, which the library never passes, go wholly to the reference.
void remap_NV21_hwy(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                    const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight) {
    if ((rowLength & 1) != 0 || (rows & 1) != 0 || rowLength < 2) {
        remap_NV21_c(srcY, srcVU, dstY, dstVU, xTable, yTable, rowLength, rows, srcWidth, srcHeight);
        return;
    }
    RemapPlanes_hwy(NV21Source(srcY, srcVU, rowLength, srcWidth, srcHeight), NV21Destination(dstY, dstVU, rowLength),
                    xTable, yTable, rowLength, rowLength, rows);
}

void RemapCompact_hwy(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY,
                      unsigned char* dstVU, const CompactBand& band, int rowLength, int rows) {
    // Clamps were applied at derivation: the bounds are not used.
    RemapCompactPlanes_hwy(NV21Source(srcY, srcVU, rowLength, 0, 0), NV21Destination(dstY, dstVU, rowLength), band,
                           rowLength, rows);
}

}  // namespace nuvrel
#endif  // HWY_ONCE
