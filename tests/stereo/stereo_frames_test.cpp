// The stereo layer's plane functions: the size rule, the layouts, and packing and joining with the
// format conversion inside the copy, against a plain per-sample conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stereo/frame_convert.h"
#include "stereo/frame_view.h"
#include "stereo/stereo_geometry.h"

namespace nuvrel::stereo {
namespace {

TEST(StereoGeometryTest, AcceptsOnlyStereoSizesWithOneMessage) {
    struct Case {
        int width;
        int height;
        // A fragment rather than the whole message, so one message can be checked for several
        // parts: 2560 x 961 appears twice, once for the fault and once for the rule.
        const char* problem;  // part of the reason, "" when accepted
    };
    // The accepted sizes include the smallest, 4 x 2, whose eyes are 2 x 2 and so hold one chroma
    // pair each. 2562 is even but would give eyes 1281 pixels wide, hence the multiple of 4. 65536
    // x 65536 is 2^32 pixels, more than a 32-bit int can count.
    const Case cases[] = {
        {2560, 960, ""},
        {4, 2, ""},
        {1284, 962, ""},
        {2, 2, "too small"},
        {4, 1, "too small"},
        {2562, 960, "multiple of 4"},
        {2561, 960, "multiple of 4"},
        {2560, 961, "odd height"},
        {2560, 961, "height must be even"},
        {65536, 65536, "too large"},
    };
    for (const Case& c : cases) {
        const std::string problem = StereoSizeProblem(c.width, c.height);
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "") << c.width << "x" << c.height;
        } else {
            // The fragment may stand anywhere in the message, while the size has to open it: rfind
            // with position 0 can match at the very start and nowhere else.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // The message names the size it is about.
            EXPECT_EQ(problem.rfind(std::to_string(c.width) + "x" + std::to_string(c.height) + " ", 0), 0u) << problem;
        }
    }
}

TEST(StereoGeometryTest, ParsesLayoutNamesAndSizesTheirOutputs) {
    // Starts with a value other than the first expected one, so the check after the first parse
    // shows that the layout was really written.
    Layout layout = Layout::kSeparate;
    EXPECT_TRUE(ParseLayout("sbs", &layout));
    EXPECT_EQ(layout, Layout::kSideBySide);
    EXPECT_TRUE(ParseLayout("tb", &layout));
    EXPECT_EQ(layout, Layout::kTopBottom);
    EXPECT_TRUE(ParseLayout("separate", &layout));
    EXPECT_EQ(layout, Layout::kSeparate);
    // Layout names are matched by case, unlike the pixel format names, where both NV12 and nv21
    // are accepted.
    EXPECT_FALSE(ParseLayout("SBS", &layout));
    EXPECT_FALSE(ParseLayout("", &layout));
    // Ties LayoutName to ParseLayout: a printed name must parse back to the layout it came from.
    for (Layout each : {Layout::kSideBySide, Layout::kTopBottom, Layout::kSeparate}) {
        ASSERT_TRUE(ParseLayout(LayoutName(each), &layout));
        EXPECT_EQ(layout, each);
    }
    EXPECT_EQ(OutputSize(2560, 960, Layout::kSideBySide).width, 2560);
    EXPECT_EQ(OutputSize(2560, 960, Layout::kSideBySide).height, 960);
    // Stacking the eyes halves the width and doubles the height, so the pixel count stays that of
    // the input. For separate output the size is that of a single eye.
    EXPECT_EQ(OutputSize(2560, 960, Layout::kTopBottom).width, 1280);
    EXPECT_EQ(OutputSize(2560, 960, Layout::kTopBottom).height, 1920);
    EXPECT_EQ(OutputSize(2560, 960, Layout::kSeparate).width, 1280);
    EXPECT_EQ(OutputSize(2560, 960, Layout::kSeparate).height, 960);
}

TEST(FrameViewTest, ParsesPixelFormatNames) {
    PixelFormat format = PixelFormat::kNV21;
    EXPECT_TRUE(ParsePixelFormat("NV12", &format));
    EXPECT_EQ(format, PixelFormat::kNV12);
    // yuv420p and i420 are two names for the same planar format.
    EXPECT_TRUE(ParsePixelFormat("yuv420p", &format));
    EXPECT_EQ(format, PixelFormat::kI420);
    EXPECT_TRUE(ParsePixelFormat("i420", &format));
    EXPECT_TRUE(ParsePixelFormat("nv21", &format));
    EXPECT_EQ(format, PixelFormat::kNV21);
    // NV16 keeps chroma at full height, so it cannot pass for one of the formats here, which halve
    // it.
    EXPECT_FALSE(ParsePixelFormat("nv16", &format));
    EXPECT_FALSE(ParsePixelFormat("", &format));
}

