// Vector NV21 remap kernel, written once with Google Highway and compiled for every instruction
// set the build can target (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON, SVE on arm64; and a scalar
// one); the best one this CPU runs is chosen once, at the first call.
//
// Each vector of N lanes produces N luma samples of one row in 32-bit lanes: the same shifts,
// clamps and masks as the reference, then the 2x2 neighbourhood. Bytes a, b of the top row are the
// low half of the 32-bit word at P; bytes c, d of the lower row are the high half of the word at
// P + rowLength - 2. Both words lie inside [P, P + rowLength + 1], the bytes the reference itself
// reads for that sample (rowLength >= 2), so nothing outside the source planes is touched even for
// samples on the last row or column. AVX2 and AVX-512 fetch the words with a gather; NEON and the
// 128-bit x86 targets, which have none, store the offsets and load word by word (Highway's
// GatherOffset does either).
//
// The blends are rewritten as (a << 10) + fx * (b - a) and (top << 10) + fy * (bottom - top): the
// same integers as (1024 - f) * p + f * q, all within +-2^28, so the results are the reference's
// to the bit. The V/U pair of each 2x2 block rides on the first row's offsets: the pair offsets
// of the even lanes are stored and the pairs copied two bytes at a time (the lane count is even
// on every vector target, so lane 0 is always an even column).
//
// Each row's vector prefix is a whole number of vectors; the scalar reference row loops finish
// the rest. Odd rowLength or rows, which the library never passes, go wholly to the reference.
#include <cstdint>
#include <cstring>

#include "remap/remap_kernel.h"

// Every attainable target, the scalar one included, so that tests can compare each with the
// reference on this machine.
#ifndef HWY_COMPILE_ALL_ATTAINABLE
#define HWY_COMPILE_ALL_ATTAINABLE
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "remap/remap_kernel_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace nuvrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr int kFractionBits = 10;
constexpr int kFractionMask = (1 << kFractionBits) - 1;

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

// What every vector of a band shares: the source, the clamp bounds and the row stride.
struct SourceView {
    const uint8_t* luma;
    const uint8_t* chroma;
    int rowLength;
    V32 maxColumn;  // srcWidth - 2
    V32 maxRow;     // srcHeight - 2
    V32 stride;     // rowLength
};

// The 32-bit words at luma + offset and luma + offset + rowLength - 2, for every lane. A gather
// on AVX2 and AVX-512; elsewhere Highway stores the offsets and loads one word per lane.
HWY_INLINE void LoadNeighbourWords(D32 d, const SourceView& source, V32 offset, V32* topWord, V32* bottomWord) {
    const int32_t* top = reinterpret_cast<const int32_t*>(source.luma);
    const int32_t* bottom = reinterpret_cast<const int32_t*>(source.luma + source.rowLength - 2);
    *topWord = hn::GatherOffset(d, top, offset);
    *bottomWord = hn::GatherOffset(d, bottom, offset);
}

// N luma samples for table entries x, y. Returns the samples (0..255 in 32-bit lanes) and the
// clamped integer position of each.
HWY_INLINE V32 SampleLuma(D32 d, const SourceView& source, V32 x, V32 y, V32* column, V32* row) {
    const V32 zero = hn::Zero(d);
    const V32 byteMask = hn::Set(d, 0xFF);
    const V32 fractionMask = hn::Set(d, kFractionMask);
    // Same order as the reference: the upper bound first, then 0 (a bound below 0 ends at 0).
    const V32 xi = hn::Max(hn::Min(hn::ShiftRight<kFractionBits>(x), source.maxColumn), zero);
    const V32 yi = hn::Max(hn::Min(hn::ShiftRight<kFractionBits>(y), source.maxRow), zero);
    const V32 fx = hn::And(x, fractionMask);
    const V32 fy = hn::And(y, fractionMask);
    const V32 offset = hn::Add(hn::Mul(yi, source.stride), xi);

    V32 topWord, bottomWord;
    LoadNeighbourWords(d, source, offset, &topWord, &bottomWord);
    const V32 a = hn::And(topWord, byteMask);
    const V32 b = hn::And(hn::ShiftRight<8>(topWord), byteMask);
    const V32 c = hn::And(hn::ShiftRight<16>(bottomWord), byteMask);
    const V32 e = hn::And(hn::ShiftRight<24>(bottomWord), byteMask);

    const V32 top = hn::Add(hn::ShiftLeft<kFractionBits>(a), hn::Mul(fx, hn::Sub(b, a)));
    const V32 bottom = hn::Add(hn::ShiftLeft<kFractionBits>(c), hn::Mul(fx, hn::Sub(e, c)));
    const V32 blend = hn::Add(hn::ShiftLeft<kFractionBits>(top), hn::Mul(fy, hn::Sub(bottom, top)));
    *column = xi;
    *row = yi;
    // The blend is at least 0, so the arithmetic shift truncates like the reference's.
    return hn::ShiftRight<2 * kFractionBits>(blend);
}

