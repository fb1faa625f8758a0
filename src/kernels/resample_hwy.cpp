// Vector resampling kernels (resample.h), written once with Google Highway and compiled for every
// instruction set of platform/hwy_targets.h; the best one this CPU runs is chosen at the first call.
//
// A row goes in batches of kBatch samples, in three passes, as the NV21 kernel does it: vectors
// split the positions into first taps and fractions; a scalar pass loads every tap of every sample
// (clamped to the plane, the samples the reference reads and no others) into a tap-major array;
// vectors then do all the arithmetic: the weights gathered from the 32-bit weight tables by
// fraction, the row sums, their rounding to the intermediate, the column sum and the final
// rounding and clamp, the same integers in the same order as the reference. Loads through stored
// offsets are what NEON, without a gather, does anyway, and the sample types are 8 and 16 bits,
// for which no target has gathers.
//
// The last count % kBatch samples of a row are the reference's, so the scalar code stays the
// definition of every sample.
#include <algorithm>
#include <cstdint>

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

// One batch of kBatch samples into `values` (filtered, rounded, before the sample-range clamp).
template <typename T, int kTaps>
HWY_INLINE void FilterBatch(D32 d, const FilterWeights& filter, const SourcePlane<T>& source, const int32_t* x,
                            const int32_t* y, int32_t* values) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN int32_t firstColumn[kBatch];
    HWY_ALIGN int32_t firstRow[kBatch];
    HWY_ALIGN int32_t taps[kTaps * kTaps * kBatch];

    const V32 back = hn::Set(d, kTaps / 2 - 1);
    for (int k = 0; k < kBatch; k += lanes) {
        hn::Store(hn::Sub(hn::ShiftRight<kFractionBits>(hn::LoadU(d, x + k)), back), d, firstColumn + k);
        hn::Store(hn::Sub(hn::ShiftRight<kFractionBits>(hn::LoadU(d, y + k)), back), d, firstRow + k);
    }

    // The scalar pass: each sample's taps, each index clamped to the plane on its own.
    const int lastColumn = source.width - 1;
    const int lastRow = source.height - 1;
    for (int p = 0; p < kBatch; ++p) {
        int columns[kTaps];
        for (int k = 0; k < kTaps; ++k) {
            columns[k] = std::min(std::max(firstColumn[p] + k, 0), lastColumn) * source.step;
        }
        for (int j = 0; j < kTaps; ++j) {
            const T* row = RowOf(source, std::min(std::max(firstRow[p] + j, 0), lastRow));
            for (int k = 0; k < kTaps; ++k) {
                taps[(j * kTaps + k) * kBatch + p] = row[columns[k]];
            }
        }
    }

    const V32 fractionMask = hn::Set(d, kFractionMask);
    const V32 rowHalf = hn::Set(d, 1 << (kRowShift<T> - 1));
    const V32 columnHalf = hn::Set(d, 1 << (kColumnShift<T> - 1));
    const hn::RebindToSigned<D32> di;
    const int32_t* vertical = filter.Vertical<T>();
    for (int p = 0; p < kBatch; p += lanes) {
        const V32 fx = hn::And(hn::LoadU(d, x + p), fractionMask);
        const V32 fy = hn::And(hn::LoadU(d, y + p), fractionMask);
        V32 weightX[kTaps];
        for (int k = 0; k < kTaps; ++k) {
            weightX[k] = hn::GatherIndex(d, filter.weights + k * kFractionOne, hn::BitCast(di, fx));
        }
        V32 sum = hn::Zero(d);
        for (int j = 0; j < kTaps; ++j) {
            V32 rowSum = hn::Zero(d);
            for (int k = 0; k < kTaps; ++k) {
                rowSum = hn::Add(rowSum, hn::Mul(weightX[k], hn::Load(d, taps + (j * kTaps + k) * kBatch + p)));
            }
            const V32 intermediate = hn::ShiftRight<kRowShift<T>>(hn::Add(rowSum, rowHalf));
            const V32 weightY = hn::GatherIndex(d, vertical + j * kFractionOne, hn::BitCast(di, fy));
            sum = hn::Add(sum, hn::Mul(weightY, intermediate));
        }
        hn::Store(hn::ShiftRight<kColumnShift<T>>(hn::Add(sum, columnHalf)), d, values + p);
    }
}