// Two 4 x 2 eyes: luma bytes 'a'.. / 'A'.., one chroma row "vuvu" / "VUVU".
TEST(JoinEyesTest, JoinsNv21SideBySideRowByRowAndTopBottomAsOneTallImage) {
    const std::string left = "abcdefgh" "vuvu";
    const std::string right = "ABCDEFGH" "VUVU";
    const auto* l = reinterpret_cast<const std::uint8_t*>(left.data());
    const auto* r = reinterpret_cast<const std::uint8_t*>(right.data());
    // An eye takes 4 * 2 * 3 / 2 = 12 bytes, so 24 hold both eyes in either layout, as 8 x 2 or as
    // 4 x 4.
    std::vector<std::uint8_t> out(24);
    JoinEyes(l, r, 4, 2, Layout::kSideBySide, PackedFrame(out.data(), PixelFormat::kNV21, 8, 2));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdABCD" "efghEFGH" "vuvuVUVU");
    // Top-bottom output is one NV21 image, so both luma planes come first and both chroma planes
    // after them, not one complete eye after the other.
    JoinEyes(l, r, 4, 2, Layout::kTopBottom, PackedFrame(out.data(), PixelFormat::kNV21, 4, 4));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghABCDEFGH" "vuvuVUVU");
}

TEST(JoinEyesTest, WritesNv12AndI420Chroma) {
    // Four different letters per eye show both the order within a pair and the order of the pairs,
    // which a repeated "vuvu" could not.
    const std::string left = "abcdefgh" "VUWX";  // pairs (V, U) = (V, U), (W, X)
    const std::string right = "ABCDEFGH" "vuwx";
    const auto* l = reinterpret_cast<const std::uint8_t*>(left.data());
    const auto* r = reinterpret_cast<const std::uint8_t*>(right.data());
    std::vector<std::uint8_t> out(24);
    // NV12 stores U before V, so each pair is turned round: "VUWX" becomes "UVXW".
    JoinEyes(l, r, 4, 2, Layout::kSideBySide, PackedFrame(out.data(), PixelFormat::kNV12, 8, 2));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdABCD" "efghEFGH" "UVXWuvxw");
    // I420 splits the pairs into a U plane and a V plane. From "VUWX" and "vuwx" the U plane
    // collects U, X, u, x and the V plane V, W, v, w.
    JoinEyes(l, r, 4, 2, Layout::kSideBySide, PackedFrame(out.data(), PixelFormat::kI420, 8, 2));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdABCD" "efghEFGH" "UXux" "VWvw");
    // The bytes equal the side-by-side chroma although the shape differs: a plane here is two rows
    // of two samples, there it was one row of four.
    JoinEyes(l, r, 4, 2, Layout::kTopBottom, PackedFrame(out.data(), PixelFormat::kI420, 4, 4));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefghABCDEFGH" "UXux" "VWvw");
}

// A frame of any format held as the caller holds it: planes apart, each row padded, the bytes in
// the padding random so that reading them shows.
struct HeldFrame {
    PixelFormat format;
    int width;
    int height;
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<int> strides;

    // The generator is taken by reference, so successive frames draw on one sequence and differ
    // from each other.
    HeldFrame(PixelFormat f, int w, int h, int padding, std::mt19937& random) : format(f), width(w), height(h) {
        for (int p = 0; p < PlaneCount(f); ++p) {
            // Luma and interleaved chroma rows take one byte per pixel of width; an I420 chroma
            // row takes half. At width 24 that is 24 and 12 bytes, before the padding is added.
            const int rowBytes = p == 0 || f != PixelFormat::kI420 ? w : w / 2;
            const int rows = p == 0 ? h : h / 2;
            strides.push_back(rowBytes + padding);
            // The last row is padded like the others, so a write past its end still falls inside
            // the vector, where a comparison can find it.
            planes.emplace_back(static_cast<std::size_t>(strides.back()) * rows);
            for (std::uint8_t& byte : planes.back()) {
                byte = static_cast<std::uint8_t>(random());
            }
        }
    }
    // The view points into planes, so it is valid while this frame lives and its vectors are not
    // resized.
    FrameView View() {
        FrameView view;
        view.format = format;
        for (int p = 0; p < PlaneCount(format); ++p) {
            view.plane[p] = planes[p].data();
            view.stride[p] = strides[p];
        }
        return view;
    }
    // The samples of pixel (x, y) by a plain reading of the format.
    std::uint8_t Y(int x, int y) const { return planes[0][static_cast<std::size_t>(y) * strides[0] + x]; }
    std::uint8_t U(int x, int y) const { return Chroma(x, y, true); }
    std::uint8_t V(int x, int y) const { return Chroma(x, y, false); }
    // Four pixels share one chroma sample, hence the halved coordinates. Pixel (5, 3) reads chroma
    // row 1; in NV21 its V is byte 4 and its U byte 5, in NV12 the other way round, and in I420
    // both are at index 2 of their own planes.
    std::uint8_t Chroma(int x, int y, bool u) const {
        const std::size_t row = static_cast<std::size_t>(y / 2);
        switch (format) {
            case PixelFormat::kNV21:
                return planes[1][row * strides[1] + (x / 2) * 2 + (u ? 1 : 0)];
            case PixelFormat::kNV12:
                return planes[1][row * strides[1] + (x / 2) * 2 + (u ? 0 : 1)];
            case PixelFormat::kI420:
                return planes[u ? 1 : 2][row * strides[u ? 1 : 2] + x / 2];
        }
        return 0;
    }
};

