// The clamp of a table entry, and one bilinear luma sample from a clamped source position and its
// two fractions: the four bytes of the 2x2 neighbourhood, blended horizontally and then vertically
// in 10-bit fixed point and truncated (no rounding term). Shared by the reference kernel, the
// compact table's derivation and the compact kernel, so that all use the same integers.
#ifndef NUVREL_REMAP_BILINEAR_H
#define NUVREL_REMAP_BILINEAR_H

#include <cstddef>

#include "mapping/fixed_point.h"

namespace nuvrel {

// The integer part of a table entry (arithmetic shift), clamped to 0 .. size - 2 so that the whole
// 2x2 neighbourhood exists: the upper bound first, then 0, all comparisons signed.
inline int ClampedIntegerPart(int entry, int size) {
    int integer = entry >> kFractionBits;
    if (integer > size - 2) {
        integer = size - 2;
    }
    if (integer <= 0) {
        integer = 0;
    }
    return integer;
}

// `stride`: bytes from one source row to the next.
inline unsigned char BilinearSample(const unsigned char* srcY, std::ptrdiff_t stride, int column, int row, int fx,
                                    int fy) {
    const unsigned char* p = srcY + row * stride + column;
    const int a = p[0];
    const int b = p[1];
    const int c = p[stride];
    const int d = p[stride + 1];
    const int top = (kFractionOne - fx) * a + fx * b;
    const int bottom = (kFractionOne - fx) * c + fx * d;
    return static_cast<unsigned char>(((kFractionOne - fy) * top + fy * bottom) >> (2 * kFractionBits));
}

}  // namespace nuvrel

#endif  // NUVREL_REMAP_BILINEAR_H
