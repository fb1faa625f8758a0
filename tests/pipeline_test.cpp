// The per-frame entry: the frame split, the band rule, both paths, and the frames it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "nuvrel.h"
#include "remap/bands.h"
#include "remap/remap_kernel.h"
#include "support/guarded_buffer.h"

namespace {

using nuvrel::test::GuardedBuffer;

// The expected values follow one rule: a quarter of the height, rounded up and then up to an even
// number, is the size of a full band, and the last non-empty band takes what is left. Height 1004
// gives 251, so 252; three bands reach row 756 and the fourth gets 248. Where the rows run out
// early the remaining bands are empty, yet their first row still advances by the full size.
TEST(Bands, SplitForTheListedHeights) {
    struct Case {
        int height;
        nuvrel::Band bands[4];
    };
    const Case cases[] = {
        {720, {{0, 180}, {180, 180}, {360, 180}, {540, 180}}},
        {6, {{0, 2}, {2, 2}, {4, 2}, {6, 0}}},
        {14, {{0, 4}, {4, 4}, {8, 4}, {12, 2}}},
        {10, {{0, 4}, {4, 4}, {8, 2}, {12, 0}}},  // 10 / 4 rounds up to 3, then up to even
        {1004, {{0, 252}, {252, 252}, {504, 252}, {756, 248}}},
        {2, {{0, 2}, {2, 0}, {4, 0}, {6, 0}}},
    };
    for (const Case& c : cases) {
        for (int band = 0; band < 4; ++band) {
            const nuvrel::Band b = nuvrel::BandOf(c.height, band);
            EXPECT_EQ(b.firstRow, c.bands[band].firstRow) << "height " << c.height << " band " << band;
            EXPECT_EQ(b.rows, c.bands[band].rows) << "height " << c.height << " band " << band;
        }
    }
}

// Walks the bands in order and keeps the next uncovered row, so a gap or an overlap shows up as a
// wrong first row, and a short total as a wrong final value.
TEST(Bands, EveryEvenHeightIsCoveredByEvenDisjointBands) {
    for (int h = 2; h <= 2048; h += 2) {
        int next = 0;
        for (int band = 0; band < 4; ++band) {
            const nuvrel::Band b = nuvrel::BandOf(h, band);
            // An empty band must be skipped before the first-row check, because its first row may
            // lie past the image: height 10 puts band 3 at row 12 while the covered rows end at
            // 10.
            if (b.rows == 0) continue;
            ASSERT_EQ(b.firstRow, next) << h;
            // One NV21 chroma row serves two luma rows, so a band with an odd number of rows would
            // split a chroma row between two bands.
            ASSERT_EQ(b.rows % 2, 0) << h;
            next += b.rows;
        }
        ASSERT_EQ(next, h);
    }
}

// A side-by-side NV21 frame with its own stride and chroma row, filled with random bytes.
struct Frame {
    // rowStride is in bytes and chromaRowOffset counts rows from the start of the frame, so the
    // chroma plane starts at byte chromaRowOffset * rowStride.
    int frameWidth, frameHeight, rowStride, chromaRowOffset;
    std::vector<std::uint8_t> bytes;
    // Padding at the end of a row and rows between luma and chroma are filled with random bytes
    // too, so a split that reads from them yields a visibly wrong image.
    Frame(int w, int h, int stride, int chromaRow, unsigned seed)
        : frameWidth(w), frameHeight(h), rowStride(stride), chromaRowOffset(chromaRow),
          bytes(static_cast<std::size_t>(stride) * (chromaRow + h / 2)) {
        std::mt19937 random(seed);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    }
    // The NV21 image of one eye (0 left, 1 right), as the split must produce it.
    std::vector<std::uint8_t> Eye(int eye) const {
        // An odd frame width loses its last column: width 21 gives two halves of 10, and byte 20
        // of each row belongs to neither eye.
        const int half = frameWidth / 2;
        std::vector<std::uint8_t> image;
        for (int i = 0; i < frameHeight * 3 / 2; ++i) {
            // The first frameHeight rows are luma; the rest jump to the chroma plane. With height
            // 6 and chroma offset 10, output row 6 comes from frame row 10.
            const int row = i < frameHeight ? i : chromaRowOffset + (i - frameHeight);
            // The same byte offset suits both planes, since a chroma row holds one V/U byte pair
            // per two pixels and so is as many bytes wide as a luma row.
            const std::uint8_t* start = bytes.data() + static_cast<std::size_t>(row) * rowStride + eye * half;
            image.insert(image.end(), start, start + half);
        }
        return image;
    }
};

// Library state for one eye geometry: random tables (including clamped and negative entries) and
// staging images, installed the way set-up leaves them.
class PipelineTest : public ::testing::Test {
protected:
    // Some tests have already called nuvrel_deinit themselves, so it runs here a second time and
    // must accept state that is already released.
    void TearDown() override {
        nuvrel_deinit();
        width = height = 0;
    }