// The same samples by a plain reading of a gapless NV21 image.
struct Nv21Reader {
    // Borrowed from the caller, who keeps the buffer alive and makes it at least width * height *
    // 3 / 2 bytes long.
    const std::uint8_t* bytes;
    int width;
    int height;
    std::uint8_t Y(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t V(int x, int y) const { return ChromaRow(y)[(x / 2) * 2]; }
    std::uint8_t U(int x, int y) const { return ChromaRow(y)[(x / 2) * 2 + 1]; }
    // Chroma follows the luma directly, with rows as wide as the luma rows. For a 24 x 10 image,
    // pixel row 5 uses the chroma row at byte 240 + 2 * 24 = 288.
    const std::uint8_t* ChromaRow(int y) const {
        return bytes + static_cast<std::size_t>(width) * height + static_cast<std::size_t>(y / 2) * width;
    }
};

const PixelFormat kFormats[] = {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420};

TEST(PackFrameTest, EveryFormatPacksToTheSameNv21Samples) {
    std::mt19937 random(7);
    for (PixelFormat format : kFormats) {
        // No padding, an odd stride, and a gap wider than the row itself; at 3 the I420 chroma
        // stride is 12 + 3 = 15.
        for (int padding : {0, 3, 64}) {
            HeldFrame frame(format, 24, 10, padding, random);
            std::vector<std::uint8_t> packed(PackedFrameBytes(24, 10));
            PackFrame(frame.View(), 24, 10, packed.data());
            const Nv21Reader nv21{packed.data(), 24, 10};
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 24; ++x) {
                    ASSERT_EQ(nv21.Y(x, y), frame.Y(x, y)) << PixelFormatName(format) << " at " << x << "," << y;
                    ASSERT_EQ(nv21.U(x, y), frame.U(x, y)) << PixelFormatName(format) << " at " << x << "," << y;
                    ASSERT_EQ(nv21.V(x, y), frame.V(x, y)) << PixelFormatName(format) << " at " << x << "," << y;
                }
            }
        }
    }
}

// Random eyes joined into padded frames of every format and both layouts, then packed back per eye:
// what comes back is what went in, and no padding byte was written.
TEST(JoinEyesTest, EveryFormatAndLayoutRoundTripsThroughPacking) {
    std::mt19937 random(11);
    // At 10 x 6 an eye has 5 chroma pairs per row and 3 chroma rows, so code that assumes even
    // chroma sizes would show up.
    const int eyeWidth = 10;
    const int eyeHeight = 6;
    std::vector<std::uint8_t> eyes[2];
    for (auto& eye : eyes) {
        eye.resize(PackedFrameBytes(eyeWidth, eyeHeight));
        for (std::uint8_t& byte : eye) {
            byte = static_cast<std::uint8_t>(random());
        }
    }
    for (PixelFormat format : kFormats) {
        for (Layout layout : {Layout::kSideBySide, Layout::kTopBottom}) {
            // 20 x 6 side by side, 10 x 12 top-bottom.
            const FrameSize size = OutputSize(2 * eyeWidth, eyeHeight, layout);
            HeldFrame out(format, size.width, size.height, 5, random);
            // The planes are vectors, so this is a deep copy; taken before the join, it keeps the
            // random padding bytes for the comparison at the end.
            const HeldFrame before = out;
            JoinEyes(eyes[0].data(), eyes[1].data(), eyeWidth, eyeHeight, layout, out.View());
            for (int eye = 0; eye < 2; ++eye) {
                const Nv21Reader source{eyes[eye].data(), eyeWidth, eyeHeight};
                // The second eye starts at column 10 or at row 6. Both are even, so its chroma
                // samples line up with those of the whole frame.
                const int x0 = layout == Layout::kSideBySide ? eye * eyeWidth : 0;
                const int y0 = layout == Layout::kTopBottom ? eye * eyeHeight : 0;
                for (int y = 0; y < eyeHeight; ++y) {
                    for (int x = 0; x < eyeWidth; ++x) {
                        const std::string where = std::string(PixelFormatName(format)) + " " + LayoutName(layout) +
                                                  " eye " + std::to_string(eye) + " at " + std::to_string(x) + "," +
                                                  std::to_string(y);
                        ASSERT_EQ(out.Y(x0 + x, y0 + y), source.Y(x, y)) << where;
                        ASSERT_EQ(out.U(x0 + x, y0 + y), source.U(x, y)) << where;
                        ASSERT_EQ(out.V(x0 + x, y0 + y), source.V(x, y)) << where;
                    }
                }
            }
            // Padding untouched.
            for (int p = 0; p < PlaneCount(format); ++p) {
                const int rowBytes = p == 0 || format != PixelFormat::kI420 ? size.width : size.width / 2;
                for (std::size_t i = 0; i < out.planes[p].size(); ++i) {
                    // i % stride is the column within the padded row, and columns from rowBytes on
                    // are padding. For side-by-side I420 chroma, rowBytes is 10 and the stride 15,
                    // so bytes 10 to 14 of a row are compared.
                    if (static_cast<int>(i % out.strides[p]) >= rowBytes) {
                        ASSERT_EQ(out.planes[p][i], before.planes[p][i]) << "padding written in plane " << p;
                    }
                }
            }
        }
    }
}

