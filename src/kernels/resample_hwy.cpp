// Vector resampling kernels (resample.h), written once with Google Highway and compiled for every
// instruction set of platform/hwy_targets.h; the best one this CPU runs is chosen at the first call.
//
// A row goes in batches of kBatch samples, in three passes, as the NV21 kernel does it: vectors
// split the positions into first taps and fractions; a scalar pass loads every tap of every sample
// (clamped to the plane, the samples the reference reads and no others) as packed words;
// vectors then do all the arithmetic: the weights gathered from the 32-bit weight tables by
// fraction, the row sums, their rounding to the intermediate, the column sum and the final
// rounding and clamp, the same integers in the same order as the reference. Loads through stored
// offsets are what NEON, without a gather, does anyway, and the sample types are 8 and 16 bits,
// for which no target has gathers.
//
// The last count % kBatch samples of a row are the reference's, so the scalar code stays the
// definition of every sample.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/resample.h"
#include "kernels/resample_weights.h"
#include "mapping/fixed_point.h"

// The targets compiled are those of platform/hwy_targets.h, which must precede Highway's headers.
#include "platform/hwy_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/resample_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace nuvrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

// Samples per batch: a multiple of every lane count; a batch's taps (up to 36 x 64 words) stay in
// the first-level cache.
constexpr int kBatch = 64;

template <typename T>
HWY_INLINE const T* RowOf(const SourcePlane<T>& source, int row) {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(source.data) +
                                      static_cast<std::ptrdiff_t>(row) * source.stride);
}

// Loads `bytes` (a multiple of 2) from `from` into 32-bit words, low byte first, in whole 4- and
// 2-byte loads (never a word assembled from a wider store, which would stall its load).
template <int kBytes>
HWY_INLINE void LoadWords(const void* from, uint32_t* words) {
    const unsigned char* bytes = static_cast<const unsigned char*>(from);
    for (int w = 0; w * 4 < kBytes; ++w) {
        if (kBytes - w * 4 >= 4) {
            std::memcpy(&words[w], bytes + w * 4, 4);
        } else {
            uint16_t half;
            std::memcpy(&half, bytes + w * 4, 2);
            words[w] = half;
        }
    }
}

// The weights of taps 2m and 2m + 1 from a gathered pair word (resample_weights.h), sign-extended.
HWY_INLINE V32 EvenWeight(V32 pair) { return hn::ShiftRight<16>(hn::ShiftLeft<16>(pair)); }
HWY_INLINE V32 OddWeight(V32 pair) { return hn::ShiftRight<16>(pair); }

