// The fixed-point filter weights and rounding shared by every resampling kernel (resample.h), so
// that the reference and the vector kernels compute the same integers.
//
// For each of the 1024 fractions t of a position, FilterWeights gives the N taps' weights as
// 14-bit integers that sum to exactly kWeightOne: the filter evaluated in double precision at the
// taps' distances, normalised, rounded, and the rounding residue put on the largest tap. The
// tables are built once per process (the same doubles on every call) and never change; the
// kernels only read them.
#ifndef NUVREL_KERNELS_RESAMPLE_WEIGHTS_H
#define NUVREL_KERNELS_RESAMPLE_WEIGHTS_H

#include <cstdint>

#include "kernels/resample.h"
#include "mapping/fixed_point.h"

namespace nuvrel {

inline constexpr int kWeightBits = 14;
inline constexpr int kWeightOne = 1 << kWeightBits;
inline constexpr int kMaxTaps = 6;

// Fractional bits of the row sums once rounded, and of the vertical weights. 8-bit samples keep
// 1/128 of a sample and 14-bit weights both ways (their column sums stay below 2^30). 16-bit
// samples times 14-bit weights already need 31 bits in a row sum, so they keep 1/4 of a sample and
// weigh rows with 12-bit weights: the column sum stays below 1.9 x 2^30 (resample_test checks both
// bounds from the tables).
template <typename T>
inline constexpr int kIntermediateBits = sizeof(T) == 1 ? 7 : 2;
template <typename T>
inline constexpr int kVerticalWeightBits = sizeof(T) == 1 ? kWeightBits : 12;

// Shift that brings a row sum (samples x weights) to the intermediate, and a column sum of
// intermediates x vertical weights to samples; each rounds to nearest by adding half first.
template <typename T>
inline constexpr int kRowShift = kWeightBits - kIntermediateBits<T>;
template <typename T>
inline constexpr int kColumnShift = kVerticalWeightBits<T> + kIntermediateBits<T>;

// Bilinear sampling first clamps the position into the plane, to at most 1/1024 before its last
// sample, so that both taps always lie inside and the vector kernel needs no clamp per tap (a
// plane of one sample gives 0: its one sample, as every tap is then).
inline std::int32_t BilinearClamp(std::int32_t position, int size) {
    const std::int32_t last = size >= 2 ? (size - 1) * kFractionOne - 1 : 0;
    return position < 0 ? 0 : (position > last ? last : position);
}

// Weights of all fractions for one interpolation: weights[k * kFractionOne + t] is tap k's weight
// at fraction t (tap-major, so a vector of fractions gathers one tap's weights at once), summing
// to kWeightOne; weights12 the same normalised to 1 << 12.
//
// pairs and pairs12 hold the same weights two to a 32-bit word, for vector code that gathers two
// taps' weights with one load: pairs[m * kFractionOne + t] has tap 2m's weight in its low 16 bits
// and tap 2m + 1's in its high 16 bits, both signed (every weight lies within -2^15 .. 2^14).
struct FilterWeights {
    int taps;
    const std::int32_t* weights;
    const std::int32_t* weights12;
    const std::int32_t* pairs;
    const std::int32_t* pairs12;
    // The vertical weights for samples of type T.
    template <typename T>
    const std::int32_t* Vertical() const {
        return kVerticalWeightBits<T> == kWeightBits ? weights : weights12;
    }
    template <typename T>
    const std::int32_t* VerticalPairs() const {
        return kVerticalWeightBits<T> == kWeightBits ? pairs : pairs12;
    }
};
const FilterWeights& WeightsFor(Interpolation interpolation);

// Largest sum of positive weights of any fraction, at `bits` (14 or 12), for the bound checks of
// the tests.
int LargestPositiveSum(Interpolation interpolation, int bits);

}  // namespace nuvrel

#endif  // NUVREL_KERNELS_RESAMPLE_WEIGHTS_H
