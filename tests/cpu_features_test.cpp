// The one switch for instruction sets: which targets were compiled and run, the NUVREL_KERNEL=c
// override of both the remap kernel and the table builder, the line that says which path runs,
// and a whole set-up and frame giving the same bytes on either path.
//
// ctest runs this binary twice: as is, and with NUVREL_KERNEL=c. The second entry also sets
// NUVREL_TEST_EXPECT_PATH=reference, so the tests know which path the library must have taken
// without reading the override themselves.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mapping/fisheye_tables.h"
#include "nuvrel.h"
#include "platform/cpu_features.h"
#include "remap/remap_kernel.h"
#include "support/log_capture.h"

namespace {

const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
const std::string kForcedLine = "scalar reference kernel and table builder (NUVREL_KERNEL=c)\n";

bool ExpectReference() {
    const char* expected = std::getenv("NUVREL_TEST_EXPECT_PATH");
    return expected != nullptr && std::strcmp(expected, "reference") == 0;
}

int CountLines(const std::string& message) {
    int count = 0;
    for (const auto& line : nuvrel::test::CapturedLog()) count += line.message == message ? 1 : 0;
    return count;
}

// First in this file: nothing has asked for the path before it.
TEST(CodePath, ForcedPathIsLoggedOnceAndTheVectorPathNever) {
    EXPECT_EQ(CountLines(kForcedLine), 0);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(nuvrel::ReferenceForced(), ExpectReference());
        nuvrel::ActiveRemapKernel();
        nuvrel::ActiveTableBuilder();
        nuvrel::CodePathDescription();
    }
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), 64, 32), 0);
    nuvrel_deinit();
    EXPECT_EQ(CountLines(kForcedLine), ExpectReference() ? 1 : 0);
    // The override adds nothing to set-up's own lines.
    int cameraLines = 0;
    for (const auto& line : nuvrel::test::CapturedLog()) {
        EXPECT_EQ(line.priority, 4);
        EXPECT_EQ(line.tag, "QUIL");
        cameraLines += line.message.find(" camera: size_x: ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(cameraLines, 2);
    std::printf("path: %s\n", nuvrel::CodePathDescription().c_str());
}

TEST(CodePath, TargetsAndDescription) {
    const long long compiled = nuvrel::CompiledTargets();
    const long long runnable = nuvrel::RunnableTargets();
    EXPECT_EQ(runnable & ~compiled, 0) << "a target runs that was not compiled";
    EXPECT_NE(runnable & (HWY_SCALAR | HWY_EMU128), 0) << "the scalar target is among those compared";
    const long long dispatched = nuvrel::DispatchedTarget();
    EXPECT_NE(dispatched & runnable, 0);
    EXPECT_EQ(dispatched & (dispatched - 1), 0) << "one target";
    for (long long better = runnable & (dispatched - 1); better != 0; better &= better - 1) {
        ADD_FAILURE() << "dispatched " << hwy::TargetName(dispatched) << " though " << hwy::TargetName(better & -better)
                      << " runs";
    }
    const std::string description = nuvrel::CodePathDescription();
    if (ExpectReference()) {
        EXPECT_EQ(description + "\n", kForcedLine);
    } else {
        EXPECT_EQ(description, std::string("vector kernel and table builder: ") + hwy::TargetName(dispatched));
    }
}

TEST(CodePath, KernelAndBuilderFollowTheSwitch) {
    if (ExpectReference()) {
        EXPECT_EQ(nuvrel::ActiveRemapKernel(), nuvrel::remap_NV21_c);
        EXPECT_EQ(nuvrel::ActiveTableBuilder(), nuvrel::BuildFisheyeTables_c);
    } else {
        EXPECT_EQ(nuvrel::ActiveRemapKernel(), nuvrel::remap_NV21_hwy);
        EXPECT_EQ(nuvrel::ActiveTableBuilder(), nuvrel::BuildFisheyeTables_hwy);
    }
}

TEST(CodePath, SetUpAndFrameGiveTheSameBytesOnEitherPath) {
    // Set-up and a frame on the active path, then the same through the other path's builder and
    // kernel: tables and both eyes' outputs equal to the byte.
    constexpr int kFrameWidth = 320, kFrameHeight = 160;
    constexpr int kEyeWidth = kFrameWidth / 2;
    ASSERT_EQ(nuvrel_init_mapping(kExample.c_str(), kFrameWidth, kFrameHeight), 0);
    const std::size_t count = static_cast<std::size_t>(kEyeWidth) * kFrameHeight;

    const nuvrel::TableBuilder other =
        ExpectReference() ? nuvrel::BuildFisheyeTables_hwy : nuvrel::BuildFisheyeTables_c;
    CameraModel leftModel, rightModel;
    CameraDistort leftDistort, rightDistort;
    ASSERT_EQ(nuvrel_read_param(kExample.c_str(), leftModel, leftDistort, rightModel, rightDistort, kEyeWidth,
                                kFrameHeight),
              0);
    struct Eye {
        const CameraModel& model;
        const CameraDistort& distort;
        const int* x;
        const int* y;
    };
    for (const Eye& eye : {Eye{leftModel, leftDistort, lmap_yx, lmap_yy}, Eye{rightModel, rightDistort, rmap_yx, rmap_yy}}) {
        std::vector<int> x(count), y(count);
        other(nuvrel::FisheyeLensOf(eye.model, eye.distort), kEyeWidth, kFrameHeight, 0, 0, x.data(), y.data());
        EXPECT_TRUE(std::equal(x.begin(), x.end(), eye.x)) << "x table";
        EXPECT_TRUE(std::equal(y.begin(), y.end(), eye.y)) << "y table";
    }

    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 3 / 2);
    std::mt19937 random(11);
    for (auto& b : frame) b = static_cast<std::uint8_t>(random());
    const std::size_t eyeBytes = count * 3 / 2;
    std::vector<std::uint8_t> left(eyeBytes), right(eyeBytes), otherLeft(eyeBytes, 1), otherRight(eyeBytes, 1);
    ASSERT_EQ(nuvrel_main(frame.data(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight, left.data(),
                          right.data()),
              0);
    nuvrel::SetActiveRemapKernel(ExpectReference() ? nuvrel::remap_NV21_hwy : nuvrel::remap_NV21_c);
    ASSERT_EQ(nuvrel_main(frame.data(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight, otherLeft.data(),
                          otherRight.data()),
              0);
    nuvrel::SetActiveRemapKernel(nullptr);
    EXPECT_TRUE(left == otherLeft) << "left eye";
    EXPECT_TRUE(right == otherRight) << "right eye";
    nuvrel_deinit();
}

}  // namespace
