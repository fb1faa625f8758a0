// A host with variables of its own named like the library's state: file-local `width` and
// `height`. It includes the header without the state declarations (which would collide with them)
// and must keep its values through set-up, frames and tear-down, while the library keeps its own.
#define NUVREL_NO_STATE_DECLARATIONS
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nuvrel.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kEyeWidth = 64;
constexpr int kEyeHeight = 48;
constexpr int kEyeBytes = kEyeWidth * kEyeHeight * 3 / 2;

}  // namespace

// The host's own, named like the library's exported variables.
static int width = 1920;
static int height = 1080;

namespace {

// The library's value of an exported int, by name.
int LibraryInt(const char* name) {
    const void* symbol = dlsym(RTLD_DEFAULT, name);
    return symbol != nullptr ? *static_cast<const int*>(symbol) : -1;
}

TEST(HostOwnNames, KeepItsValuesThroughSetUpFramesAndTearDown) {
    ASSERT_EQ(nuvrel_init_mapping(NUVREL_SAMPLE_RIG, 2 * kEyeWidth, kEyeHeight), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(LibraryInt("width"), kEyeWidth);
    EXPECT_EQ(LibraryInt("height"), kEyeHeight);

    // A flat frame stays flat through the bilinear weights; a textured one is resampled, not copied.
    std::vector<unsigned char> frame(2 * kEyeBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = i < frame.size() * 2 / 3 ? 0x5a : (i % 2 ? 0x70 : 0x80);
    std::vector<unsigned char> left(kEyeBytes), right(kEyeBytes);
    ASSERT_EQ(
        nuvrel_main(frame.data(), 2 * kEyeWidth, kEyeHeight, 2 * kEyeWidth, kEyeHeight, left.data(), right.data()), 0);
    for (int i = 0; i < kEyeBytes; ++i) {
        const unsigned char expected = i < kEyeWidth * kEyeHeight ? 0x5a : (i % 2 ? 0x70 : 0x80);
        ASSERT_EQ(left[i], expected) << "left byte " << i;
        ASSERT_EQ(right[i], expected) << "right byte " << i;
    }
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 7 + i / 128 * 3);
    ASSERT_EQ(
        nuvrel_main(frame.data(), 2 * kEyeWidth, kEyeHeight, 2 * kEyeWidth, kEyeHeight, left.data(), right.data()), 0);
    std::vector<unsigned char> leftHalf(kEyeBytes);
    for (int row = 0; row < kEyeHeight * 3 / 2; ++row) {
        std::memcpy(&leftHalf[row * kEyeWidth], &frame[row * 2 * kEyeWidth], kEyeWidth);
    }
    EXPECT_NE(left, leftHalf);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    EXPECT_EQ(nuvrel_deinit(), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

}  // namespace