// One batch of kBatch samples of kChannels interleaved channels (1, or 2 for a pair read at once)
// into values[channel * kBatch + p]: filtered and rounded, before the sample-range clamp.
//
// The scalar pass stores each row of a sample's taps, all channels, as kWords 32-bit words of
// packed samples (four bytes or two 16-bit samples a word, from low to high, in memory order): a
// sample whose taps all lie inside the plane's row (most of them) copies its row of taps with a few
// whole loads; one whose taps are clamped, or that reads one channel of a pair, assembles the same
// words sample by sample. The rows' indices are clamped once per row. The weights come from the
// pair tables, two taps per gathered word.
template <typename T, int kTaps, int kChannels>
HWY_INLINE void FilterBatch(D32 d, const FilterWeights& filter, const SourcePlane<T>& source, const int32_t* x,
                            const int32_t* y, int32_t* values) {
    constexpr int kPerWord = 4 / sizeof(T);
    constexpr int kRowSamples = kTaps * kChannels;
    constexpr int kWords = (kRowSamples + kPerWord - 1) / kPerWord;
    constexpr int kBits = 8 * sizeof(T);
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN int32_t firstColumn[kBatch];
    HWY_ALIGN int32_t firstRow[kBatch];
    HWY_ALIGN uint32_t words[kTaps * kWords * kBatch];

    const V32 back = hn::Set(d, kTaps / 2 - 1);
    for (int k = 0; k < kBatch; k += lanes) {
        hn::Store(hn::Sub(hn::ShiftRight<kFractionBits>(hn::LoadU(d, x + k)), back), d, firstColumn + k);
        hn::Store(hn::Sub(hn::ShiftRight<kFractionBits>(hn::LoadU(d, y + k)), back), d, firstRow + k);
    }

    const int lastColumn = source.width - 1;
    const int lastRow = source.height - 1;
    const int lastInsideStart = source.width - kTaps;  // the last first column whose taps fit
    const bool contiguous = source.step == kChannels;
    for (int p = 0; p < kBatch; ++p) {
        const int column = firstColumn[p];
        const bool inside = contiguous && column >= 0 && column <= lastInsideStart;
        int columns[kTaps];
        if (!inside) {
            for (int k = 0; k < kTaps; ++k) {
                columns[k] = std::min(std::max(column + k, 0), lastColumn) * source.step;
            }
        }
        for (int j = 0; j < kTaps; ++j) {
            const T* row = RowOf(source, std::min(std::max(firstRow[p] + j, 0), lastRow));
            uint32_t packed[kWords];
            if (inside) {
                LoadWords<kRowSamples * sizeof(T)>(row + column * kChannels, packed);
            } else {
                for (int w = 0; w < kWords; ++w) packed[w] = 0;
                for (int k = 0; k < kTaps; ++k) {
                    for (int c = 0; c < kChannels; ++c) {
                        const int i = k * kChannels + c;
                        packed[i / kPerWord] |= static_cast<uint32_t>(row[columns[k] + c]) << (kBits * (i % kPerWord));
                    }
                }
            }
            for (int w = 0; w < kWords; ++w) {
                words[(j * kWords + w) * kBatch + p] = packed[w];
            }
        }
    }

    const hn::RebindToUnsigned<D32> du;
    const auto tapMask = hn::Set(du, sizeof(T) == 1 ? 0xFFu : 0xFFFFu);
    const V32 fractionMask = hn::Set(d, kFractionMask);
    const V32 rowHalf = hn::Set(d, 1 << (kRowShift<T> - 1));
    const V32 columnHalf = hn::Set(d, 1 << (kColumnShift<T> - 1));
    const hn::RebindToSigned<D32> di;
    const int32_t* verticalPairs = filter.VerticalPairs<T>();
    // Each tap's weights of a vector of samples, in memory: SVE's vectors have no size known at
    // compile time and cannot be array elements.
    constexpr std::size_t kMaxLanes = hn::MaxLanes(D32());
    HWY_ALIGN int32_t weightX[kTaps * kMaxLanes];
    HWY_ALIGN int32_t weightY[kTaps * kMaxLanes];
    for (int p = 0; p < kBatch; p += lanes) {
        const V32 fx = hn::And(hn::LoadU(d, x + p), fractionMask);
        const V32 fy = hn::And(hn::LoadU(d, y + p), fractionMask);
        for (int m = 0; m < kTaps / 2; ++m) {
            const V32 pairX = hn::GatherIndex(d, filter.pairs + m * kFractionOne, hn::BitCast(di, fx));
            const V32 pairY = hn::GatherIndex(d, verticalPairs + m * kFractionOne, hn::BitCast(di, fy));
            hn::Store(EvenWeight(pairX), d, weightX + (2 * m) * lanes);
            hn::Store(OddWeight(pairX), d, weightX + (2 * m + 1) * lanes);
            hn::Store(EvenWeight(pairY), d, weightY + (2 * m) * lanes);
            hn::Store(OddWeight(pairY), d, weightY + (2 * m + 1) * lanes);
        }
        for (int c = 0; c < kChannels; ++c) {
            V32 sum = hn::Zero(d);
            for (int j = 0; j < kTaps; ++j) {
                V32 rowSum = hn::Zero(d);
                for (int k = 0; k < kTaps; ++k) {
                    const int i = k * kChannels + c;
                    const auto word = hn::Load(du, words + (j * kWords + i / kPerWord) * kBatch + p);
                    const V32 tap = hn::BitCast(d, hn::And(hn::ShiftRightSame(word, kBits * (i % kPerWord)), tapMask));
                    rowSum = hn::Add(rowSum, hn::Mul(hn::Load(d, weightX + k * lanes), tap));
                }
                const V32 intermediate = hn::ShiftRight<kRowShift<T>>(hn::Add(rowSum, rowHalf));
                sum = hn::Add(sum, hn::Mul(hn::Load(d, weightY + j * lanes), intermediate));
            }
            hn::Store(hn::ShiftRight<kColumnShift<T>>(hn::Add(sum, columnHalf)), d, values + c * kBatch + p);
        }
    }
}

