// The stereo dewarper over the shared library: its frames equal the library's own frame call
// joined by hand, in every format; exchanged eyes and a turned view are made at set-up and cost a
// frame nothing; set-up failures say what failed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "nuvrel.h"
#include "stereo/frame_convert.h"
#include "stereo/stereo_dewarper.h"

namespace nuvrel::stereo {
namespace {

// Holds StereoDewarper to reference output made another way. LibraryEyes runs the library's global
// set-up, frame call and tear-down, and Joined packs those two eyes into the wanted layout and
// format, so frames can be compared byte for byte. Turned views are checked on the lookup tables
// instead, with Direction and Nearest as a small model of the output grid. The library keeps its
// tables in globals, so every nuvrel_init_mapping here is paired with a nuvrel_deinit before the
// next one. The later tests cover set-up failures, calibration warnings and the change of plans
// while another thread runs frames.
const std::string kRig = std::string(NUVREL_SAMPLE_DATA_DIR) + "/sample-rig.txt";
const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";

// A frame holds both eyes side by side, so 256x128 means two eyes of 128x128. The half width must
// stay even, because chroma pairs are cut at the same column as luma.
constexpr int kFrameWidth = 256;
constexpr int kFrameHeight = 128;

// The generator's sequence is fixed by the standard, so one seed gives the same frame on every run
// and a failure can be repeated.
std::vector<std::uint8_t> RandomFrame(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> frame(PackedFrameBytes(width, height));
    for (std::uint8_t& byte : frame) {
        // The cast keeps the low 8 bits of each 32-bit draw, so luma and chroma bytes take values
        // over the whole 0 to 255 range.
        byte = static_cast<std::uint8_t>(random());
    }
    return frame;
}

// The library's own road: set-up, one frame into two eye images, tear-down.
void LibraryEyes(const std::string& calibration, std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>* left,
                 std::vector<std::uint8_t>* right) {
    // One eye is 128x128 with 4:2:0 chroma: 16384 luma bytes and 8192 chroma bytes, 24576 in all.
    const std::size_t eyeBytes = PackedFrameBytes(kFrameWidth / 2, kFrameHeight);
    left->assign(eyeBytes, 0);
    right->assign(eyeBytes, 0);
    // ASSERT_EQ needs a function that returns void, so the eyes are handed back through pointers.
    // On failure it leaves only this helper; the test that called it carries on, with eyes that
    // are all zero.
    ASSERT_EQ(nuvrel_init_mapping(calibration.c_str(), kFrameWidth, kFrameHeight), 0);
    nuvrel_main(frame.data(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight, left->data(), right->data());
    // Tear-down clears the global tables, which lets the next calibration be set up and lets a
    // later test expect lmap_yx to be null.
    nuvrel_deinit();
}

// The format applies to the packed result alone; left and right are taken as the library wrote
// them.
std::vector<std::uint8_t> Joined(const std::vector<std::uint8_t>& left, const std::vector<std::uint8_t>& right,
                                 Layout layout, PixelFormat format) {
    const FrameSize size = OutputSize(kFrameWidth, kFrameHeight, layout);
    std::vector<std::uint8_t> out(PackedFrameBytes(size.width, size.height));
    JoinEyes(left.data(), right.data(), kFrameWidth / 2, kFrameHeight, layout,
             PackedFrame(out.data(), format, size.width, size.height));
    return out;
}

// The buffer is sized from the test frame, so the dewarper must have been set up for kFrameWidth x
// kFrameHeight and without an eye size of its own.
std::vector<std::uint8_t> Dewarped(StereoDewarper& dewarper, const FrameView& in, Layout layout, PixelFormat format) {
    const FrameSize size = OutputSize(kFrameWidth, kFrameHeight, layout);
    std::vector<std::uint8_t> out(PackedFrameBytes(size.width, size.height));
    dewarper.Dewarp(in, layout, PackedFrame(out.data(), format, size.width, size.height));
    return out;
}

// The same frame in another format, converted by the layer's packing's inverse (joining is
// tested against a plain conversion on its own).
std::vector<std::uint8_t> Converted(const std::vector<std::uint8_t>& nv21, PixelFormat format) {
    std::vector<std::uint8_t> out(nv21.size());
    const int eyeWidth = kFrameWidth / 2;
    // A frame is two eyes side by side; cut it into eyes and join them in the other format.
    std::vector<std::uint8_t> eyes[2];
    for (int eye = 0; eye < 2; ++eye) {
        eyes[eye].resize(PackedFrameBytes(eyeWidth, kFrameHeight));
        // The 192 rows are 128 of luma followed by 64 of interleaved chroma, both 256 bytes wide,
        // so one loop cuts both planes. For row 130 and eye 1 the source starts at 130 * 256 + 128
        // = 33408 and the eye's row at 130 * 128 = 16640.
        for (int row = 0; row < kFrameHeight * 3 / 2; ++row) {
            std::copy_n(nv21.begin() + row * kFrameWidth + eye * eyeWidth, eyeWidth,
                        eyes[eye].begin() + row * eyeWidth);
        }
    }
    // Side by side puts each half back where it came from, so the picture is unchanged and only
    // the order of the chroma bytes differs.
    JoinEyes(eyes[0].data(), eyes[1].data(), eyeWidth, kFrameHeight, Layout::kSideBySide,
             PackedFrame(out.data(), format, kFrameWidth, kFrameHeight));
    return out;
}

TEST(StereoDewarperTest, FramesEqualTheLibrarysOwnInEveryFormatAndLayout) {
    std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 3);
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    // The reference is made once from the NV21 frame. Input in another format carries the same
    // samples, so all 18 combinations of input, output and layout must lead back to these two
    // eyes.
    LibraryEyes(kRig, frame, &left, &right);

    StereoDewarper dewarper;
    SetUpError error;
    ASSERT_TRUE(dewarper.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error)) << error.message;
    for (PixelFormat inFormat : {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420}) {
        std::vector<std::uint8_t> input = Converted(frame, inFormat);
        const FrameView in = PackedFrame(input.data(), inFormat, kFrameWidth, kFrameHeight);
        for (PixelFormat outFormat : {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420}) {
            for (Layout layout : {Layout::kSideBySide, Layout::kTopBottom}) {
                EXPECT_EQ(Dewarped(dewarper, in, layout, outFormat), Joined(left, right, layout, outFormat))
                    << PixelFormatName(inFormat) << " in, " << PixelFormatName(outFormat) << " " << LayoutName(layout)
                    << " out";
            }
        }
    }
}

// Exchanged halves dewarped with the option equal the frame as it was dewarped without it.
TEST(StereoDewarperTest, SwappedHalvesWithSwapEyesEqualTheUnswappedFrame) {
    const std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 5);
    std::vector<std::uint8_t> swapped(frame.size());
    const int half = kFrameWidth / 2;
    // The halves are exchanged in chroma rows as well as luma rows; half is 128, an even number,
    // so no chroma pair is split.
    for (int row = 0; row < kFrameHeight * 3 / 2; ++row) {
        std::copy_n(frame.begin() + row * kFrameWidth, half, swapped.begin() + row * kFrameWidth + half);
        std::copy_n(frame.begin() + row * kFrameWidth + half, half, swapped.begin() + row * kFrameWidth);
    }
    // Both treatments of pixels outside the lens are run, since the mask that says which pixels
    // are outside has to follow the exchanged eyes too.
    for (Outside outside : {Outside::kEdge, Outside::kBlack}) {
        DewarpOptions options;
        options.outside = outside;
        StereoDewarper plain;
        SetUpError error;
        std::vector<std::uint8_t> expected[2];
        ASSERT_TRUE(plain.SetUp(kExample, kFrameWidth, kFrameHeight, options, &error)) << error.message;
        for (Layout layout : {Layout::kSideBySide, Layout::kTopBottom}) {
            // The comparison serves as the index: false gives 0 for side by side, true gives 1 for
            // top-bottom. The second loop reads the results back the same way.
            expected[layout == Layout::kTopBottom] = Dewarped(
                plain, PackedFrame(frame.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight), layout,
                PixelFormat::kNV21);
        }
        // The focal lengths are copied out while the plain dewarper is still set up, because they
        // are needed after its tear-down.
        const double leftFocal = plain.LeftEyeCamera().model.fx;
        const double rightFocal = plain.RightEyeCamera().model.fx;
        // The two eyes must differ here. With equal focal lengths the record checks at the end
        // would pass even if left and right were mixed up.
        ASSERT_NE(leftFocal, rightFocal);
        plain.TearDown();

        options.swapEyes = true;
        StereoDewarper exchanged;
        ASSERT_TRUE(exchanged.SetUp(kExample, kFrameWidth, kFrameHeight, options, &error)) << error.message;
        for (Layout layout : {Layout::kSideBySide, Layout::kTopBottom}) {
            EXPECT_EQ(Dewarped(exchanged, PackedFrame(swapped.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight),
                               layout, PixelFormat::kNV21),
                      expected[layout == Layout::kTopBottom])
                << LayoutName(layout) << " " << OutsideName(outside);
        }
        // The records follow the eyes, not the halves.
        EXPECT_EQ(exchanged.LeftEyeCamera().model.fx, leftFocal);
        EXPECT_EQ(exchanged.RightEyeCamera().model.fx, rightFocal);
    }
}

