// A host that reads the library's state after set-up: the eye's size and the tables through the
// header's declarations, as an executable linked against the shared library sees them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nuvrel.h>

#include <vector>

namespace {

constexpr int kEyeWidth = 64;
constexpr int kEyeHeight = 48;

TEST(HostReadsState, SeesTheEyeSizeAndTablesAfterSetUpAndNoneAfterTearDown) {
    ASSERT_EQ(width, 0);
    ASSERT_EQ(nuvrel_init_mapping(NUVREL_SAMPLE_RIG, 2 * kEyeWidth, kEyeHeight), 0);
    EXPECT_EQ(width, kEyeWidth);
    EXPECT_EQ(height, kEyeHeight);
    EXPECT_NE(lmap_yx, nullptr);
    EXPECT_NE(rmap_yy, nullptr);
    EXPECT_NE(img_l, nullptr);
    // The name resolves to the one variable the program reads, wherever its storage lives.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "width"), static_cast<void*>(&width));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "lmap_yx"), static_cast<void*>(&lmap_yx));

    std::vector<unsigned char> frame(2 * kEyeWidth * kEyeHeight * 3 / 2, 0x40);
    std::vector<unsigned char> left(kEyeWidth * kEyeHeight * 3 / 2), right(left.size());
    ASSERT_EQ(
        nuvrel_main(frame.data(), 2 * kEyeWidth, kEyeHeight, 2 * kEyeWidth, kEyeHeight, left.data(), right.data()), 0);
    EXPECT_EQ(gDst_L, left.data());
    EXPECT_EQ(gDst_R, right.data());

    EXPECT_EQ(nuvrel_deinit(), 0);
    EXPECT_EQ(lmap_yx, nullptr);
    EXPECT_EQ(rmap_yy, nullptr);
    EXPECT_EQ(img_l, nullptr);
}

#if !defined(__pie__) && !defined(__PIE__)
// Guards the point of the test: in an ordinary executable the variable's storage is the program's
// own copy, so the values above reached it through the exported symbol, not by sharing an address
// with the library's own definition.
void InThisProgram() {}

TEST(HostReadsState, ReadsItsOwnCopyOfTheVariables) {
    Dl_info storage{};
    ASSERT_NE(dladdr(&width, &storage), 0);
    Dl_info program{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&InThisProgram), &program), 0);
    EXPECT_EQ(storage.dli_fbase, program.dli_fbase) << "width lives in " << storage.dli_fname;
}
#endif

}  // namespace