    // Overwrites the global pointers without releasing what they held, so a test that installs
    // tables more than once calls nuvrel_deinit in between.
    void InstallTables(int eyeWidth, int eyeHeight, unsigned seed) {
        width = eyeWidth;
        height = eyeHeight;
        const std::size_t count = static_cast<std::size_t>(eyeWidth) * eyeHeight;
        std::mt19937 random(seed);
        // Entries are in 1/1024 pixel. For an eye 34 wide, x runs from -2048 to 36864, two pixels
        // beyond the image on either side, so the clamping of both bounds is exercised.
        std::uniform_int_distribution<int> x(-2048, (eyeWidth + 2) * 1024), y(-2048, (eyeHeight + 2) * 1024);
        for (int** table : {&lmap_yx, &lmap_yy, &rmap_yx, &rmap_yy}) {
            *table = new int[count];
            const bool isX = table == &lmap_yx || table == &rmap_yx;
            for (std::size_t i = 0; i < count; ++i) (*table)[i] = isX ? x(random) : y(random);
        }
        // The zero fill matters: later tests take an all-zero staging image as proof that a frame
        // was not copied into it.
        img_l = static_cast<unsigned char*>(std::calloc(count * 3 / 2, 1));
        img_r = static_cast<unsigned char*>(std::calloc(count * 3 / 2, 1));
    }

    // The reference result: one kernel call over the whole eye image.
    static std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& eye, const int* xTable,
                                              const int* yTable) {
        // Reads the global width and height, so it has to run while the tables are installed,
        // before TearDown resets them.
        const std::size_t luma = static_cast<std::size_t>(width) * height;
        std::vector<std::uint8_t> out(luma * 3 / 2);
        nuvrel::remap_NV21_c(eye.data(), eye.data() + luma, out.data(), out.data() + luma, xTable, yTable, width,
                             height, width, height);
        return out;
    }
};

TEST_F(PipelineTest, BandsTogetherEqualOneWholeImageRemap) {
    // The heights cover the band shapes: 6 leaves the fourth band empty, 10 also shortens the
    // third, 14 and 22 shorten the last (6, 6, 6, 4 for 22), and 16 and 120 split evenly.
    for (const int eyeHeight : {6, 10, 14, 16, 22, 120}) {
        const int eyeWidth = 34;
        InstallTables(eyeWidth, eyeHeight, eyeHeight);
        // Six padding bytes per row and three spare rows before the chroma make the stride and the
        // chroma offset differ from the tight layout.
        const Frame frame(2 * eyeWidth, eyeHeight, 2 * eyeWidth + 6, eyeHeight + 3, 7u + eyeHeight);
        const std::size_t size = static_cast<std::size_t>(eyeWidth) * eyeHeight * 3 / 2;
        GuardedBuffer left(size, 0xEE), right(size, 0xEE);
        ASSERT_EQ(nuvrel_main(const_cast<std::uint8_t*>(frame.bytes.data()), frame.frameWidth, frame.frameHeight,
                              frame.rowStride, frame.chromaRowOffset, left.data(), right.data()),
                  0);
        const auto expectedLeft = Expected(frame.Eye(0), lmap_yx, lmap_yy);
        const auto expectedRight = Expected(frame.Eye(1), rmap_yx, rmap_yy);
        EXPECT_EQ(std::vector<std::uint8_t>(left.data(), left.data() + size), expectedLeft) << eyeHeight;
        EXPECT_EQ(std::vector<std::uint8_t>(right.data(), right.data() + size), expectedRight) << eyeHeight;
        EXPECT_TRUE(left.GuardsIntact() && right.GuardsIntact());
        // The staging images hold the frame's halves; the per-frame variables name this frame.
        EXPECT_EQ(0, std::memcmp(img_l, frame.Eye(0).data(), size));
        EXPECT_EQ(0, std::memcmp(img_r, frame.Eye(1).data(), size));
        EXPECT_EQ(gSrc_L, img_l);
        EXPECT_EQ(gSrc_R, img_r);
        EXPECT_EQ(gDst_L, left.data());
        EXPECT_EQ(gDst_R, right.data());
        EXPECT_EQ(gMapxx_L, lmap_yx);
        EXPECT_EQ(gMapyy_R, rmap_yy);
        // Each slot must hold its own number after a remapped frame; the pass-through test relies
        // on this by planting 42 and expecting it to survive.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(thread_index[k], k);
        nuvrel_deinit();
    }
}

