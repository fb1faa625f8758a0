// Set-up: geometry, calibration, staging images, the two log lines and both eyes' tables; the
// geometries it refuses, and how it fails without leaving half a state behind.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "support/log_capture.h"

namespace {

const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";

struct Pointers {
    int *lx, *ly, *rx, *ry;
    unsigned char *il, *ir;
    bool operator==(const Pointers& o) const {
        return lx == o.lx && ly == o.ly && rx == o.rx && ry == o.ry && il == o.il && ir == o.ir;
    }
    bool AllNull() const { return *this == Pointers{}; }
    bool NoneNull() const { return lx && ly && rx && ry && il && ir; }
};

Pointers Current() { return Pointers{lmap_yx, lmap_yy, rmap_yx, rmap_yy, img_l, img_r}; }

// Back to the state after load as far as the pointers go (tear-down clears them).
void Reset() {
    nuvrel_deinit();
    nuvrel::test::ClearLog();
}

// The tables nuvrel_fisheye builds on its own for one eye's records, for comparison.
std::vector<int> DirectTable(CameraModel model, CameraDistort distort, int w, int h, bool xTable) {
    int* mapX = nullptr;
    int* mapY = nullptr;
    nuvrel_fisheye(model, distort, w, h, &mapX, &mapY, 0, 0, 1.0);
    std::vector<int> table(xTable ? mapX : mapY, (xTable ? mapX : mapY) + w * h);
    delete[] mapX;
    delete[] mapY;
    return table;
}

TEST(SetUp, EightByFourFrameBuildsBothEyes) {
    Reset();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 8, 4), 0);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    ASSERT_TRUE(Current().NoneNull());
    for (const unsigned char* image : {img_l, img_r}) {
        EXPECT_TRUE(std::all_of(image, image + 24, [](unsigned char b) { return b == 0; }));
    }
    // Each eye's tables are its own records' tables, with offsets 0 (16 entries each).
    CameraModel lm, rm;
    CameraDistort ld, rd;
    ASSERT_EQ(nuvrel_read_param(kExample.c_str(), lm, ld, rm, rd, 4, 4), 0);
    EXPECT_EQ(std::vector<int>(lmap_yx, lmap_yx + 16), DirectTable(lm, ld, 4, 4, true));
    EXPECT_EQ(std::vector<int>(lmap_yy, lmap_yy + 16), DirectTable(lm, ld, 4, 4, false));
    EXPECT_EQ(std::vector<int>(rmap_yx, rmap_yx + 16), DirectTable(rm, rd, 4, 4, true));
    EXPECT_EQ(std::vector<int>(rmap_yy, rmap_yy + 16), DirectTable(rm, rd, 4, 4, false));
    // The two eyes differ, so the tables are not swapped or shared.
    EXPECT_NE(std::vector<int>(lmap_yx, lmap_yx + 16), std::vector<int>(rmap_yx, rmap_yx + 16));
    nuvrel_deinit();
}

TEST(SetUp, OddFrameWidthIsHalvedWithTruncation) {
    Reset();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 9, 4), 0);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    EXPECT_TRUE(Current().NoneNull());
    nuvrel_deinit();
}

TEST(SetUp, WritesExactlyTwoCameraLinesLeftFirst) {
    Reset();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 1280, 480), 0);
    const std::vector<nuvrel::test::LogLine> log = nuvrel::test::CapturedLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message,
              "left camera: size_x: 640, size_y: 480, fx: 250.000000, cx: 320.000000, cy: 240.000000\n");
    EXPECT_EQ(log[1].message,
              "right camera: size_x: 640, size_y: 480, fx: 252.000000, cx: 322.000000, cy: 238.000000\n");
    for (const auto& line : log) {
        EXPECT_EQ(line.priority, 4);
        EXPECT_EQ(line.tag, "QUIL");
    }
    nuvrel_deinit();
}

TEST(SetUp, MissingCalibrationChangesOnlyTheGeometry) {
    Reset();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 8, 4), 0);
    nuvrel_deinit();  // Released: pointers cleared, geometry 4 x 4
    nuvrel::test::ClearLog();
    const std::string missing = std::string(NUVREL_TEST_DATA_DIR) + "/no_such_calibration.txt";
    EXPECT_EQ(nuvrel_init_mapping(missing.c_str(), 640, 480), -1);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(Current().AllNull());
    EXPECT_TRUE(nuvrel::test::CapturedLog().empty());

    // With no tables a frame passes through: each eye gets its half.
    std::vector<unsigned char> frame(8 * 6), left(4 * 6, 0xEE), right(4 * 6, 0xEE);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(nuvrel_main(frame.data(), 8, 4, 8, 4, left.data(), right.data()), 0);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(right[0], 4);
    EXPECT_EQ(left[4], 8);
}