template <int kTaps>
void Row8(Interpolation interpolation, const SourcePlane8& source, const int32_t* x, const int32_t* y, uint8_t* dst,
          int dstStep, int count) {
    const D32 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const FilterWeights& filter = WeightsFor(interpolation);
    const V32 zero = hn::Zero(d);
    const V32 top = hn::Set(d, 255);
    HWY_ALIGN int32_t values[kBatch];
    int c = 0;
    for (; c + kBatch <= count; c += kBatch) {
        FilterBatch<uint8_t, kTaps>(d, filter, source, x + c, y + c, values);
        if (dstStep == 1) {
            const hn::Rebind<uint8_t, D32> d8;
            for (int p = 0; p < kBatch; p += lanes) {
                const V32 v = hn::Min(hn::Max(hn::Load(d, values + p), zero), top);
                hn::StoreU(hn::DemoteTo(d8, v), d8, dst + c + p);
            }
        } else {
            uint8_t* out = dst + static_cast<std::ptrdiff_t>(c) * dstStep;
            for (int p = 0; p < kBatch; ++p) {
                out[static_cast<std::ptrdiff_t>(p) * dstStep] =
                    static_cast<uint8_t>(std::min(std::max(values[p], 0), 255));
            }
        }
    }
    ResampleRow8_c(interpolation, source, x + c, y + c, dst + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep,
                   count - c);
}

template <int kTaps>
void Row16(Interpolation interpolation, const SourcePlane16& source, const int32_t* x, const int32_t* y,
           uint16_t* dst, int dstStep, int count, SampleCodes codes) {
    const D32 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const FilterWeights& filter = WeightsFor(interpolation);
    const V32 zero = hn::Zero(d);
    const V32 maxCode = hn::Set(d, codes.maxCode);
    const V32 codeHalf = hn::Set(d, codes.shift > 0 ? 1 << (codes.shift - 1) : 0);
    HWY_ALIGN int32_t values[kBatch];
    int c = 0;
    for (; c + kBatch <= count; c += kBatch) {
        FilterBatch<uint16_t, kTaps>(d, filter, source, x + c, y + c, values);
        for (int p = 0; p < kBatch; p += lanes) {
            const V32 code = hn::ShiftRightSame(hn::Add(hn::Load(d, values + p), codeHalf), codes.shift);
            hn::Store(hn::ShiftLeftSame(hn::Min(hn::Max(code, zero), maxCode), codes.shift), d, values + p);
        }
        uint16_t* out = dst + static_cast<std::ptrdiff_t>(c) * dstStep;
        if (dstStep == 1) {
            const hn::Rebind<uint16_t, D32> d16;
            for (int p = 0; p < kBatch; p += lanes) {
                hn::StoreU(hn::DemoteTo(d16, hn::Load(d, values + p)), d16, out + p);
            }
        } else {
            for (int p = 0; p < kBatch; ++p) {
                out[static_cast<std::ptrdiff_t>(p) * dstStep] = static_cast<uint16_t>(values[p]);
            }
        }
    }
    ResampleRow16_c(interpolation, source, x + c, y + c, dst + static_cast<std::ptrdiff_t>(c) * dstStep, dstStep,
                    count - c, codes);
}

void BilinearRow8(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    Row8<2>(Interpolation::kBilinear, s, x, y, dst, step, count);
}
void BicubicRow8(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    Row8<4>(Interpolation::kBicubic, s, x, y, dst, step, count);
}
void LanczosRow8(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    Row8<6>(Interpolation::kLanczos, s, x, y, dst, step, count);
}
void BilinearRow16(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                   SampleCodes codes) {
    Row16<2>(Interpolation::kBilinear, s, x, y, dst, step, count, codes);
}
void BicubicRow16(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                  SampleCodes codes) {
    Row16<4>(Interpolation::kBicubic, s, x, y, dst, step, count, codes);
}
void LanczosRow16(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                  SampleCodes codes) {
    Row16<6>(Interpolation::kLanczos, s, x, y, dst, step, count, codes);
}

}  // namespace HWY_NAMESPACE
}  // namespace nuvrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nuvrel {