// --- Bilinear: positions clamped into the plane, no clamp per tap ---------------------------------
//
// The same integers as the reference's bilinear weights (16 (1024 - f), 16 f along rows; 16x or 4x
// that down columns), with the common factors taken out: a row blend (a << 10) + f (b - a), rounded
// to the intermediate, a column blend of those, rounded to the sample. The scalar pass loads each
// sample's two taps of its row and of the next as one or two words; vectors unpack and blend them.

// Whether a plane suits the bilinear batches: a 2x2 neighbourhood exists, and every element offset
// fits 32 bits.
template <typename T>
HWY_INLINE bool BilinearBatchesFit(const SourcePlane<T>& source) {
    return source.width >= 2 && source.height >= 2 && source.stride > 0 && source.stride % sizeof(T) == 0 &&
           static_cast<int64_t>(source.height) * (source.stride / static_cast<std::ptrdiff_t>(sizeof(T))) < (1LL << 31);
}

// Pass one: clamped positions into element offsets of the top-left tap and the two fractions.
template <typename T>
HWY_INLINE void BilinearOffsets(D32 d, const SourcePlane<T>& source, const int32_t* x, const int32_t* y,
                                int32_t* offsets, int32_t* fractionsX, int32_t* fractionsY) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V32 zero = hn::Zero(d);
    const V32 lastX = hn::Set(d, BilinearClamp(INT32_MAX, source.width));
    const V32 lastY = hn::Set(d, BilinearClamp(INT32_MAX, source.height));
    const V32 fractionMask = hn::Set(d, kFractionMask);
    const V32 rowElements = hn::Set(d, static_cast<int32_t>(source.stride / static_cast<std::ptrdiff_t>(sizeof(T))));
    const V32 step = hn::Set(d, source.step);
    for (int k = 0; k < kBatch; k += lanes) {
        const V32 px = hn::Min(hn::Max(hn::LoadU(d, x + k), zero), lastX);
        const V32 py = hn::Min(hn::Max(hn::LoadU(d, y + k), zero), lastY);
        hn::Store(hn::And(px, fractionMask), d, fractionsX + k);
        hn::Store(hn::And(py, fractionMask), d, fractionsY + k);
        const V32 column = hn::ShiftRight<kFractionBits>(px);
        const V32 row = hn::ShiftRight<kFractionBits>(py);
        hn::Store(hn::Add(hn::Mul(row, rowElements), hn::Mul(column, step)), d, offsets + k);
    }
}

// One blend of the taps a, b (this row) and c, e (the next) with their fractions, rounded to the
// sample: 8-bit keeps 1/128 between the passes, 16-bit 1/4.
template <typename T>
HWY_INLINE V32 BilinearBlend(V32 a, V32 b, V32 c, V32 e, V32 fx, V32 fy) {
    constexpr int kDown = kFractionBits - kIntermediateBits<T>;  // row blend to the intermediate
    constexpr int kFinal = kFractionBits + kIntermediateBits<T>;  // column blend to the sample
    const D32 d;
    const V32 top = hn::Add(hn::ShiftLeft<kFractionBits>(a), hn::Mul(fx, hn::Sub(b, a)));
    const V32 bottom = hn::Add(hn::ShiftLeft<kFractionBits>(c), hn::Mul(fx, hn::Sub(e, c)));
    const V32 rowHalf = hn::Set(d, 1 << (kDown - 1));
    const V32 upper = hn::ShiftRight<kDown>(hn::Add(top, rowHalf));
    const V32 lower = hn::ShiftRight<kDown>(hn::Add(bottom, rowHalf));
    const V32 blend = hn::Add(hn::ShiftLeft<kFractionBits>(upper), hn::Mul(fy, hn::Sub(lower, upper)));
    return hn::ShiftRight<kFinal>(hn::Add(blend, hn::Set(d, 1 << (kFinal - 1))));
}