TEST_F(PipelineTest, SwappingTheHalvesSwapsTheEyes) {
    const int eyeWidth = 16, eyeHeight = 8;
    InstallTables(eyeWidth, eyeHeight, 3);
    // Both eyes need identical tables here, or swapping the input halves would not give exactly
    // swapped outputs.
    std::memcpy(rmap_yx, lmap_yx, sizeof(int) * eyeWidth * eyeHeight);
    std::memcpy(rmap_yy, lmap_yy, sizeof(int) * eyeWidth * eyeHeight);
    Frame frame(2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight, 11);
    Frame swapped = frame;
    // The size divided by the stride gives 12 rows, 8 luma and 4 chroma, so both planes are
    // swapped.
    for (std::size_t row = 0; row < swapped.bytes.size() / swapped.rowStride; ++row) {
        std::uint8_t* start = swapped.bytes.data() + row * swapped.rowStride;
        std::swap_ranges(start, start + eyeWidth, start + eyeWidth);
    }
    const std::size_t size = eyeWidth * eyeHeight * 3 / 2;
    std::vector<std::uint8_t> left(size), right(size), swappedLeft(size), swappedRight(size);
    ASSERT_EQ(nuvrel_main(frame.bytes.data(), 2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight, left.data(),
                          right.data()),
              0);
    ASSERT_EQ(nuvrel_main(swapped.bytes.data(), 2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight, swappedLeft.data(),
                          swappedRight.data()),
              0);
    EXPECT_EQ(left, swappedRight);
    EXPECT_EQ(right, swappedLeft);
    // Guards against a vacuous pass: if both eyes came out the same, the two comparisons above
    // would hold without any swap.
    EXPECT_NE(left, right);
}

TEST_F(PipelineTest, WithoutTablesTheHalvesPassThroughAndNoStateChanges) {
    const int eyeWidth = 10, eyeHeight = 6;
    // Any one missing table selects the pass-through path.
    for (int missing = 0; missing < 5; ++missing) {
        // Rounds 0 to 3 install everything and remove one table; round 4 installs nothing, so all
        // four tables are missing after the previous round's nuvrel_deinit.
        if (missing < 4) {
            InstallTables(eyeWidth, eyeHeight, 5);
            int** tables[] = {&lmap_yx, &lmap_yy, &rmap_yx, &rmap_yy};
            delete[] * tables[missing];
            *tables[missing] = nullptr;
        }
        // The address 0x10 is a marker that is compared and not dereferenced; a write to these
        // variables by the pass-through path would replace it.
        gSrc_L = gSrc_R = gDst_L = gDst_R = reinterpret_cast<unsigned char*>(0x10);
        thread_index[0] = thread_index[3] = 42;
        unsigned char* stagedLeft = img_l;
        // The odd width of 21, the stride of 29 and the chroma at row 10 check that the
        // pass-through copy honours the frame layout as well.
        const Frame frame(2 * eyeWidth + 1, eyeHeight, 2 * eyeWidth + 9, eyeHeight + 4, 17u + missing);
        const std::size_t size = eyeWidth * eyeHeight * 3 / 2;
        GuardedBuffer left(size), right(size);
        EXPECT_EQ(nuvrel_main(const_cast<std::uint8_t*>(frame.bytes.data()), frame.frameWidth, frame.frameHeight,
                              frame.rowStride, frame.chromaRowOffset, left.data(), right.data()),
                  0);
        EXPECT_EQ(std::vector<std::uint8_t>(left.data(), left.data() + size), frame.Eye(0));
        EXPECT_EQ(std::vector<std::uint8_t>(right.data(), right.data() + size), frame.Eye(1));
        EXPECT_EQ(gSrc_L, reinterpret_cast<unsigned char*>(0x10));
        EXPECT_EQ(gDst_R, reinterpret_cast<unsigned char*>(0x10));
        EXPECT_EQ(thread_index[0], 42);
        EXPECT_EQ(thread_index[3], 42);
        EXPECT_EQ(img_l, stagedLeft);
        if (img_l != nullptr) {
            EXPECT_TRUE(std::all_of(img_l, img_l + size, [](unsigned char b) { return b == 0; }));
        }
        // Clears the marker addresses before nuvrel_deinit, so no made-up pointer remains in the
        // library state.
        gSrc_L = gSrc_R = gDst_L = gDst_R = nullptr;
        nuvrel_deinit();
    }
}

