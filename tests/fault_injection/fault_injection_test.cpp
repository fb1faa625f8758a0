// Set-up and frames when an allocation or a thread start fails.
//
// Decided behaviour:
//   - set-up whose allocation (staging image, table, or anything the calibration reading takes)
//     fails returns -1 and leaves nothing behind: all six table and image pointers null and every
//     block it took released; a later set-up works as if nothing had happened;
//   - set-up whose table-builder thread cannot be started does the same;
//   - a frame whose band worker cannot be started runs that band on the calling thread, so the
//     frame is complete, identical to one with all four workers, and returns 0.
//
// The failures come from wrappers of calloc, malloc, operator new / new[] and pthread_create
// (see CMakeLists.txt). The wrappers also keep the blocks that calloc and new[] hand out while a
// set-up runs (the staging images and the tables), so that each case can check that every one of
// them has been released, in every build; the ASan build's LeakSanitizer checks everything else
// at exit. This binary logs through the library's stand-in log, not the capturing test log, so
// that no allocation of the test's own sits on the library's path.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "nuvrel.h"

// ---- The wrappers --------------------------------------------------------------------------

extern "C" {
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_malloc(std::size_t size);
void __real_free(void* pointer);
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);
void __real__ZdaPv(void* pointer);
void __real__ZdaPvm(void* pointer, std::size_t size);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);
}