// One channel: each sample's four taps, as bytes of one word (8-bit) or as two words of two
// 16-bit taps, then blended into `values`.
template <typename T>
HWY_INLINE void BilinearBatch(D32 d, const SourcePlane<T>& source, const int32_t* x, const int32_t* y,
                              int32_t* values) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN int32_t offsets[kBatch];
    HWY_ALIGN int32_t fractionsX[kBatch];
    HWY_ALIGN int32_t fractionsY[kBatch];
    HWY_ALIGN uint32_t upper[kBatch];
    HWY_ALIGN uint32_t lower[kBatch];
    BilinearOffsets(d, source, x, y, offsets, fractionsX, fractionsY);
    const std::ptrdiff_t below = source.stride / static_cast<std::ptrdiff_t>(sizeof(T));
    const int step = source.step;
    for (int p = 0; p < kBatch; ++p) {
        const T* tap = source.data + offsets[p];
        upper[p] = static_cast<uint32_t>(tap[0]) | (static_cast<uint32_t>(tap[step]) << (8 * sizeof(T)));
        lower[p] = static_cast<uint32_t>(tap[below]) | (static_cast<uint32_t>(tap[below + step]) << (8 * sizeof(T)));
    }
    const hn::RebindToUnsigned<D32> du;
    const auto low = hn::Set(du, sizeof(T) == 1 ? 0xFFu : 0xFFFFu);
    for (int p = 0; p < kBatch; p += lanes) {
        const auto top = hn::Load(du, upper + p);
        const auto bottom = hn::Load(du, lower + p);
        const V32 a = hn::BitCast(d, hn::And(top, low));
        const V32 b = hn::BitCast(d, hn::ShiftRight<8 * sizeof(T)>(top));
        const V32 c = hn::BitCast(d, hn::And(bottom, low));
        const V32 e = hn::BitCast(d, hn::ShiftRight<8 * sizeof(T)>(bottom));
        hn::Store(BilinearBlend<T>(a, b, c, e, hn::Load(d, fractionsX + p), hn::Load(d, fractionsY + p)), d,
                  values + p);
    }
}

// Both channels of a pair: the two pairs of a row are contiguous (first0 second0 first1 second1),
// loaded as one word (8-bit) or two (16-bit) per row.
template <typename T>
HWY_INLINE void BilinearPairBatch(D32 d, const SourcePlane<T>& source, const int32_t* x, const int32_t* y,
                                  int32_t* firstValues, int32_t* secondValues) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN int32_t offsets[kBatch];
    HWY_ALIGN int32_t fractionsX[kBatch];
    HWY_ALIGN int32_t fractionsY[kBatch];
    constexpr int kWords = sizeof(T);  // 32-bit words per row of taps
    HWY_ALIGN uint32_t upper[kWords][kBatch];
    HWY_ALIGN uint32_t lower[kWords][kBatch];
    BilinearOffsets(d, source, x, y, offsets, fractionsX, fractionsY);
    const std::ptrdiff_t below = source.stride / static_cast<std::ptrdiff_t>(sizeof(T));
    for (int p = 0; p < kBatch; ++p) {
        const T* tap = source.data + offsets[p];
        for (int w = 0; w < kWords; ++w) {
            std::memcpy(&upper[w][p], tap + w * (4 / sizeof(T)), 4);
            std::memcpy(&lower[w][p], tap + below + w * (4 / sizeof(T)), 4);
        }
    }
    const hn::RebindToUnsigned<D32> du;
    constexpr int kBits = 8 * sizeof(T);
    const auto low = hn::Set(du, sizeof(T) == 1 ? 0xFFu : 0xFFFFu);
    for (int p = 0; p < kBatch; p += lanes) {
        const V32 fx = hn::Load(d, fractionsX + p);
        const V32 fy = hn::Load(d, fractionsY + p);
        // Taps of the row: first0 second0 first1 second1, from low to high (one word of bytes, or
        // two words of two 16-bit taps each).
        const auto top0 = hn::Load(du, upper[0] + p);
        const auto bottom0 = hn::Load(du, lower[0] + p);
        const auto top1 = hn::Load(du, upper[kWords - 1] + p);
        const auto bottom1 = hn::Load(du, lower[kWords - 1] + p);
        auto tap = [&](hn::Vec<hn::RebindToUnsigned<D32>> word0, hn::Vec<hn::RebindToUnsigned<D32>> word1, int index) {
            // index 0..3 among first0 second0 first1 second1
            const auto word = (kWords == 1 || index < 2) ? word0 : word1;
            const int within = kWords == 1 ? index : index % 2;
            return hn::BitCast(d, hn::And(hn::ShiftRightSame(word, within * kBits), low));
        };
        hn::Store(BilinearBlend<T>(tap(top0, top1, 0), tap(top0, top1, 2), tap(bottom0, bottom1, 0),
                                   tap(bottom0, bottom1, 2), fx, fy),
                  d, firstValues + p);
        hn::Store(BilinearBlend<T>(tap(top0, top1, 1), tap(top0, top1, 3), tap(bottom0, bottom1, 1),
                                   tap(bottom0, bottom1, 3), fx, fy),
                  d, secondValues + p);
    }
}

