// The one place that decides which instruction sets the library's fast paths run on.
//
// The remap kernel and the table builder are each compiled once per Highway target (the set is
// fixed in hwy_targets.h) and dispatched by Highway to the best target this CPU runs. The
// environment variable NUVREL_KERNEL=c, read once per process, replaces both by their scalar
// references, for comparisons on real footage and for the tests that run the whole library on
// the reference. Kernel selection (src/remap/kernel_select.cpp) and the table builder
// (src/mapping/fisheye_tables.cpp) ask this unit; nothing else reads the variable.
//
// The library logs only what set-up and the raw-file functions report, so the path that runs is
// not logged by default: it is one line of text (CodePathDescription) that tools print on request.
// When the override is in effect the same line goes once to the library's log, so that a forced
// reference never passes unnoticed in a host's log.
#ifndef NUVREL_PLATFORM_CPU_FEATURES_H
#define NUVREL_PLATFORM_CPU_FEATURES_H

#include <string>

namespace nuvrel {

// Highway target bits (HWY_AVX2, HWY_NEON, ..., and the scalar one) the vector code was compiled for.
long long CompiledTargets();

// Those of CompiledTargets() that this CPU runs; tests pin each in turn with
// hwy::SetSupportedTargetsForTest and compare it with the reference.
long long RunnableTargets();

// The target Highway dispatches to now (the best of RunnableTargets()), as a bit.
long long DispatchedTarget();

// True when NUVREL_KERNEL is "c": the remap kernel and the table builder run their scalar
// references. Read on first use and kept for the process; the first call logs the forced path once.
bool ReferenceForced();

// One line saying which path runs, e.g. "vector kernel and table builder: AVX2" or
// "scalar reference kernel and table builder (NUVREL_KERNEL=c)". No trailing line feed.
std::string CodePathDescription();

}  // namespace nuvrel

#endif  // NUVREL_PLATFORM_CPU_FEATURES_H