HWY_INLINE void StoreLuma(D32 /* d */, V32 samples, uint8_t* destination) {
    const hn::Rebind<uint8_t, D32> d8;
    hn::StoreU(hn::DemoteTo(d8, samples), d8, destination);
}

// Vector prefix of the first row of a pair, with its V/U pairs; returns the columns done.
HWY_INLINE int RowWithChroma(D32 d, const SourceView& source, uint8_t* dstYRow, uint8_t* dstVURow,
                             const int32_t* xRow, const int32_t* yRow, int rowLength) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN int32_t pairs[hn::MaxLanes(d)];
    int c = 0;
    for (; c + lanes <= rowLength; c += lanes) {
        V32 column, row;
        const V32 samples = SampleLuma(d, source, hn::LoadU(d, xRow + c), hn::LoadU(d, yRow + c), &column, &row);
        StoreLuma(d, samples, dstYRow + c);
        // Pair of the source block: chroma row yi / 2, pair xi / 2.
        const V32 pair = hn::Add(hn::Mul(hn::ShiftRight<1>(row), source.stride), hn::And(column, hn::Set(d, ~1)));
        hn::Store(pair, d, pairs);
        for (int k = c & 1; k < lanes; k += 2) {
            std::memcpy(dstVURow + c + k, source.chroma + pairs[k], 2);
        }
    }
    // A one-lane target may stop on an odd column; the reference's pair loop needs an even start.
    return c & ~1;
}

// Vector prefix of the second row of a pair, luma only; returns the columns done.
HWY_INLINE int RowLumaOnly(D32 d, const SourceView& source, uint8_t* dstYRow, const int32_t* xRow,
                           const int32_t* yRow, int rowLength) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    int c = 0;
    for (; c + lanes <= rowLength; c += lanes) {
        V32 column, row;
        const V32 samples = SampleLuma(d, source, hn::LoadU(d, xRow + c), hn::LoadU(d, yRow + c), &column, &row);
        StoreLuma(d, samples, dstYRow + c);
    }
    return c;
}

void RemapNV21(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
               const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight) {
    if ((rowLength & 1) != 0 || (rows & 1) != 0 || rowLength < 2) {
        remap_NV21_c(srcY, srcVU, dstY, dstVU, xTable, yTable, rowLength, rows, srcWidth, srcHeight);
        return;
    }
    const D32 d;
    const SourceView source{srcY,
                            srcVU,
                            rowLength,
                            hn::Set(d, srcWidth - 2),
                            hn::Set(d, srcHeight - 2),
                            hn::Set(d, rowLength)};
    for (int r = 0; r < rows; r += 2) {
        const long first = static_cast<long>(r) * rowLength;
        const long second = first + rowLength;
        unsigned char* chromaRow = dstVU + static_cast<long>(r / 2) * rowLength;

        const int doneFirst =
            RowWithChroma(d, source, dstY + first, chromaRow, xTable + first, yTable + first, rowLength);
        RemapRowWithChroma_c(srcY, srcVU, dstY + first, chromaRow, xTable + first, yTable + first, doneFirst,
                             rowLength, srcWidth, srcHeight);

        const int doneSecond = RowLumaOnly(d, source, dstY + second, xTable + second, yTable + second, rowLength);
        RemapRow_c(srcY, dstY + second, xTable + second, yTable + second, doneSecond, rowLength, srcWidth,
                   srcHeight);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nuvrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuvrel {

HWY_EXPORT(RemapNV21);

void remap_NV21_hwy(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                    const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight) {
    HWY_DYNAMIC_DISPATCH(RemapNV21)(srcY, srcVU, dstY, dstVU, xTable, yTable, rowLength, rows, srcWidth, srcHeight);
}

long long RemapKernelTargets() { return static_cast<long long>(hwy::SupportedTargets() & HWY_TARGETS); }

}  // namespace nuvrel
#endif  // HWY_ONCE
