// The fixed-point format of the remap tables, shared by the table builders that write them and
// the kernels that read them.
//
// A table entry is a source coordinate times 2^kFractionBits, rounded: its arithmetic shift right
// by kFractionBits is the integer part (so -1 stays -1), its low kFractionBits bits the fraction.
// A bilinear weight pair is (kFractionOne - f, f); with 10 bits a horizontal blend of two bytes is
// at most 1024 * 255 and the vertical blend of two of those stays below 2^28, so 32-bit arithmetic
// never overflows, and a shift by 2 * kFractionBits brings the blend back to a byte.
#ifndef NUVREL_MAPPING_FIXED_POINT_H
#define NUVREL_MAPPING_FIXED_POINT_H

namespace nuvrel {

inline constexpr int kFractionBits = 10;
inline constexpr int kFractionOne = 1 << kFractionBits;  // the weight of a whole pixel
inline constexpr int kFractionMask = kFractionOne - 1;
inline constexpr double kTableScale = kFractionOne;  // coordinate to table entry

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_FIXED_POINT_H