TEST(StereoDewarperTest, AZeroRotationIsTheLibrarysOwnTables) {
    StereoDewarper dewarper;
    SetUpError error;
    DewarpOptions options;
    // Minus zero compares equal to zero but has another bit pattern. The test requires it to count
    // as no turn at all.
    options.rotation = ViewRotation{0.0, -0.0, 0.0};
    ASSERT_TRUE(dewarper.SetUp(kRig, kFrameWidth, kFrameHeight, options, &error)) << error.message;
    const std::size_t entries = static_cast<std::size_t>(kFrameWidth / 2) * kFrameHeight;
    const int* const tables = dewarper.CurrentPlan()->XTable(nuvrel::engine::kLeftEye);
    // The table is copied before tear-down because the pointer leads into the plan and does not
    // keep it alive.
    const std::vector<int> turned(tables, tables + entries);
    dewarper.TearDown();
    ASSERT_EQ(nuvrel_init_mapping(kRig.c_str(), kFrameWidth, kFrameHeight), 0);
    // Entries are compared as exact integers, with no tolerance, so a table that went through a
    // rotation and came back slightly rounded would fail.
    EXPECT_EQ(turned, std::vector<int>(lmap_yx, lmap_yx + entries));
    nuvrel_deinit();
}

// The output grid as the table builder lays it out, and the pixel nearest to a direction.
constexpr double kPi = 3.14159265358979323846;
struct GridPixel {
    int row;
    int column;
};
// Row 0 is latitude -90 degrees and the last row +90, so y grows downwards. Column 0 is longitude
// 180 degrees, which is x = -1 at the left; the last column is 0 degrees, x = +1 at the right; the
// middle looks along +z. Both edges lie on the grid, hence the division by size minus one.
Eigen::Vector3d Direction(int row, int column, int width, int height) {
    const double latitude = row * kPi / (height - 1) - kPi / 2;
    const double longitude = kPi - column * kPi / (width - 1);
    return {std::cos(latitude) * std::cos(longitude), std::sin(latitude), std::cos(latitude) * std::sin(longitude)};
}
// The inverse of Direction, for a unit vector. A direction behind the viewer (z below zero) has a
// negative longitude and yields a column past the right edge, so callers must check the result
// before using it as an index.
GridPixel Nearest(const Eigen::Vector3d& d, int width, int height) {
    const double latitude = std::asin(d.y());
    const double longitude = std::atan2(d.z(), d.x());
    return {static_cast<int>(std::lround((latitude + kPi / 2) * (height - 1) / kPi)),
            static_cast<int>(std::lround((kPi - longitude) * (width - 1) / kPi))};
}

