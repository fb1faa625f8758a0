// The library's rounding of a double to the nearest integer, ties to even.
//
// Adding 1.5 x 2^52 moves the value into the binade [2^52, 2^53), where neighbouring doubles are
// exactly 1 apart, so the addition itself rounds (nearest, ties to even, the default mode). The
// addend has zero low bits, so the low 32 bits of the sum's bit pattern, read as a signed integer,
// are the rounded value whenever it lies in the int32 range (and |value| < 2^51). Both hisRound and
// the remap table builder round through this one function.
#ifndef NUVREL_MAPPING_ROUNDING_H
#define NUVREL_MAPPING_ROUNDING_H

#include <cstdint>
#include <cstring>

namespace nuvrel {

inline constexpr double kRoundingAddend = 6755399441055744.0;  // 1.5 * 2^52

inline int RoundToNearestEven(double value) {
    const double sum = value + kRoundingAddend;
    std::uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    return static_cast<int>(static_cast<std::uint32_t>(bits));
}

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_ROUNDING_H