TEST(SetUp, RefusesGeometriesThePipelineCannotServe) {
    struct Case {
        int frameWidth, frameHeight;
    };
    const Case cases[] = {{2, 4},  {3, 4},    {10, 4},  {0, 4},     {-8, 4},       {8, 0},
                          {8, 1},  {8, 3},    {8, -4},  {4, 2 + 1}, {65536, 32768}, {32768, 32768}};
    // Nothing is allocated; from a set-up state the old tables are released (they are sized for the
    // old geometry, which no longer holds), so no pointer is left to the old set-up.
    for (const bool fromSetUp : {false, true}) {
        for (const Case& c : cases) {
            Reset();
            if (fromSetUp) ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 8, 4), 0);
            nuvrel::test::ClearLog();
            EXPECT_EQ(nuvrel_init_mapping(kExample.c_str(), c.frameWidth, c.frameHeight), -1)
                << c.frameWidth << " x " << c.frameHeight;
            EXPECT_EQ(width, c.frameWidth / 2);
            EXPECT_EQ(height, c.frameHeight);
            EXPECT_TRUE(Current().AllNull()) << c.frameWidth << " x " << c.frameHeight;
            EXPECT_TRUE(nuvrel::test::CapturedLog().empty());
        }
    }
    // The largest eye whose table byte count still fits: 16384 x 32766 x 4 < 2^31 (not set up here,
    // that would be 8 GB); one more row pair is refused.
    Reset();
    EXPECT_EQ(nuvrel_init_mapping(kExample.c_str(), 2 * 16384, 32768), -1);
    Reset();
}

// A set-up that fails while the library is set up must not leave the old tables behind under the
// new geometry: a frame of the new size would be remapped through them out of bounds. Such a
// set-up releases the old state first, so later frames of the new size pass through.
TEST(SetUp, FailedSetUpOverAnEarlierOneLeavesNothingOfIt) {
    struct Case {
        const char* what;
        std::string path;
        int frameWidth, frameHeight;
    };
    const Case cases[] = {
        {"refused geometry", kExample, 2 * 640, 481},
        {"missing calibration", std::string(NUVREL_TEST_DATA_DIR) + "/no-such-file.txt", 2 * 1280, 960},
    };
    for (const Case& c : cases) {
        Reset();
        ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 2 * 64, 32), 0);
        EXPECT_EQ(nuvrel_init_mapping(c.path.c_str(), c.frameWidth, c.frameHeight), -1) << c.what;
        EXPECT_TRUE(Current().AllNull()) << c.what;
        EXPECT_EQ(width, c.frameWidth / 2) << c.what;
        EXPECT_EQ(height, c.frameHeight) << c.what;
        const int eyeBytes = (c.frameWidth / 2) * (c.frameHeight - c.frameHeight % 2) * 3 / 2;
        std::vector<unsigned char> frame(static_cast<size_t>(c.frameWidth) * c.frameHeight * 2, 7);
        std::vector<unsigned char> left(eyeBytes), right(eyeBytes);
        EXPECT_EQ(nuvrel_main(frame.data(), c.frameWidth, c.frameHeight - c.frameHeight % 2, c.frameWidth,
                              c.frameHeight, left.data(), right.data()),
                  0)
            << c.what;
        EXPECT_EQ(left[0], 7) << c.what;
    }
    Reset();
}

#if defined(__GLIBC__)
size_t HeapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(SetUp, SecondSetUpReleasesTheFirst) {
    Reset();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 1280, 480), 0);
    const Pointers first = Current();
    const size_t afterFirst = HeapBytesInUse();
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 1280, 480), 0);
    EXPECT_TRUE(Current().NoneNull());
    // One set of 640 x 480 tables and images is 4 x 1.2 MB + 2 x 0.46 MB; without the release the
    // heap would hold two sets.
    const size_t oneTable = 640 * 480 * sizeof(int);
    EXPECT_LT(HeapBytesInUse(), afterFirst + oneTable) << "first set-up's tables still allocated";
    (void)first;
    nuvrel_deinit();
}
#endif

// Runs nuvrel_fisheye_pthread on its own thread, the way set-up does.
void RunBuilderThread(FisheyeJob& job, bool* joined, void** result) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, nuvrel_fisheye_pthread, &job), 0);
    *joined = pthread_join(thread, result) == 0;
}