// A point seen in the calibrated view at direction p appears in the turned view at V^T p (V =
// R_y(yaw) R_x(pitch) R_z(roll)): the turned tables there sample where the plain tables sample p.
TEST(StereoDewarperTest, ARotatedViewShowsEachPointWhereTheTurnPutsIt) {
    // 362 pixels make 361 steps over 180 degrees, close to half a degree per pixel. Rounding to
    // the nearest pixel therefore costs little compared with the turns being tested.
    const int eyeWidth = 362;
    const int eyeHeight = 362;
    ASSERT_EQ(nuvrel_init_mapping(kRig.c_str(), 2 * eyeWidth, eyeHeight), 0);
    const std::size_t entries = static_cast<std::size_t>(eyeWidth) * eyeHeight;
    const std::vector<int> plainX(lmap_yx, lmap_yx + entries);
    const std::vector<int> plainY(lmap_yy, lmap_yy + entries);
    nuvrel_deinit();

    struct Case {
        ViewRotation rotation;
        GridPixel straightAhead;  // where the point straight ahead appears (for the single turns)
    };
    // The true middle is 180.5 and integer division gives 180, which is one reason the checks
    // below allow a difference of one pixel.
    const int centre = (eyeWidth - 1) / 2;
    // 20 / 180 * 361 is 40.1, so 40 columns; a yaw of 20 degrees should bring the point ahead to
    // column 180 - 40 = 140. In the same way 10 degrees comes to 20 rows.
    const int degree20 = static_cast<int>(std::lround(20.0 / 180.0 * (eyeWidth - 1)));
    const int degree10 = static_cast<int>(std::lround(10.0 / 180.0 * (eyeHeight - 1)));
    const Case cases[] = {
        {{20, 0, 0}, {centre, centre - degree20}},   // yaw right: ahead moves left
        {{0, 10, 0}, {centre + degree10, centre}},   // pitch up: ahead moves down
        {{0, 0, 10}, {centre, centre}},              // roll: ahead stays
        {{-35, 12, -7}, {-1, -1}},
    };
    for (const Case& c : cases) {
        StereoDewarper dewarper;
        SetUpError error;
        DewarpOptions options;
        options.rotation = c.rotation;
        ASSERT_TRUE(dewarper.SetUp(kRig, 2 * eyeWidth, eyeHeight, options, &error)) << error.message;
        const int* const turnedX = dewarper.CurrentPlan()->XTable(nuvrel::engine::kLeftEye);
        const int* const turnedY = dewarper.CurrentPlan()->YTable(nuvrel::engine::kLeftEye);
        const Eigen::Matrix3d turn = ViewRotationMatrix(c.rotation);
        // A row of -1 marks the combined turn, which has no simple expected position and is
        // checked through the tables alone.
        if (c.straightAhead.row >= 0) {
            // The transpose of a rotation is its inverse, so this takes a direction of the
            // calibrated view into the turned view.
            const GridPixel ahead = Nearest(turn.transpose() * Eigen::Vector3d(0, 0, 1), eyeWidth, eyeHeight);
            EXPECT_NEAR(ahead.row, c.straightAhead.row, 1);
            EXPECT_NEAR(ahead.column, c.straightAhead.column, 1);
        }
        double worst = 0.0;
        // Samples start 60 pixels, about 30 degrees, in from each edge, away from the poles where
        // neighbouring columns crowd together. The step of 17 gives 15 x 15 = 225 points for each
        // turn.
        for (int row = 60; row < eyeHeight - 60; row += 17) {
            for (int column = 60; column < eyeWidth - 60; column += 17) {
                const GridPixel seen = Nearest(turn.transpose() * Direction(row, column, eyeWidth, eyeHeight),
                                               eyeWidth, eyeHeight);
                // Points turned out of view, or to within two pixels of its border, are skipped.
                // This has to come before the index is computed: a column past the right edge
                // would otherwise address another row or run off the table.
                if (seen.row < 2 || seen.column < 2 || seen.row >= eyeHeight - 2 || seen.column >= eyeWidth - 2) {
                    continue;
                }
                const std::size_t plain = static_cast<std::size_t>(row) * eyeWidth + column;
                const std::size_t turned = static_cast<std::size_t>(seen.row) * eyeWidth + seen.column;
                // Table entries count in 1024ths of a source pixel, so a difference of 512 is half
                // a pixel.
                const double dx = (turnedX[turned] - plainX[plain]) / 1024.0;
                const double dy = (turnedY[turned] - plainY[plain]) / 1024.0;
                worst = std::max(worst, std::hypot(dx, dy));
            }
        }
        // Rounding a direction to the nearest output pixel moves its source point by under a pixel
        // at this lens's scale (about one source pixel per output pixel).
        EXPECT_LT(worst, 1.0) << c.rotation.yaw << "," << c.rotation.pitch << "," << c.rotation.roll;
        // A point on the horizon to the right moves up with a clockwise roll.
        if (c.rotation.roll > 0 && c.rotation.yaw == 0 && c.rotation.pitch == 0) {
            // Column 302 on the middle row lies about 60 degrees to the right of straight ahead.
            // Rows count downwards, so moving up means a smaller row than the centre.
            const GridPixel right = Nearest(turn.transpose() * Direction(centre, eyeWidth - 60, eyeWidth, eyeHeight),
                                            eyeWidth, eyeHeight);
            EXPECT_LT(right.row, centre);
        }
    }
}