TEST_F(PipelineTest, AFrameAfterTearDownPassesThrough) {
    InstallTables(8, 4, 9);
    nuvrel_deinit();
    const Frame frame(16, 4, 16, 4, 23);
    std::vector<std::uint8_t> left(48), right(48);
    EXPECT_EQ(nuvrel_main(const_cast<std::uint8_t*>(frame.bytes.data()), 16, 4, 16, 4, left.data(), right.data()),
              0);
    EXPECT_EQ(left, frame.Eye(0));
    EXPECT_EQ(right, frame.Eye(1));
}

TEST_F(PipelineTest, RefusesFramesThatWouldReadOrWriteOutOfBounds) {
    const int eyeWidth = 8, eyeHeight = 4;
    // 192 bytes hold the largest layout listed below, 16 bytes by 6 + 3 rows = 144.
    std::vector<std::uint8_t> frame(2 * eyeWidth * 12, 1);
    struct Case {
        const char* what;
        // The geometry cases need tables, because without them a frame has no set-up size to be
        // measured against and passes through at its own size.
        bool withTables;
        bool nullFrame, nullLeft, nullRight;
        int frameWidth, frameHeight, rowStride, chromaRowOffset;
    };
    const Case cases[] = {
        {"null frame", false, true, false, false, 16, 4, 16, 4},
        {"null left destination", false, false, true, false, 16, 4, 16, 4},
        {"null right destination", true, false, false, true, 16, 4, 16, 4},
        {"zero width", false, false, false, false, 0, 4, 16, 4},
        {"negative height", false, false, false, false, 16, -4, 16, 4},
        {"stride below the two halves", false, false, false, false, 16, 4, 15, 4},
        {"chroma rows inside the luma rows", true, false, false, false, 16, 4, 16, 3},
        {"wider than set-up's geometry", true, false, false, false, 20, 4, 20, 4},
        {"narrower than set-up's geometry", true, false, false, false, 12, 4, 16, 4},
        {"taller than set-up's geometry", true, false, false, false, 16, 6, 16, 6},
    };
    for (const Case& c : cases) {
        if (c.withTables) InstallTables(eyeWidth, eyeHeight, 1);
        // Sized for one 8 x 4 eye, 48 bytes. The fill 0x5A differs from the frame's bytes of 1, so
        // even a partial copy before the refusal is caught.
        GuardedBuffer left(eyeWidth * eyeHeight * 3 / 2, 0x5A), right(eyeWidth * eyeHeight * 3 / 2, 0x5A);
        EXPECT_EQ(nuvrel_main(c.nullFrame ? nullptr : frame.data(), c.frameWidth, c.frameHeight, c.rowStride,
                              c.chromaRowOffset, c.nullLeft ? nullptr : left.data(),
                              c.nullRight ? nullptr : right.data()),
                  -1)
            << c.what;
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], 0x5A) << c.what;
            ASSERT_EQ(right[i], 0x5A) << c.what;
        }
        // Refusal has to come before the split: a frame copied into staging would leave ones here
        // instead of zeros.
        if (img_l != nullptr) {
            EXPECT_TRUE(std::all_of(img_l, img_l + left.size(), [](unsigned char b) { return b == 0; })) << c.what;
        }
        nuvrel_deinit();
    }
}

TEST_F(PipelineTest, ForcedReferenceAndActiveKernelAgreeThroughTheFramePath) {
    const int eyeWidth = 96, eyeHeight = 48;
    InstallTables(eyeWidth, eyeHeight, 31);
    const Frame frame(2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight, 37);
    const std::size_t size = eyeWidth * eyeHeight * 3 / 2;
    std::vector<std::uint8_t> left(size), right(size), refLeft(size), refRight(size);
    nuvrel_main(const_cast<std::uint8_t*>(frame.bytes.data()), 2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight,
                left.data(), right.data());
    // The first frame ran with whichever kernel was active; this one repeats it with the reference
    // kernel on the same tables and input, so a difference in the output can come from the kernel
    // alone.
    nuvrel::SetActiveRemapKernel(nuvrel::remap_NV21_c);
    nuvrel_main(const_cast<std::uint8_t*>(frame.bytes.data()), 2 * eyeWidth, eyeHeight, 2 * eyeWidth, eyeHeight,
                refLeft.data(), refRight.data());
    // The kernel choice is global and TearDown does not reset it, so the override is dropped here
    // to keep later tests from running on the forced kernel.
    nuvrel::SetActiveRemapKernel(nullptr);
    EXPECT_EQ(left, refLeft);
    EXPECT_EQ(right, refRight);
}

}  // namespace
