// Long runs of the whole lifecycle: nothing may accumulate and nothing may drift.
//
//   - 200 cycles of set-up, 10 frames and tear-down on a small rig (64 x 32 eyes): every cycle
//     gives the same bytes as the first, and tear-down leaves every pointer null;
//   - 50 set-ups in a row without tear-down: each replaces the previous tables and staging
//     images (the previous ones are released, not leaked), and the frames stay the same.
// Leaks show in the ASan build (LeakSanitizer at exit) and in the valgrind run of ShortCycle
// (scripts/valgrind); in a release build the heap in use is compared directly.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "support/log_capture.h"

namespace {

const std::string kCalibration = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
constexpr int kEyeWidth = 64;
constexpr int kEyeHeight = 32;
constexpr int kFrameWidth = 2 * kEyeWidth;
constexpr std::size_t kEyeBytes = static_cast<std::size_t>(kEyeWidth) * kEyeHeight * 3 / 2;

// Frame f of a sequence: every byte differs from frame to frame.
std::vector<std::uint8_t> Frame(int f) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth) * kEyeHeight * 3 / 2);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + f * 29 + (i >> 8));
    return frame;
}

// Both eyes of `frames` frames, concatenated.
std::vector<std::uint8_t> RunFrames(int frames) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> left(kEyeBytes), right(kEyeBytes);
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint8_t> frame = Frame(f);
        EXPECT_EQ(nuvrel_main(frame.data(), kFrameWidth, kEyeHeight, kFrameWidth, kEyeHeight, left.data(),
                              right.data()),
                  0);
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
    }
    return out;
}

bool AllPointersNull() {
    return !lmap_yx && !lmap_yy && !rmap_yx && !rmap_yy && !img_l && !img_r;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Heap bytes in use (release build only; sanitizers keep their own heap).
std::size_t HeapInUse() { return mallinfo2().uordblks; }

class Soak : public ::testing::Test {
protected:
    void TearDown() override {
        nuvrel_deinit();
        nuvrel::test::ClearLog();
    }

    // `cycles` times: set-up, `frames` frames, tear-down; every cycle must equal the first.
    static void Cycles(int cycles, int frames) {
        std::vector<std::uint8_t> first;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            ASSERT_EQ(nuvrel_init_mapping(kCalibration.c_str(), kFrameWidth, kEyeHeight), 0) << "cycle " << cycle;
            const std::vector<std::uint8_t> out = RunFrames(frames);
            if (cycle == 0) {
                first = out;
            } else {
                ASSERT_EQ(out, first) << "cycle " << cycle << " differs from the first";
            }
            ASSERT_EQ(nuvrel_deinit(), 0);
            ASSERT_TRUE(AllPointersNull()) << "cycle " << cycle;
            nuvrel::test::ClearLog();
        }
    }
};

TEST_F(Soak, ShortCycle) {
    Cycles(3, 2);
    // Set-up over set-up, then one tear-down.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(nuvrel_init_mapping(kCalibration.c_str(), kFrameWidth, kEyeHeight), 0);
    EXPECT_EQ(RunFrames(2).size(), 4 * kEyeBytes);
    nuvrel_deinit();
    EXPECT_TRUE(AllPointersNull());
}

TEST_F(Soak, TwoHundredCyclesOfSetUpFramesAndTearDown) {
    const std::size_t before = HeapInUse();
    Cycles(200, 10);
    if (!Sanitized()) {
        // Everything set-up took is back; a few bytes of slack for the C library's own caches.
        EXPECT_LE(HeapInUse(), before + 4096) << "heap grew over 200 cycles";
    }
}

TEST_F(Soak, RepeatedSetUpWithoutTearDownReleasesThePreviousTables) {
    ASSERT_EQ(nuvrel_init_mapping(kCalibration.c_str(), kFrameWidth, kEyeHeight), 0);
    const std::vector<std::uint8_t> expected = RunFrames(3);
    const std::size_t afterOne = HeapInUse();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(nuvrel_init_mapping(kCalibration.c_str(), kFrameWidth, kEyeHeight), 0) << "set-up " << i;
        ASSERT_TRUE(lmap_yx && lmap_yy && rmap_yx && rmap_yy && img_l && img_r);
        ASSERT_EQ(RunFrames(3), expected) << "set-up " << i;
        nuvrel::test::ClearLog();
    }
    if (!Sanitized()) {
        // One set-up holds about 38 KB (four 8 KB tables, two 3 KB images); 50 leaked ones would
        // hold 1.9 MB.
        EXPECT_LE(HeapInUse(), afterOne + 4096) << "the previous set-ups were not released";
    }
    nuvrel_deinit();
    EXPECT_TRUE(AllPointersNull());
}

// A set-up of another geometry over a running one: the old tables go, the new ones serve.
TEST_F(Soak, SetUpOverSetUpWithAnotherGeometry) {
    for (int i = 0; i < 20; ++i) {
        const int frameWidth = i % 2 == 0 ? kFrameWidth : kFrameWidth / 2;
        const int frameHeight = i % 2 == 0 ? kEyeHeight : kEyeHeight / 2;
        ASSERT_EQ(nuvrel_init_mapping(kCalibration.c_str(), frameWidth, frameHeight), 0);
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(frameWidth) * frameHeight * 3 / 2, 99);
        std::vector<std::uint8_t> left(frame.size() / 2), right(frame.size() / 2);
        ASSERT_EQ(nuvrel_main(frame.data(), frameWidth, frameHeight, frameWidth, frameHeight, left.data(),
                              right.data()),
                  0);
        // The geometry of the previous set-up is refused now.
        const int otherWidth = i % 2 == 0 ? kFrameWidth / 2 : kFrameWidth;
        ASSERT_EQ(nuvrel_main(frame.data(), otherWidth, frameHeight, otherWidth, frameHeight, left.data(),
                              right.data()),
                  -1);
        nuvrel::test::ClearLog();
    }
}

}  // namespace