// Writes a batch of 8-bit values at dstStep, clamped to 0 .. 255 (the filters with negative lobes
// overshoot; bilinear values are inside already).
HWY_INLINE void StoreBatch(D32 d, int32_t* values, uint8_t* dst, int dstStep, SampleCodes /* codes */) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V32 zero = hn::Zero(d);
    const V32 top = hn::Set(d, 255);
    for (int p = 0; p < kBatch; p += lanes) {
        hn::Store(hn::Min(hn::Max(hn::Load(d, values + p), zero), top), d, values + p);
    }
    if (dstStep == 1) {
        const hn::Rebind<uint8_t, D32> d8;
        for (int p = 0; p < kBatch; p += lanes) {
            hn::StoreU(hn::DemoteTo(d8, hn::Load(d, values + p)), d8, dst + p);
        }
    } else {
        for (int p = 0; p < kBatch; ++p) {
            dst[static_cast<std::ptrdiff_t>(p) * dstStep] = static_cast<uint8_t>(values[p]);
        }
    }
}

// Turns a batch of 16-bit values into codes in place (rounded, clamped, shifted into the word) and
// writes them at dstStep.
HWY_INLINE void StoreBatch(D32 d, int32_t* values, uint16_t* dst, int dstStep, SampleCodes codes) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V32 zero = hn::Zero(d);
    const V32 maxCode = hn::Set(d, codes.maxCode);
    const V32 codeHalf = hn::Set(d, codes.shift > 0 ? 1 << (codes.shift - 1) : 0);
    for (int p = 0; p < kBatch; p += lanes) {
        const V32 code = hn::ShiftRightSame(hn::Add(hn::Load(d, values + p), codeHalf), codes.shift);
        hn::Store(hn::ShiftLeftSame(hn::Min(hn::Max(code, zero), maxCode), codes.shift), d, values + p);
    }
    if (dstStep == 1) {
        const hn::Rebind<uint16_t, D32> d16;
        for (int p = 0; p < kBatch; p += lanes) {
            hn::StoreU(hn::DemoteTo(d16, hn::Load(d, values + p)), d16, dst + p);
        }
    } else {
        for (int p = 0; p < kBatch; ++p) {
            dst[static_cast<std::ptrdiff_t>(p) * dstStep] = static_cast<uint16_t>(values[p]);
        }
    }
}

// The reference rows, one signature for both sample types.
HWY_INLINE void ReferenceRow(Interpolation interpolation, const SourcePlane8& source, const int32_t* x,
                             const int32_t* y, uint8_t* dst, int dstStep, int count, SampleCodes /* codes */) {
    ResampleRow8_c(interpolation, source, x, y, dst, dstStep, count);
}
HWY_INLINE void ReferenceRow(Interpolation interpolation, const SourcePlane16& source, const int32_t* x,
                             const int32_t* y, uint16_t* dst, int dstStep, int count, SampleCodes codes) {
    ResampleRow16_c(interpolation, source, x, y, dst, dstStep, count, codes);
}