TEST(BuilderThread, BuildsTheJobsTablesAndEndsWithANullResult) {
    FisheyeJob job{CameraModel{2.0, 2.0, 3.0, 2.0, 8, 6}, CameraDistort{0, 0, 0, 0, 0, {0, 0, 0.2}}, 8, 6,
                   nullptr, nullptr, 0, 0, 1.0};
    int* mapX = nullptr;
    int* mapY = nullptr;
    job.mapX = &mapX;
    job.mapY = &mapY;
    bool joined = false;
    void* result = &job;
    RunBuilderThread(job, &joined, &result);
    EXPECT_TRUE(joined);
    EXPECT_EQ(result, nullptr);
    ASSERT_NE(mapX, nullptr);
    ASSERT_NE(mapY, nullptr);
    EXPECT_EQ(std::vector<int>(mapX, mapX + 48), DirectTable(job.model, job.distort, 8, 6, true));
    EXPECT_EQ(std::vector<int>(mapY, mapY + 48), DirectTable(job.model, job.distort, 8, 6, false));
    delete[] mapX;
    delete[] mapY;
}

TEST(BuilderThread, AllocationFailureStaysOnTheThreadAndLeavesThePointersNull) {
    // A negative element count makes array-new throw on the builder thread; the thread must still
    // end normally (an escaping exception would terminate the process).
    FisheyeJob job{CameraModel{2.0, 2.0, 3.0, 2.0, 8, 6}, CameraDistort{}, 8, -2, nullptr, nullptr, 0, 0, 1.0};
    int* mapX = nullptr;
    int* mapY = nullptr;
    job.mapX = &mapX;
    job.mapY = &mapY;
    bool joined = false;
    void* result = &job;
    RunBuilderThread(job, &joined, &result);
    EXPECT_TRUE(joined);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(mapX, nullptr);
    EXPECT_EQ(mapY, nullptr);
}

// Failures that only a shortage of address space produces: each case runs in a fresh child process
// whose address space is capped a little above what it already uses.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
size_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t DefaultThreadStackSize() {
    pthread_attr_t attr;
    size_t size = 0;
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// In the child: caps the address space at `headroom` bytes above the current use, runs set-up and
// exits 0 when it failed cleanly (-1, all six pointers null, and no camera line when
// `expectLogLines` is false).
[[noreturn]] void SetUpUnderCap(size_t headroom, int frameWidth, int frameHeight, bool expectLogLines) {
    Reset();
    const struct rlimit cap = {AddressSpaceInUse() + headroom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        _exit(2);
    }
    const int result = nuvrel_init_mapping(kExample.c_str(), frameWidth, frameHeight);
    const size_t lines = nuvrel::test::CapturedLog().size();
    if (result != -1 || !Current().AllNull() || lines != (expectLogLines ? 2u : 0u)) {
        std::fprintf(stderr, "result %d, pointers %s, %zu log lines\n", result,
                     Current().AllNull() ? "null" : "not null", lines);
        _exit(1);
    }
    _exit(0);
}

// Whether a capped address space really refuses allocations here: an emulator running the test
// binary (qemu-user for a cross build) keeps the host's limits and ignores the guest's.
bool AddressSpaceCapsWork() {
    static const bool works = [] {
        const pid_t child = fork();
        if (child == 0) {
            const struct rlimit cap = {AddressSpaceInUse() + (16u << 20), RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(1);
            void* block = std::malloc(256u << 20);
            _exit(block == nullptr ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}

class SetUpFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AddressSpaceCapsWork()) GTEST_SKIP() << "address-space limits have no effect here";
        // Each case re-executes the binary, so its child starts from a fresh heap and the caps are
        // exact. (An emulated cross build, which cannot re-execute, was skipped above.)
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(SetUpFailure, StagingImagesCannotBeAllocated) {
    // 4096 x 4096 eyes need 24 MB per staging image: the left one fits, the right one does not.
    EXPECT_EXIT(SetUpUnderCap(36u << 20, 8192, 4096, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(SetUpFailure, TablesCannotBeAllocatedOnTheBuilderThreads) {
    // Staging 2 x 24 MB and two thread stacks fit; no 64 MB table does.
    const size_t headroom = (48u << 20) + 2 * DefaultThreadStackSize() + (36u << 20);
    EXPECT_EXIT(SetUpUnderCap(headroom, 8192, 4096, true), ::testing::ExitedWithCode(0), "");
}

TEST_F(SetUpFailure, FirstBuilderThreadCannotBeStarted) {
    EXPECT_EXIT(SetUpUnderCap(DefaultThreadStackSize() / 2, 8, 4, true), ::testing::ExitedWithCode(0), "");
}

TEST_F(SetUpFailure, SecondBuilderThreadCannotBeStarted) {
    EXPECT_EXIT(SetUpUnderCap(DefaultThreadStackSize() * 3 / 2, 8, 4, true), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