// Every input byte is 200, so any blend of source pixels is 200 again. A luma that differs can
// only be painted black, and the mask must agree with the image at each pixel.
TEST(StereoDewarperTest, PaintsBlackAtTheOutputsRange) {
    // A lens that sees little of the view: most of it is outside.
    std::vector<std::uint8_t> frame(PackedFrameBytes(kFrameWidth, kFrameHeight), 200);
    for (Range range : {Range::kLimited, Range::kFull}) {
        DewarpOptions options;
        options.outside = Outside::kBlack;
        options.range = range;
        StereoDewarper dewarper;
        SetUpError error;
        ASSERT_TRUE(dewarper.SetUp(kExample, kFrameWidth, kFrameHeight, options, &error)) << error.message;
        // Without pixels outside the lens the black branch below would never be reached and the
        // test would prove nothing.
        ASSERT_GT(dewarper.LeftEyeMask().OutsideCount(), 0);
        std::vector<std::uint8_t> left(dewarper.EyeBytes());
        std::vector<std::uint8_t> right(dewarper.EyeBytes());
        dewarper.DewarpEyes(PackedFrame(frame.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight), left.data(),
                            right.data());
        const OutsideMask& mask = dewarper.LeftEyeMask();
        for (int row = 0; row < kFrameHeight; ++row) {
            for (int column = 0; column < kFrameWidth / 2; ++column) {
                const std::uint8_t luma = left[static_cast<std::size_t>(row) * (kFrameWidth / 2) + column];
                ASSERT_EQ(luma, mask.IsOutside(row, column) ? BlackLuma(range) : 200) << row << "," << column;
            }
        }
        // Fixes the actual values, since the loop above compares only with BlackLuma itself: 0 for
        // full range, 16 for limited.
        EXPECT_EQ(BlackLuma(range), range == Range::kFull ? 0 : 16);
    }
}