TEST(FrameViewTest, ReadsInPlaceOnlyNv21AtOneStrideBelowItsLuma) {
    std::vector<std::uint8_t> buffer(64 * 20);
    LibraryFrame frame;
    // Packed, and padded with a gap before the chroma.
    EXPECT_TRUE(ReadableInPlace(PackedFrame(buffer.data(), PixelFormat::kNV21, 16, 8), 16, 8, &frame));
    EXPECT_EQ(frame.rowStride, 16);
    EXPECT_EQ(frame.chromaRow, 8);
    // The last two arguments are the stride and the row at which the chroma starts: 8 luma rows,
    // two spare rows, chroma from row 10.
    EXPECT_TRUE(ReadableInPlace(PackedFrame(buffer.data(), PixelFormat::kNV21, 16, 8, 32, 10), 16, 8, &frame));
    EXPECT_EQ(frame.rowStride, 32);
    EXPECT_EQ(frame.chromaRow, 10);

    FrameView view = PackedFrame(buffer.data(), PixelFormat::kNV21, 16, 8, 32, 10);
    // The library frame has a single rowStride for both planes, so differing strides cannot be
    // expressed.
    view.stride[1] = 48;  // strides differ
    EXPECT_FALSE(ReadableInPlace(view, 16, 8, &frame));
    view = PackedFrame(buffer.data(), PixelFormat::kNV21, 16, 8, 32, 10);
    view.plane[1] = buffer.data() + 32 * 10 + 1;  // not a whole row after the luma
    EXPECT_FALSE(ReadableInPlace(view, 16, 8, &frame));
    // Row 4 is a whole number of rows down, but the luma takes up rows 0 to 7.
    view.plane[1] = buffer.data() + 32 * 4;  // inside the luma
    EXPECT_FALSE(ReadableInPlace(view, 16, 8, &frame));
    // NV12 has its pairs in the other order and I420 splits them over two planes, so neither can
    // be read as NV21 where it lies.
    EXPECT_FALSE(ReadableInPlace(PackedFrame(buffer.data(), PixelFormat::kNV12, 16, 8), 16, 8, &frame));
    EXPECT_FALSE(ReadableInPlace(PackedFrame(buffer.data(), PixelFormat::kI420, 16, 8), 16, 8, &frame));
}

TEST(FrameViewTest, NamesAMissingPlaneAndAShortStride) {
    std::vector<std::uint8_t> buffer(64 * 20);
    EXPECT_EQ(FrameViewProblem(PackedFrame(buffer.data(), PixelFormat::kI420, 16, 8), 16, 8), "");
    FrameView view = PackedFrame(buffer.data(), PixelFormat::kI420, 16, 8);
    view.plane[2] = nullptr;
    EXPECT_NE(FrameViewProblem(view, 16, 8).find("V plane is missing"), std::string::npos);
    view = PackedFrame(buffer.data(), PixelFormat::kNV12, 16, 8);
    // Sixteen pixels need 16 bytes in an interleaved chroma row: 8 pairs of two.
    view.stride[1] = 15;
    EXPECT_NE(FrameViewProblem(view, 16, 8).find("chroma plane's stride of 15"), std::string::npos);
    // The size of the stride counts, not its sign: 16 bytes still hold a row when the rows run
    // upwards in memory.
    view.stride[1] = -16;  // a view read bottom up
    EXPECT_EQ(FrameViewProblem(view, 16, 8), "");
}

}  // namespace
}  // namespace nuvrel::stereo