HWY_EXPORT(BilinearRow8);
HWY_EXPORT(BicubicRow8);
HWY_EXPORT(LanczosRow8);
HWY_EXPORT(BilinearRow16);
HWY_EXPORT(BicubicRow16);
HWY_EXPORT(LanczosRow16);

namespace {

// Exported wrappers with the row kernels' signature; each dispatches to the best target.
void BilinearRow8_hwy(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    HWY_DYNAMIC_DISPATCH(BilinearRow8)(s, x, y, dst, step, count);
}
void BicubicRow8_hwy(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    HWY_DYNAMIC_DISPATCH(BicubicRow8)(s, x, y, dst, step, count);
}
void LanczosRow8_hwy(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    HWY_DYNAMIC_DISPATCH(LanczosRow8)(s, x, y, dst, step, count);
}
void BilinearRow16_hwy(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step,
                       int count, SampleCodes codes) {
    HWY_DYNAMIC_DISPATCH(BilinearRow16)(s, x, y, dst, step, count, codes);
}
void BicubicRow16_hwy(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                      SampleCodes codes) {
    HWY_DYNAMIC_DISPATCH(BicubicRow16)(s, x, y, dst, step, count, codes);
}
void LanczosRow16_hwy(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                      SampleCodes codes) {
    HWY_DYNAMIC_DISPATCH(LanczosRow16)(s, x, y, dst, step, count, codes);
}

void BilinearRow8_c(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    ResampleRow8_c(Interpolation::kBilinear, s, x, y, dst, step, count);
}
void BicubicRow8_c(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    ResampleRow8_c(Interpolation::kBicubic, s, x, y, dst, step, count);
}
void LanczosRow8_c(const SourcePlane8& s, const int32_t* x, const int32_t* y, uint8_t* dst, int step, int count) {
    ResampleRow8_c(Interpolation::kLanczos, s, x, y, dst, step, count);
}
void BilinearRow16_c(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                     SampleCodes codes) {
    ResampleRow16_c(Interpolation::kBilinear, s, x, y, dst, step, count, codes);
}
void BicubicRow16_c(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                    SampleCodes codes) {
    ResampleRow16_c(Interpolation::kBicubic, s, x, y, dst, step, count, codes);
}
void LanczosRow16_c(const SourcePlane16& s, const int32_t* x, const int32_t* y, uint16_t* dst, int step, int count,
                    SampleCodes codes) {
    ResampleRow16_c(Interpolation::kLanczos, s, x, y, dst, step, count, codes);
}

}  // namespace

ResampleRow8 ResampleRow8Kernel(Interpolation interpolation, bool reference) {
    switch (interpolation) {
        case Interpolation::kBilinear: return reference ? BilinearRow8_c : BilinearRow8_hwy;
        case Interpolation::kBicubic: return reference ? BicubicRow8_c : BicubicRow8_hwy;
        case Interpolation::kLanczos: return reference ? LanczosRow8_c : LanczosRow8_hwy;
    }
    return BilinearRow8_c;
}

ResampleRow16 ResampleRow16Kernel(Interpolation interpolation, bool reference) {
    switch (interpolation) {
        case Interpolation::kBilinear: return reference ? BilinearRow16_c : BilinearRow16_hwy;
        case Interpolation::kBicubic: return reference ? BicubicRow16_c : BicubicRow16_hwy;
        case Interpolation::kLanczos: return reference ? LanczosRow16_c : LanczosRow16_hwy;
    }
    return BilinearRow16_c;
}

}  // namespace nuvrel
#endif  // HWY_ONCE