TEST(StereoDewarperTest, SetUpFailuresSayWhatFailed) {
    const std::string scratch = ::testing::TempDir() + "stereo_dewarper_rejected.txt";
    {
        // The inner block closes the stream, and so flushes the file, before any set-up reads it.
        std::ofstream file(scratch);
        // The value that is not a number stands on the third line, which is why the matching case
        // looks for ":3: " in the message.
        file << "[Left]\nsize_x: 640\nsize_y: nonsense\n";
    }
    struct Case {
        std::string calibration;
        int width;
        int height;
        ViewRotation rotation;
        SetUpFailure kind;
        const char* words;
    };
    // Each entry has one thing wrong and names the kind of failure and a piece of its message. A
    // width of 258 gives eyes of 129 pixels, an odd number; 400 degrees and NaN are refused as
    // angles and the message names the axis.
    const Case cases[] = {
        {kRig, 258, 128, {}, SetUpFailure::kSize, "258x128 has eyes 129 pixels wide"},
        {kRig, 256, 128, {400, 0, 0}, SetUpFailure::kOptions, "yaw"},
        {kRig, 256, 128, {0, std::nan(""), 0}, SetUpFailure::kOptions, "pitch"},
        {"/nonexistent/rig.txt", 256, 128, {}, SetUpFailure::kUnreadable, "No such file or directory"},
        {NUVREL_TEST_DATA_DIR, 256, 128, {}, SetUpFailure::kUnreadable, "is a directory"},
        {scratch, 256, 128, {}, SetUpFailure::kCalibration, ":3: "},
    };
    for (const Case& c : cases) {
        StereoDewarper dewarper;
        SetUpError error;
        DewarpOptions options;
        options.rotation = c.rotation;
        EXPECT_FALSE(dewarper.SetUp(c.calibration, c.width, c.height, options, &error)) << c.words;
        EXPECT_EQ(error.kind, c.kind) << error.message;
        EXPECT_NE(error.message.find(c.words), std::string::npos) << error.message;
        // A failed set-up must leave no half-built state behind: not set up, and no plan to be
        // had.
        EXPECT_FALSE(dewarper.IsSetUp());
        EXPECT_EQ(dewarper.CurrentPlan(), nullptr);
        // The file alone, before any size is known, fails the same way.
        if (c.kind == SetUpFailure::kUnreadable || c.kind == SetUpFailure::kCalibration) {
            // The size and option cases use a valid file, so only the failures that come from the
            // file itself are repeated here. A host can then report the same text whether it
            // checks the file early or at set-up.
            SetUpError checked;
            EXPECT_FALSE(CheckCalibration(c.calibration, &checked));
            EXPECT_EQ(checked.kind, error.kind);
            EXPECT_EQ(checked.message, error.message);
            EXPECT_EQ(checked.systemError, error.systemError);
            EXPECT_EQ(checked.line, error.line);
        }
    }
    SetUpError accepted;
    EXPECT_TRUE(CheckCalibration(kRig, &accepted)) << accepted.message;
    EXPECT_EQ(accepted.kind, SetUpFailure::kNone);
}

