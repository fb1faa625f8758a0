// The table builder that set-up uses: the same entries as BuildFisheyeTables_c, bit for bit, at a
// fraction of its cost.
//
// The latitude depends on the row only and the longitude on the column only, so their sines and
// cosines are computed once per row and once per column (the same libm calls on the same
// arguments, hence the same bits) instead of four times per pixel. What is left per pixel is the
// rotation, a square root, an arctangent and the lens polynomial, evaluated in vectors of doubles
// (Google Highway) in the reference's order of operations, with no contraction. Only the
// arctangent is not the platform's: a vector polynomial a few units in the last place off. Such an
// error moves an entry times 1024 by far less than 1e-4 (the lens's derivative is bounded from its
// coefficients at entry; a lens for which that bound fails is built wholly in scalar), so every
// lane whose scaled coordinate lies more than kTieMargin from a rounding boundary rounds to the
// reference's integer; the few that lie closer, and any lane that is not finite, are recomputed
// with the reference's own per-pixel functions.
#ifndef NUVREL_MAPPING_FISHEYE_TABLES_FAST_H
#define NUVREL_MAPPING_FISHEYE_TABLES_FAST_H

#include "mapping/fisheye_tables.h"

namespace nuvrel {

// Distance, in table units, from a rounding boundary below which a vector lane is recomputed.
inline constexpr double kTieMargin = 1e-4;

// Same contract and same results as BuildFisheyeTables_c. Returns the number of pixels whose
// entries were recomputed with the reference's per-pixel functions (all of them when the lens's
// error bound does not fit the margin), for tests and benchmarks.
long BuildFisheyeTables(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY, int* xTable,
                        int* yTable);

// The scalar half of the above: per-row and per-column sines and cosines, the reference's
// projection per pixel. Also bit-identical; what BuildFisheyeTables falls back to.
void BuildFisheyeTablesSeparable_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                                   int* xTable, int* yTable);

// The instruction sets BuildFisheyeTables was compiled for and this CPU runs, as Highway target
// bits; tests pin each in turn with hwy::SetSupportedTargetsForTest.
long long FisheyeTableTargets();

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_FISHEYE_TABLES_FAST_H
