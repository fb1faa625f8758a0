// The per-frame path allocates nothing: this binary interposes malloc, calloc, realloc and the
// operator new family, and counts every call made while frames run.
//
// Set-up (tables and staging images) is done by hand, as nuvrel_init_mapping leaves the state, so
// that the test depends on the frame path only. A few frames run first: the C library caches the
// stacks and thread-local blocks of finished threads, and the first thread of a process allocates
// them once; from then on a frame, threads included, must take no memory from the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "nuvrel.h"
#include "remap/remap_kernel.h"

// A sanitizer build owns malloc and the operator new family itself (and its thread interceptors
// allocate on every thread start); replacing them here would blind it and count its own work, so
// there the test is skipped and the release build's run stands.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(FrameAllocations, NotUnderASanitizer) { GTEST_SKIP() << "the sanitizer owns the allocator"; }
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void Count() {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
extern "C" void free(void* pointer) { __libc_free(pointer); }

void* operator new(std::size_t size) {
    Count();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    Count();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { __libc_free(pointer); }

namespace {

// The state set-up leaves for one eye of eyeWidth x eyeHeight, tables pointing all over the image.
void SetUpByHand(int eyeWidth, int eyeHeight) {
    width = eyeWidth;
    height = eyeHeight;
    const std::size_t pixels = static_cast<std::size_t>(eyeWidth) * eyeHeight;
    img_l = static_cast<unsigned char*>(std::calloc(pixels * 3 / 2, 1));
    img_r = static_cast<unsigned char*>(std::calloc(pixels * 3 / 2, 1));
    int** tables[] = {&lmap_yx, &lmap_yy, &rmap_yx, &rmap_yy};
    for (int t = 0; t < 4; ++t) {
        *tables[t] = new int[pixels];
        const int size = (t % 2 == 0 ? eyeWidth : eyeHeight);
        for (std::size_t e = 0; e < pixels; ++e) {
            (*tables[t])[e] = static_cast<int>((e * 2654435761u + t) % (static_cast<unsigned>(size - 2) * 1024));
        }
    }
}

long AllocationsDuringFrames(int frames, int eyeWidth, int eyeHeight) {
    const int frameWidth = 2 * eyeWidth;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameWidth) * eyeHeight * 3 / 2, 77);
    std::vector<unsigned char> left(static_cast<std::size_t>(eyeWidth) * eyeHeight * 3 / 2);
    std::vector<unsigned char> right(left.size());
    for (int warm = 0; warm < 3; ++warm) {
        nuvrel_main(frame.data(), frameWidth, eyeHeight, frameWidth, eyeHeight, left.data(), right.data());
    }
    g_allocations.store(0);
    g_counting.store(true);
    for (int f = 0; f < frames; ++f) {
        nuvrel_main(frame.data(), frameWidth, eyeHeight, frameWidth, eyeHeight, left.data(), right.data());
    }
    g_counting.store(false);
    return g_allocations.load();
}

TEST(FrameAllocations, CounterSeesAllocations) {
    g_allocations.store(0);
    g_counting.store(true);
    delete[] new int[3];
    std::free(std::malloc(5));
    g_counting.store(false);
    EXPECT_EQ(g_allocations.load(), 2);
}

TEST(FrameAllocations, NoneOnTheFramePath) {
    struct Case {
        const char* kernel;
        nuvrel::RemapKernel function;
    };
    for (const Case c : {Case{"vector", nuvrel::remap_NV21_hwy}, Case{"reference", nuvrel::remap_NV21_c}}) {
        nuvrel::SetActiveRemapKernel(c.function);
        SetUpByHand(160, 120);
        EXPECT_EQ(AllocationsDuringFrames(20, 160, 120), 0) << c.kernel << " kernel, remap path";
        nuvrel_deinit();
        // Without tables the frame passes through, also without allocating.
        EXPECT_EQ(AllocationsDuringFrames(5, 160, 120), 0) << c.kernel << " kernel, pass-through path";
    }
    nuvrel::SetActiveRemapKernel(nullptr);
}

}  // namespace
#endif