namespace {

// What the wrappers do while a case is armed. Counters and plans are atomic: the table builders
// allocate on two threads at once.
std::atomic<bool> g_armed{false};
std::atomic<long> g_allocations{0};       // allocation calls since arming
std::atomic<long> g_failAllocation{0};    // the 1-based allocation call that fails; 0 for none
std::atomic<bool> g_allocationFailed{false};
std::atomic<int> g_threadStarts{0};       // pthread_create calls since arming
std::atomic<unsigned> g_failThreads{0};   // bit i: the i-th pthread_create call (from 0) fails
std::atomic<int> g_threadsRefused{0};

// Blocks from calloc and new[] while armed, until released. A fixed array: the bookkeeping of an
// allocator wrapper must not allocate.
constexpr int kTrackedSlots = 256;
std::mutex g_trackedMutex;
void* g_tracked[kTrackedSlots];
int g_trackedOverflow = 0;

void Track(void* pointer) {
    if (pointer == nullptr || !g_armed.load()) return;
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    for (void*& slot : g_tracked) {
        if (slot == nullptr) {
            slot = pointer;
            return;
        }
    }
    ++g_trackedOverflow;
}

void Untrack(void* pointer) {
    if (pointer == nullptr) return;
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    for (void*& slot : g_tracked) {
        if (slot == pointer) slot = nullptr;
    }
}

int LiveTracked() {
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    int live = g_trackedOverflow;
    for (void* slot : g_tracked) live += slot != nullptr ? 1 : 0;
    return live;
}

// True when this allocation call is the one the case makes fail.
bool AllocationFails() {
    if (!g_armed.load()) return false;
    const long call = g_allocations.fetch_add(1) + 1;
    if (call == g_failAllocation.load()) {
        g_allocationFailed.store(true);
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (AllocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* pointer = __real_calloc(count, size);
    Track(pointer);
    return pointer;
}

void* __wrap_malloc(std::size_t size) {
    if (AllocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

void __wrap_free(void* pointer) {
    Untrack(pointer);
    __real_free(pointer);
}

void* __wrap__Znwm(std::size_t size) {
    if (AllocationFails()) throw std::bad_alloc();
    return __real__Znwm(size);
}

void* __wrap__Znam(std::size_t size) {
    if (AllocationFails()) throw std::bad_alloc();
    void* pointer = __real__Znam(size);
    Track(pointer);
    return pointer;
}

void __wrap__ZdaPv(void* pointer) {
    Untrack(pointer);
    __real__ZdaPv(pointer);
}

void __wrap__ZdaPvm(void* pointer, std::size_t size) {
    Untrack(pointer);
    __real__ZdaPvm(pointer, size);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                          void* argument) {
    if (g_armed.load()) {
        const int call = g_threadStarts.fetch_add(1);
        if (call < 32 && (g_failThreads.load() >> call & 1u) != 0) {
            g_threadsRefused.fetch_add(1);
            return EAGAIN;
        }
    }
    return __real_pthread_create(thread, attributes, start, argument);
}

}  // extern "C"

namespace {

// ---- The cases -----------------------------------------------------------------------------

const std::string kCalibration = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
constexpr int kEyeWidth = 64;
constexpr int kEyeHeight = 32;
constexpr int kFrameWidth = 2 * kEyeWidth;
constexpr std::size_t kEyeBytes = static_cast<std::size_t>(kEyeWidth) * kEyeHeight * 3 / 2;

struct Faults {
    long failAllocation = 0;  // 1-based allocation call to fail, 0 for none
    unsigned failThreads = 0; // bit i: thread start i fails
};

// Runs `call` with the faults armed; afterwards the counters say what happened.
template <typename Call>
auto Armed(const Faults& faults, Call call) {
    g_allocations.store(0);
    g_failAllocation.store(faults.failAllocation);
    g_allocationFailed.store(false);
    g_threadStarts.store(0);
    g_failThreads.store(faults.failThreads);
    g_threadsRefused.store(0);
    g_armed.store(true);
    auto result = call();
    g_armed.store(false);
    return result;
}

int SetUp(const Faults& faults) {
    return Armed(faults, [] { return nuvrel_init_mapping(kCalibration.c_str(), kFrameWidth, kEyeHeight); });
}

bool AllPointersNull() {
    return lmap_yx == nullptr && lmap_yy == nullptr && rmap_yx == nullptr && rmap_yy == nullptr &&
           img_l == nullptr && img_r == nullptr;
}

// A side-by-side frame with its chroma rows right after its luma rows, bytes varying everywhere.
std::vector<std::uint8_t> Frame() {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth) * kEyeHeight * 3 / 2);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
    return frame;
}

struct Output {
    int result;
    std::vector<std::uint8_t> left, right;
    std::vector<std::uint8_t> stagedLeft, stagedRight;  // the staging images after the frame
};

// One frame; the staging images are overwritten first, so that what they hold afterwards is this
// frame's split and not an earlier one's.
Output RunFrame(const Faults& faults) {
    std::vector<std::uint8_t> frame = Frame();
    Output out{0, std::vector<std::uint8_t>(kEyeBytes, 0xEE), std::vector<std::uint8_t>(kEyeBytes, 0xEE), {}, {}};
    if (img_l != nullptr && img_r != nullptr) {
        std::fill(img_l, img_l + kEyeBytes, 0x5A);
        std::fill(img_r, img_r + kEyeBytes, 0x5A);
    }
    out.result = Armed(faults, [&] {
        return nuvrel_main(frame.data(), kFrameWidth, kEyeHeight, kFrameWidth, kEyeHeight, out.left.data(),
                           out.right.data());
    });
    if (img_l != nullptr && img_r != nullptr) {
        out.stagedLeft.assign(img_l, img_l + kEyeBytes);
        out.stagedRight.assign(img_r, img_r + kEyeBytes);
    }
    return out;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AllPointersNull()); }
    void TearDown() override {
        nuvrel_deinit();
        EXPECT_EQ(LiveTracked(), 0) << "blocks of set-up never released";
    }

    // Allocation calls and thread starts of one clean set-up from the current state.
    static long CleanSetUpAllocations() {
        EXPECT_EQ(::SetUp(Faults{}), 0);
        const long allocations = g_allocations.load();
        EXPECT_EQ(g_threadStarts.load(), 2);
        nuvrel_deinit();
        return allocations;
    }
};

TEST_F(FaultInjection, TheWrappersSeeEverySetUpAllocationAndThread) {
    ASSERT_EQ(::SetUp(Faults{}), 0);
    // Two staging images and four tables at the least; the reading of the calibration may add more.
    EXPECT_GE(g_allocations.load(), 6);
    EXPECT_EQ(g_threadStarts.load(), 2);
    EXPECT_EQ(LiveTracked(), 6);
    nuvrel_deinit();
    EXPECT_EQ(LiveTracked(), 0);
}

TEST_F(FaultInjection, EachSetUpAllocationFailingInTurnLeavesNothingBehind) {
    const long allocations = CleanSetUpAllocations();
    ASSERT_GE(allocations, 6);
    for (long k = 1; k <= allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails");
        EXPECT_EQ(::SetUp(Faults{k, 0}), -1);
        EXPECT_TRUE(g_allocationFailed.load());
        EXPECT_TRUE(AllPointersNull());
        EXPECT_EQ(LiveTracked(), 0);
        // The state is clean: a frame passes through, and the next set-up works.
        const Output passed = RunFrame(Faults{});
        EXPECT_EQ(passed.result, 0);
        EXPECT_EQ(g_threadStarts.load(), 0);
        ASSERT_EQ(::SetUp(Faults{}), 0);
        nuvrel_deinit();
    }
}

TEST_F(FaultInjection, FailedSetUpOverAnEarlierOneReleasesBoth) {
    const long allocations = CleanSetUpAllocations();
    for (long k = 1; k <= allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of the second set-up fails");
        ASSERT_EQ(::SetUp(Faults{}), 0);
        const int result = ::SetUp(Faults{k, 0});
        // The calibration is read before the earlier set-up is released: a failure there keeps it.
        if (result == -1 && !AllPointersNull()) {
            EXPECT_TRUE(lmap_yx && lmap_yy && rmap_yx && rmap_yy && img_l && img_r);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(AllPointersNull());
        }
        nuvrel_deinit();
        EXPECT_EQ(LiveTracked(), 0);
    }
}

TEST_F(FaultInjection, TableBuilderThreadThatCannotStartFailsSetUpCleanly) {
    for (const unsigned failThreads : {1u, 2u, 3u}) {
        SCOPED_TRACE("thread start mask " + std::to_string(failThreads));
        EXPECT_EQ(::SetUp(Faults{0, failThreads}), -1);
        EXPECT_GE(g_threadsRefused.load(), 1);
        EXPECT_TRUE(AllPointersNull());
        EXPECT_EQ(LiveTracked(), 0);
        ASSERT_EQ(::SetUp(Faults{}), 0);
        nuvrel_deinit();
    }
}

TEST_F(FaultInjection, BandWorkerThatCannotStartRunsOnTheCallingThread) {
    ASSERT_EQ(::SetUp(Faults{}), 0);
    const Output expected = RunFrame(Faults{});
    ASSERT_EQ(expected.result, 0);
    ASSERT_EQ(g_threadStarts.load(), 4);
    // Every subset of the four workers refused, from one to all of them.
    for (unsigned failThreads = 1; failThreads < 16; ++failThreads) {
        SCOPED_TRACE("band workers refused: mask " + std::to_string(failThreads));
        const Output out = RunFrame(Faults{0, failThreads});
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(g_threadsRefused.load(), __builtin_popcount(failThreads));
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
        // The split of a refused worker's band is done on the calling thread too.
        EXPECT_EQ(out.stagedLeft, expected.stagedLeft);
        EXPECT_EQ(out.stagedRight, expected.stagedRight);
    }
    // A frame allocates nothing, so an allocation failure armed over a frame changes nothing.
    const Output unaffected = RunFrame(Faults{1, 0});
    EXPECT_FALSE(g_allocationFailed.load());
    EXPECT_EQ(unaffected.left, expected.left);
}

}  // namespace