// The warnings a host shows at start are `nuvrel check`'s, with their lines; none for a clean file,
// a rejected one or one that cannot be opened.
TEST(StereoDewarperTest, CalibrationWarningsAreTheChecksOwn) {
    const std::string misspelt = std::string(NUVREL_TEST_DATA_DIR) + "/warn_misspelt_key.txt";
    const std::vector<CalibrationWarning> warnings = CalibrationWarnings(misspelt);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].line, 5);
    EXPECT_EQ(warnings[1].lineText, "principle_point: [320, 240]");
    EXPECT_NE(warnings[1].message.find("did you mean principal_point?"), std::string::npos) << warnings[1].message;
    for (const std::string& quiet : {kRig, std::string(NUVREL_TEST_DATA_DIR) + "/bad_two_empty_lines.txt",
                                     std::string("/nonexistent/rig.txt"), std::string(NUVREL_TEST_DATA_DIR)}) {
        EXPECT_TRUE(CalibrationWarnings(quiet).empty()) << quiet;
    }
}

// Dewarpers share nothing: two of other rigs are set up at once, each gives its own frames, and the
// library's own state is not touched.
TEST(StereoDewarperTest, DewarpersOfOtherRigsWorkAtOnceBesideTheLibrary) {
    std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 11);
    std::vector<std::uint8_t> rigLeft, rigRight, exampleLeft, exampleRight;
    // The library holds one calibration at a time, so the references are made one after the other,
    // each torn down before the next.
    LibraryEyes(kRig, frame, &rigLeft, &rigRight);
    LibraryEyes(kExample, frame, &exampleLeft, &exampleRight);
    StereoDewarper first;
    StereoDewarper second;
    SetUpError error;
    ASSERT_TRUE(first.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error)) << error.message;
    ASSERT_TRUE(second.SetUp(kExample, kFrameWidth, kFrameHeight, DewarpOptions(), &error)) << error.message;
    // Two dewarpers are set up at this point, yet the library's global table is still null after
    // the last tear-down.
    EXPECT_EQ(lmap_yx, nullptr);
    const FrameView in = PackedFrame(frame.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight);
    std::vector<std::uint8_t> left(first.EyeBytes()), right(first.EyeBytes());
    ASSERT_TRUE(second.DewarpEyes(in, left.data(), right.data()));
    EXPECT_TRUE(left == exampleLeft && right == exampleRight);
    // The dewarper set up first runs last. Had the second set-up replaced anything shared, this
    // frame would come out with the other rig's eyes.
    ASSERT_TRUE(first.DewarpEyes(in, left.data(), right.data()));
    EXPECT_TRUE(left == rigLeft && right == rigRight);
    first.TearDown();
    // A dewarper can be set up again after its tear-down, here while the other one is still in
    // use.
    EXPECT_TRUE(first.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error)) << error.message;
}

