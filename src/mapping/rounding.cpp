// hisRound: the exported form of the library's rounding rule (see rounding.h). It hands back the
// low 32 bits of value + 1.5 x 2^52, which is the rounded integer.
#include "mapping/rounding.h"

#include "nuvrel.h"

int hisRound(double value) { return nuvrel::RoundToNearestEven(value); }