// One channel's row: whole batches in vectors, the rest (and a plane without a 2x2 neighbourhood
// for bilinear, or too large for 32-bit offsets) the reference's.
template <typename T, int kTaps>
void Row(Interpolation interpolation, const SourcePlane<T>& source, const int32_t* x, const int32_t* y, T* dst,
         int dstStep, int count, SampleCodes codes) {
    const D32 d;
    const FilterWeights& filter = WeightsFor(interpolation);
    const bool bilinear = kTaps == 2 && BilinearBatchesFit(source);
    if (kTaps == 2 && !bilinear) {
        ReferenceRow(interpolation, source, x, y, dst, dstStep, count, codes);
        return;
    }
    HWY_ALIGN int32_t values[kBatch];
    int c = 0;
    for (; c + kBatch <= count; c += kBatch) {
        if (bilinear) {
            BilinearBatch(d, source, x + c, y + c, values);
        } else {
            FilterBatch<T, kTaps, 1>(d, filter, source, x + c, y + c, values);
        }
        StoreBatch(d, values, dst + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep, codes);
    }
    ReferenceRow(interpolation, source, x + c, y + c, dst + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep,
                 count - c, codes);
}

// A pair: both channels in one pass, each row of taps of both loaded together. A plane that is not
// a pair (step other than 2) goes one channel after the other.
template <typename T, int kTaps>
void PairRow(Interpolation interpolation, const SourcePlane<T>& pairs, const int32_t* x, const int32_t* y,
             T* dstFirst, T* dstSecond, int dstStep, int count, SampleCodes codes) {
    SourcePlane<T> second = pairs;
    second.data = pairs.data + 1;
    const bool bilinear = kTaps == 2 && BilinearBatchesFit(pairs);
    if (pairs.step != 2 || (kTaps == 2 && !bilinear)) {
        Row<T, kTaps>(interpolation, pairs, x, y, dstFirst, dstStep, count, codes);
        Row<T, kTaps>(interpolation, second, x, y, dstSecond, dstStep, count, codes);
        return;
    }
    const D32 d;
    const FilterWeights& filter = WeightsFor(interpolation);
    HWY_ALIGN int32_t values[2 * kBatch];
    int c = 0;
    for (; c + kBatch <= count; c += kBatch) {
        if (bilinear) {
            BilinearPairBatch(d, pairs, x + c, y + c, values, values + kBatch);
        } else {
            FilterBatch<T, kTaps, 2>(d, filter, pairs, x + c, y + c, values);
        }
        StoreBatch(d, values, dstFirst + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep, codes);
        StoreBatch(d, values + kBatch, dstSecond + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep, codes);
    }
    const std::ptrdiff_t done = static_cast<std::ptrdiff_t>(c) * dstStep;
    ReferenceRow(interpolation, pairs, x + c, y + c, dstFirst + done, dstStep, count - c, codes);
    ReferenceRow(interpolation, second, x + c, y + c, dstSecond + done, dstStep, count - c, codes);
}

// The entry points Highway dispatches to, one per interpolation and shape.
#define NUVREL_RESAMPLE_ENTRIES(Name, kTaps, kInterpolation)                                                       \
    void Name##Row8(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) { \
        Row<uint8_t, kTaps>(kInterpolation, s, x, y, dst, step, count, SampleCodes{});                              \
    }                                                                                                               \
    void Name##Row16(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count, \
                     SampleCodes codes) {                                                                           \
        Row<uint16_t, kTaps>(kInterpolation, s, x, y, dst, step, count, codes);                                     \
    }                                                                                                               \
    void Name##PairRow8(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* first, uint8_t* second, \
                        int step, int count) {                                                                      \
        PairRow<uint8_t, kTaps>(kInterpolation, s, x, y, first, second, step, count, SampleCodes{});                \
    }                                                                                                               \
    void Name##PairRow16(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* first,               \
                         uint16_t* second, int step, int count, SampleCodes codes) {                                \
        PairRow<uint16_t, kTaps>(kInterpolation, s, x, y, first, second, step, count, codes);                       \
    }
NUVREL_RESAMPLE_ENTRIES(Bilinear, 2, Interpolation::kBilinear)
NUVREL_RESAMPLE_ENTRIES(Bicubic, 4, Interpolation::kBicubic)
NUVREL_RESAMPLE_ENTRIES(Lanczos, 6, Interpolation::kLanczos)

}  // namespace HWY_NAMESPACE
}  // namespace nuvrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuvrel {

// Highway's tables of the entry points per target, and wrappers with the kernels' signatures that
// dispatch to the best target (chosen at the first call), and the references under the same
// signatures.
#define NUVREL_RESAMPLE_DISPATCH(Name, kInterpolation)                                                             \
    HWY_EXPORT(Name##Row8);                                                                                         \
    HWY_EXPORT(Name##Row16);                                                                                        \
    HWY_EXPORT(Name##PairRow8);                                                                                     \
    HWY_EXPORT(Name##PairRow16);                                                                                    \
    void Name##Row8_hwy(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step,         \
                        int count) {                                                                                \
        HWY_DYNAMIC_DISPATCH(Name##Row8)(s, x, y, dst, step, count);                                                \
    }                                                                                                               \
    void Name##Row16_hwy(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step,      \
                         int count, SampleCodes codes) {                                                            \
        HWY_DYNAMIC_DISPATCH(Name##Row16)(s, x, y, dst, step, count, codes);                                        \
    }                                                                                                               \
    void Name##PairRow8_hwy(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* first,             \
                            uint8_t* second, int step, int count) {                                                 \
        HWY_DYNAMIC_DISPATCH(Name##PairRow8)(s, x, y, first, second, step, count);                                  \
    }                                                                                                               \
    void Name##PairRow16_hwy(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* first,          \
                             uint16_t* second, int step, int count, SampleCodes codes) {                            \
        HWY_DYNAMIC_DISPATCH(Name##PairRow16)(s, x, y, first, second, step, count, codes);                          \
    }                                                                                                               \
    void Name##Row8_c(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) { \
        ResampleRow8_c(kInterpolation, s, x, y, dst, step, count);                                                  \
    }                                                                                                               \
    void Name##Row16_c(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step,        \
                       int count, SampleCodes codes) {                                                              \
        ResampleRow16_c(kInterpolation, s, x, y, dst, step, count, codes);                                          \
    }                                                                                                               \
    void Name##PairRow8_c(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* first,               \
                          uint8_t* second, int step, int count) {                                                   \
        ResamplePairRow8_c(kInterpolation, s, x, y, first, second, step, count);                                    \
    }                                                                                                               \
    void Name##PairRow16_c(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* first,            \
                           uint16_t* second, int step, int count, SampleCodes codes) {                              \
        ResamplePairRow16_c(kInterpolation, s, x, y, first, second, step, count, codes);                            \
    }

namespace {
NUVREL_RESAMPLE_DISPATCH(Bilinear, Interpolation::kBilinear)
NUVREL_RESAMPLE_DISPATCH(Bicubic, Interpolation::kBicubic)
NUVREL_RESAMPLE_DISPATCH(Lanczos, Interpolation::kLanczos)
}  // namespace

// Picks among the three interpolations' kernels of one shape.
#define NUVREL_RESAMPLE_CHOOSE(Shape)                                                       \
    switch (interpolation) {                                                                \
        case Interpolation::kBilinear: return reference ? Bilinear##Shape##_c : Bilinear##Shape##_hwy; \
        case Interpolation::kBicubic: return reference ? Bicubic##Shape##_c : Bicubic##Shape##_hwy;    \
        case Interpolation::kLanczos: return reference ? Lanczos##Shape##_c : Lanczos##Shape##_hwy;    \
    }                                                                                       \
    return Bilinear##Shape##_c

ResampleRow8 ResampleRow8Kernel(Interpolation interpolation, bool reference) { NUVREL_RESAMPLE_CHOOSE(Row8); }
ResampleRow16 ResampleRow16Kernel(Interpolation interpolation, bool reference) { NUVREL_RESAMPLE_CHOOSE(Row16); }
ResamplePairRow8 ResamplePairRow8Kernel(Interpolation interpolation, bool reference) {
    NUVREL_RESAMPLE_CHOOSE(PairRow8);
}
ResamplePairRow16 ResamplePairRow16Kernel(Interpolation interpolation, bool reference) {
    NUVREL_RESAMPLE_CHOOSE(PairRow16);
}

}  // namespace nuvrel
#endif  // HWY_ONCE