// Another output eye size: the eyes have that size in every layout, and equal the engine's plan of
// the same settings.
TEST(StereoDewarperTest, AnEyeSizeOfItsOwnGivesEyesOfThatSizeInEveryLayout) {
    std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 11);
    DewarpOptions options;
    options.eyeSize = EyeSize{96, 96};
    StereoDewarper dewarper;
    SetUpError error;
    ASSERT_TRUE(dewarper.SetUp(kRig, kFrameWidth, kFrameHeight, options, &error)) << error.message;
    EXPECT_EQ(dewarper.OutputEye(), (EyeSize{96, 96}));
    // 96 * 96 luma bytes and half as many chroma bytes make 13824, though the input eyes stay
    // 128x128.
    EXPECT_EQ(dewarper.EyeBytes(), 96u * 96u * 3u / 2u);
    const FrameView in = PackedFrame(frame.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight);
    std::vector<std::uint8_t> left(dewarper.EyeBytes()), right(dewarper.EyeBytes());
    ASSERT_TRUE(dewarper.DewarpEyes(in, left.data(), right.data()));
    const FrameSize joined = OutputSizeOfEyes(96, 96, Layout::kSideBySide);
    EXPECT_EQ(joined.width, 192);
    std::vector<std::uint8_t> sbs(PackedFrameBytes(joined.width, joined.height));
    ASSERT_TRUE(dewarper.Dewarp(in, Layout::kSideBySide, PackedFrame(sbs.data(), PixelFormat::kNV21, 192, 96)));
    // Compares the luma rows. In the joined frame a row is 192 bytes, left eye first: row 5 has
    // the left eye at 960 and the right at 1056, both matching offset 480 in their own eye.
    for (int r = 0; r < 96; ++r) {
        ASSERT_EQ(std::memcmp(&sbs[static_cast<std::size_t>(r) * 192], &left[static_cast<std::size_t>(r) * 96], 96), 0);
        ASSERT_EQ(std::memcmp(&sbs[static_cast<std::size_t>(r) * 192 + 96], &right[static_cast<std::size_t>(r) * 96], 96),
                  0);
    }
}

// Replanning while frames run: the current value again builds nothing; another turn is used by the
// frames after it returns.
TEST(StereoDewarperTest, ReplanKeepsTheCurrentPlanForTheSameOptionsAndTurnsTheNextFrames) {
    std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 11);
    StereoDewarper dewarper;
    SetUpError error;
    ASSERT_TRUE(dewarper.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error)) << error.message;
    // Holding the shared pointer keeps the first plan alive, so its address cannot be reused and
    // the pointer comparisons below really tell the same plan from a new one.
    const std::shared_ptr<const nuvrel::engine::Plan> plain = dewarper.CurrentPlan();
    ASSERT_TRUE(dewarper.Replan(DewarpOptions(), &error));
    EXPECT_EQ(dewarper.CurrentPlan(), plain);
    DewarpOptions turned;
    turned.rotation = ViewRotation{15, 0, 0};
    ASSERT_TRUE(dewarper.Replan(turned, &error)) << error.message;
    EXPECT_NE(dewarper.CurrentPlan(), plain);
    EXPECT_EQ(dewarper.Options().rotation.yaw, 15.0);
    DewarpOptions impossible;
    impossible.eyeSize = EyeSize{5, 5};
    EXPECT_FALSE(dewarper.Replan(impossible, &error));
    EXPECT_EQ(error.kind, SetUpFailure::kOptions);
    // A refused replan leaves the last accepted options in force, so the yaw is still 15.
    EXPECT_EQ(dewarper.Options().rotation.yaw, 15.0);
}

