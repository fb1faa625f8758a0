// The one place where the resampling kernels are chosen: the library's NV21 kernel and the
// engine's kernels on planes.
//
// The choice is made on first use from platform/cpu_features.h (which also knows whether
// NUVREL_KERNEL=c forces the scalar reference) and kept for the process.
#include <atomic>

#include "platform/cpu_features.h"
#include "remap/remap_kernel.h"
#include "remap/remap_planes.h"

namespace nuvrel {
namespace {

RemapKernel ChooseKernel() {
    if (ReferenceForced()) {
        return remap_NV21_c;
    }
    // The vector kernel picks its instruction set itself, once, from the CPU's features.
    return remap_NV21_hwy;
}

// Set by tests and benchmarks only, between frames; atomic so that switching kernels is never a
// data race with a band worker reading it.
std::atomic<RemapKernel> g_override{nullptr};

}  // namespace

RemapKernel ActiveRemapKernel() {
    RemapKernel overridden = g_override.load(std::memory_order_acquire);
    if (overridden != nullptr) {
        return overridden;
    }
    static const RemapKernel chosen = ChooseKernel();
    return chosen;
}

void SetActiveRemapKernel(RemapKernel kernel) { g_override.store(kernel, std::memory_order_release); }

// The engine's kernels on planes: the vector ones unless the reference is forced.
PlanesKernel ActivePlanesKernel() {
    static const PlanesKernel chosen = ReferenceForced() ? RemapPlanes_c : RemapPlanes_hwy;
    return chosen;
}

CompactPlanesKernel ActiveCompactPlanesKernel() {
    static const CompactPlanesKernel chosen = ReferenceForced() ? RemapCompactPlanes_c : RemapCompactPlanes_hwy;
    return chosen;
}

}  // namespace nuvrel