// A replan requested while frames run on another thread: every frame is one plan's output, the
// frames after `done` the new plan's; another file replaces the calibration the same way.
TEST(StereoDewarperTest, RequestedReplansTakeOverBetweenFramesWhileFramesRun) {
    std::vector<std::uint8_t> frame = RandomFrame(kFrameWidth, kFrameHeight, 13);
    const FrameView in = PackedFrame(frame.data(), PixelFormat::kNV21, kFrameWidth, kFrameHeight);
    auto eyesOf = [&](StereoDewarper& d) {
        // Both eyes go into one buffer, left then right, so a single comparison covers the pair
        // and catches a left eye of one plan beside a right eye of another.
        std::vector<std::uint8_t> eyes(2 * d.EyeBytes());
        EXPECT_TRUE(d.DewarpEyes(in, eyes.data(), eyes.data() + d.EyeBytes()));
        return eyes;
    };
    SetUpError error;
    DewarpOptions turned;
    turned.rotation = ViewRotation{0, 0, 20};
    StereoDewarper reference;
    // A separate dewarper makes the three possible outputs in advance, without any concurrent
    // replanning, as references for the frames thread.
    ASSERT_TRUE(reference.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error));
    const std::vector<std::uint8_t> plain = eyesOf(reference);
    ASSERT_TRUE(reference.Replan(turned, &error));
    const std::vector<std::uint8_t> rolled = eyesOf(reference);
    RigCalibration example;
    ASSERT_TRUE(ReadRigCalibration(kExample, &example, &error));
    ASSERT_TRUE(reference.Replan(example, turned, &error));
    const std::vector<std::uint8_t> otherRig = eyesOf(reference);
    EXPECT_EQ(reference.Calibration(), kExample);

    StereoDewarper dewarper;
    ASSERT_TRUE(dewarper.SetUp(kRig, kFrameWidth, kFrameHeight, DewarpOptions(), &error));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread frames([&] {
        while (!stop.load()) {
            const std::vector<std::uint8_t> eyes = eyesOf(dewarper);
            // A frame may have begun under the old plan, so each of the three complete outputs is
            // accepted at any time; anything else is a mixture. The count is checked after the
            // thread has been joined.
            if (eyes != plain && eyes != rolled && eyes != otherRig) ++mixed;
        }
    });
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    int finished = 0;
    bool allReplanned = true;
    // The callback may run on another thread, so the mutex guards both the count and the flag. It
    // captures locals by reference, and waiting for all three calls keeps those locals alive long
    // enough.
    auto done = [&](bool replanned, const SetUpError&) {
        std::lock_guard<std::mutex> lock(doneMutex);
        allReplanned = allReplanned && replanned;
        ++finished;
        doneSignal.notify_all();
    };
    auto waitFor = [&](int count) {
        std::unique_lock<std::mutex> lock(doneMutex);
        // The count is cumulative and tested under the lock, so a callback that came before the
        // wait began is not missed.
        doneSignal.wait(lock, [&] { return finished >= count; });
    };
    dewarper.RequestReplan(dewarper.Rig(), turned, done);
    waitFor(1);
    // Only frames begun after the callback are certain to use the new plan, so the wait has to
    // come first. The frames thread keeps calling the same dewarper meanwhile.
    EXPECT_TRUE(eyesOf(dewarper) == rolled);
    dewarper.RequestReplan(example, turned, done);
    waitFor(2);
    EXPECT_TRUE(eyesOf(dewarper) == otherRig);
    dewarper.RequestReplan(example, turned, done);  // the same again: nothing built
    // The callback must come, with success, even when there is nothing to build; otherwise this
    // wait would never end.
    waitFor(3);
    stop = true;
    frames.join();
    EXPECT_TRUE(allReplanned);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(dewarper.Calibration(), kExample);
}

TEST(ViewRotationTest, ParsesDegreesAndRefusesWhatIsNotAnAngle) {
    ViewRotation rotation;
    EXPECT_TRUE(ParseViewRotation("20,-5.5,1e1", &rotation));
    // 20, -5.5 and 10 are exact in binary floating point, so plain equality is enough; the last
    // was written with an exponent, 1e1.
    EXPECT_EQ(rotation.yaw, 20.0);
    EXPECT_EQ(rotation.pitch, -5.5);
    EXPECT_EQ(rotation.roll, 10.0);
    // Covers too few and too many fields, an empty field, letters, text after a number, an angle
    // out of range, NaN, infinity and a leading space.
    for (const char* text : {"", "1,2", "1,2,3,4", "1,,3", "a,b,c", "1,2,3x", "400,0,0", "nan,0,0", "inf,0,0",
                             " 1,2,3"}) {
        EXPECT_FALSE(ParseViewRotation(text, &rotation)) << text;
    }
}

}  // namespace
}  // namespace nuvrel::stereo
