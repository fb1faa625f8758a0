// The engine (engine/engine.h): plans against the library's own tables and frames, other output
// sizes against the projection's definition, every format in and out, the outside painted black,
// plan replacement under load, many instances on many threads, a fork child's frames, and frames
// sampled otherwise than the library (sited chroma, bicubic, Lanczos) against the kernels.
//
// The library's side comes from its static archive (set-up, nuvrel_main); the engine shares none
// of its state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration_reader.h"
#include "engine/engine.h"
#include "mapping/fisheye_tables.h"
#include "nuvrel.h"

// ThreadSanitizer refuses to start threads in the child of a process that has threads.
#if defined(__SANITIZE_THREAD__)
#define NUVREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The __has_feature call sits in an #if of its own, inside the branch that knows the macro exists:
// a compiler without it could not parse the call, even behind a defined() check in the same
// condition. In this file the resulting macro decides whether the fork test is skipped.
#define NUVREL_THREAD_SANITIZER 1
#endif
#endif

namespace {

using namespace nuvrel::engine;
using nuvrel::FrameView;
using nuvrel::PixelFormat;

const std::string kRig = std::string(NUVREL_SAMPLE_DATA_DIR) + "/sample-rig.txt";
const std::string kExample = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";

// The values start zeroed, and a refused file records a non-fatal failure, since ASSERT_* cannot
// be used in a function that returns a value. The caller then goes on with whatever the reader
// left in them, so after such a failure the later mismatches are mere consequences.
nuvrel::CalibrationValues ValuesOf(const std::string& path) {
    nuvrel::CalibrationValues values{};
    EXPECT_TRUE(nuvrel::ReadCalibration(path.c_str(), values).accepted) << path;
    return values;
}

// The cameras are made for the input eye size given here, so a test that changes inputEye
// afterwards keeps cameras made for the earlier size. With the output left at its default the plan
// has the input's size, which the comparisons with the library's tables and frames rely on.
PlanSettings SettingsFor(const std::string& path, EyeSize input, EyeSize output = EyeSize()) {
    PlanSettings settings;
    settings.inputEye = input;
    settings.outputEye = output;
    settings.cameras = CamerasFromValues(ValuesOf(path), input);
    return settings;
}

// Returns null after a failed build, with the reason recorded as a non-fatal failure. A test that
// dereferences the plan should therefore stop on null first with ASSERT_NE.
std::shared_ptr<const Plan> BuildOrFail(const PlanSettings& settings) {
    std::string error;
    std::shared_ptr<const Plan> plan = Plan::Build(settings, &error);
    EXPECT_NE(plan, nullptr) << error;
    return plan;
}

// An image in a format with `pad` bytes past each plane's rows, its planes in one buffer.
struct Image {
    // Strides come first, then plane sizes from them, then one allocation for the sum. An 8x4 NV21
    // image with pad 2 has strides 10 and 10 and sizes 40 and 20, so 60 bytes; as I420 its strides
    // are 10, 6 and 6 and its sizes 40, 12 and 12, so 64 bytes. Width and height must be even,
    // because the halves are integer divisions. A nonzero fill marks bytes that nobody has written
    // yet.
    Image(PixelFormat format, int width, int height, int pad = 0, std::uint8_t fill = 0) : format(format) {
        const bool planar = format == PixelFormat::kI420;
        strides[0] = width + pad;
        strides[1] = strides[2] = planar ? width / 2 + pad : width + pad;
        sizes[0] = static_cast<std::size_t>(strides[0]) * height;
        sizes[1] = static_cast<std::size_t>(strides[1]) * (height / 2);
        sizes[2] = planar ? sizes[1] : 0;
        bytes.assign(sizes[0] + sizes[1] + sizes[2], fill);
    }
    // The view points into bytes and owns nothing: the image must outlive it, and a view taken
    // before bytes is reassigned may point at freed memory. The third plane is null for the
    // two-plane formats, whose chroma lies interleaved in plane 1.
    FrameView View() {
        FrameView view;
        view.format = format;
        view.plane[0] = bytes.data();
        view.plane[1] = bytes.data() + sizes[0];
        view.plane[2] = format == PixelFormat::kI420 ? bytes.data() + sizes[0] + sizes[1] : nullptr;
        for (int p = 0; p < 3; ++p) view.stride[p] = strides[p];
        return view;
    }
    PixelFormat format;
    std::ptrdiff_t strides[3];
    std::size_t sizes[3];
    std::vector<std::uint8_t> bytes;
};

// A gapless NV21 image from any image: the canonical form to compare.
std::vector<std::uint8_t> AsNV21(const FrameView& view, int width, int height) {
    // The result has no padding, so whatever lies past the rows of the view takes no part in a
    // comparison. Each 2x2 block of luma has one V and one U byte, which gives width * height * 3
    // / 2 bytes in total.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3 / 2);
    for (int r = 0; r < height; ++r) std::memcpy(&out[static_cast<std::size_t>(r) * width], view.plane[0] + r * view.stride[0], width);
    std::uint8_t* chroma = out.data() + static_cast<std::size_t>(width) * height;
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            std::uint8_t v = 0, u = 0;
            if (view.format == PixelFormat::kI420) {
                u = view.plane[1][r * view.stride[1] + c];
                v = view.plane[2][r * view.stride[2] + c];
            } else {
                // One interleaved pair covers two bytes, hence 2 * c. NV21 stores V before U and
                // NV12 U before V, so the same two bytes are read in opposite order.
                const std::uint8_t* pair = view.plane[1] + r * view.stride[1] + 2 * c;
                v = view.format == PixelFormat::kNV21 ? pair[0] : pair[1];
                u = view.format == PixelFormat::kNV21 ? pair[1] : pair[0];
            }
            chroma[static_cast<std::size_t>(r) * width + 2 * c] = v;
            chroma[static_cast<std::size_t>(r) * width + 2 * c + 1] = u;
        }
    }
    return out;
}

// Writes a gapless NV21 image into an image of another format.
void FromNV21(const std::vector<std::uint8_t>& nv21, int width, int height, FrameView view) {
    // The inverse of AsNV21: converting there and back gives the same bytes. Rows are written one
    // at a time at the view's stride, so padding keeps its earlier content. The view is passed by
    // value, but its pointers still write into the caller's image.
    for (int r = 0; r < height; ++r) std::memcpy(view.plane[0] + r * view.stride[0], &nv21[static_cast<std::size_t>(r) * width], width);
    const std::uint8_t* chroma = nv21.data() + static_cast<std::size_t>(width) * height;
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            const std::uint8_t v = chroma[static_cast<std::size_t>(r) * width + 2 * c];
            const std::uint8_t u = chroma[static_cast<std::size_t>(r) * width + 2 * c + 1];
            if (view.format == PixelFormat::kI420) {
                view.plane[1][r * view.stride[1] + c] = u;
                view.plane[2][r * view.stride[2] + c] = v;
            } else {
                std::uint8_t* pair = view.plane[1] + r * view.stride[1] + 2 * c;
                pair[0] = view.format == PixelFormat::kNV21 ? v : u;
                pair[1] = view.format == PixelFormat::kNV21 ? u : v;
            }
        }
    }
}

// The mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failing frame can be reproduced. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// The two eyes of one frame through an instance, as gapless NV21.
struct Eyes {
    std::vector<std::uint8_t> left, right;
    bool operator==(const Eyes& o) const { return left == o.left && right == o.right; }
};

Eyes RunFrame(Instance& instance, Image& input, EyeSize inEye, PixelFormat outFormat, EyeSize outEye, int pad = 0,
              std::shared_ptr<const Plan>* used = nullptr) {
    // Both outputs start as 0xEE, so a row the engine skips, or a frame it refuses, leaves a
    // pattern that does not match the expected eyes. A refused frame is a non-fatal failure here,
    // and the eyes are still returned.
    Image left(outFormat, outEye.width, outEye.height, pad, 0xEE), right(outFormat, outEye.width, outEye.height, pad, 0xEE);
    StereoViews out{{left.View(), right.View()}};
    EXPECT_TRUE(instance.Run(SideBySide(input.View(), inEye), out, used));
    return Eyes{AsNV21(left.View(), outEye.width, outEye.height), AsNV21(right.View(), outEye.width, outEye.height)};
}

// The library's frame of the same bytes (gapless NV21, side by side), its tables from the file.
Eyes LibraryFrame(const std::string& path, const std::vector<std::uint8_t>& frame, EyeSize eye) {
    // The library keeps its tables in globals, so each call sets up, runs one frame and tears down
    // again, and two calls must not overlap. The frame size must match the eye: for 320x240 eyes
    // the frame is 640 * 360 = 230400 bytes, and each eye gets half of it, 115200 = 320 * 240 * 3
    // / 2.
    EXPECT_EQ(nuvrel_init_mapping(path.c_str(), 2 * eye.width, eye.height), 0);
    Eyes eyes{std::vector<std::uint8_t>(frame.size() / 2), std::vector<std::uint8_t>(frame.size() / 2)};
    // The cast is there for the parameter type. Callers feed the same frame to the engine
    // afterwards, so they count on nuvrel_main reading it without changing it.
    EXPECT_EQ(nuvrel_main(const_cast<std::uint8_t*>(frame.data()), 2 * eye.width, eye.height, 2 * eye.width,
                          eye.height, eyes.left.data(), eyes.right.data()),
              0);
    nuvrel_deinit();
    return eyes;
}

// Replaces the zeroed buffer with the frame, so the frame must have exactly the size the
// constructor worked out without padding, 2 * width * height * 3 / 2. With fewer bytes the plane
// offsets would point past the end.
Image SideBySideNV21(const std::vector<std::uint8_t>& frame, EyeSize eye) {
    Image image(PixelFormat::kNV21, 2 * eye.width, eye.height);
    image.bytes = frame;
    return image;
}

TEST(EnginePlan, TablesAreTheLibrarysBitForBitWithTheInputSizeAndNoTurn) {
    const EyeSize eye{640, 480};
    // The number of build threads must not show in the tables. The 480 rows divide evenly by 1, 3
    // and 4 but not by 7, so the last count also covers a split into unequal shares.
    for (int threads : {1, 3, 4, 7}) {
        SCOPED_TRACE(threads);
        PlanSettings settings = SettingsFor(kRig, eye);
        settings.buildThreads = threads;
        const std::shared_ptr<const Plan> plan = BuildOrFail(settings);
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(nuvrel_init_mapping(kRig.c_str(), 2 * eye.width, eye.height), 0);
        // Table entries are 4-byte integers, hence count * 4 bytes in each comparison. The
        // comparisons have to come before nuvrel_deinit, which takes the library's tables down.
        const std::size_t count = static_cast<std::size_t>(eye.width) * eye.height;
        EXPECT_EQ(std::memcmp(plan->XTable(kLeftEye), lmap_yx, count * 4), 0);
        EXPECT_EQ(std::memcmp(plan->YTable(kLeftEye), lmap_yy, count * 4), 0);
        EXPECT_EQ(std::memcmp(plan->XTable(kRightEye), rmap_yx, count * 4), 0);
        EXPECT_EQ(std::memcmp(plan->YTable(kRightEye), rmap_yy, count * 4), 0);
        nuvrel_deinit();
    }
}

TEST(EnginePlan, FramesAreTheLibrarysOnEveryNumberOfThreads) {
    const EyeSize eye{320, 240};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 1);
    const Eyes library = LibraryFrame(kRig, frame, eye);
    // One plan serves each of the instances below. It is held through a pointer to const, so the
    // instances share it without copying the tables.
    const std::shared_ptr<const Plan> plan = BuildOrFail(SettingsFor(kRig, eye));
    Image input = SideBySideNV21(frame, eye);
    for (int threads : {1, 2, 4, 5}) {
        SCOPED_TRACE(threads);
        Instance instance(threads);
        instance.SetPlan(plan);
        EXPECT_TRUE(RunFrame(instance, input, eye, PixelFormat::kNV21, eye) == library);
        // The same frame again on the same instance: state left by the first frame, in the workers
        // or elsewhere, would show here as a difference.
        EXPECT_TRUE(RunFrame(instance, input, eye, PixelFormat::kNV21, eye) == library) << "second frame";
    }
}

TEST(EnginePlan, APlanWithoutCompactTablesGivesTheSameFrames) {
    const EyeSize eye{640, 480};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 9);
    Image input = SideBySideNV21(frame, eye);
    PlanSettings settings = SettingsFor(kRig, eye);
    // A turned view, so that the comparison covers positions other than the library's own.
    settings.rotation = ViewRotation{4.5, -3.0, 2.0};
    const std::shared_ptr<const Plan> compact = BuildOrFail(settings);
    settings.compactTables = false;
    const std::shared_ptr<const Plan> plain = BuildOrFail(settings);
    ASSERT_NE(compact, nullptr);
    ASSERT_NE(plain, nullptr);
    // Checks that the setting took effect. If both plans had compact tables, or neither had, the
    // frames below would agree without comparing the two ways of reading a position.
    EXPECT_TRUE(compact->Tables(kLeftEye).compact);
    EXPECT_FALSE(plain->Tables(kLeftEye).compact);
    // Painting the outside black has to agree between the two kinds of table as well as the plain
    // sampling, so both modes run. The same instance takes one plan after the other and keeps its
    // outside setting in between.
    for (Outside outside : {Outside::kEdge, Outside::kBlack}) {
        Instance instance;
        instance.SetOutside(outside, Range::kLimited);
        instance.SetPlan(compact);
        const Eyes withCompact = RunFrame(instance, input, eye, PixelFormat::kNV21, eye);
        instance.SetPlan(plain);
        EXPECT_TRUE(RunFrame(instance, input, eye, PixelFormat::kNV21, eye) == withCompact);
    }
}

TEST(EnginePlan, EveryFormatInAndOutAtPaddedStridesGivesTheSameEyes) {
    const EyeSize eye{192, 96};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 2);
    const Eyes library = LibraryFrame(kRig, frame, eye);
    Instance instance;
    instance.SetPlan(BuildOrFail(SettingsFor(kRig, eye)));
    for (PixelFormat in : {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420}) {
        // The padding makes the chroma stride differ from half the luma stride: an I420 input is
        // 384 wide, so its strides are 394, 202 and 202, while half of 394 is 197. Code that
        // derived one stride from another instead of using the one given would read the wrong
        // rows.
        Image input(in, 2 * eye.width, eye.height, 10);
        FromNV21(frame, 2 * eye.width, eye.height, input.View());
        for (PixelFormat out : {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420}) {
            SCOPED_TRACE(testing::Message() << int(in) << " to " << int(out));
            EXPECT_TRUE(RunFrame(instance, input, eye, out, eye, 6) == library);
        }
    }
}

TEST(EnginePlan, SwappedHalvesWithSwapEyesGiveTheUnswappedEyes) {
    const EyeSize eye{128, 64};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 3);
    std::vector<std::uint8_t> swapped(frame.size());
    // Luma and chroma rows can be swapped in one loop: a row of V/U pairs is as long as a luma
    // row, and each eye owns eye.width bytes of both. With 128x64 eyes that is 64 luma rows and 32
    // chroma rows, 96 in all. The eye width is even, so no pair is cut at the middle.
    const int rows = eye.height * 3 / 2;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = &frame[static_cast<std::size_t>(r) * 2 * eye.width];
        std::memcpy(&swapped[static_cast<std::size_t>(r) * 2 * eye.width], row + eye.width, eye.width);
        std::memcpy(&swapped[static_cast<std::size_t>(r) * 2 * eye.width + eye.width], row, eye.width);
    }
    PlanSettings plain = SettingsFor(kExample, eye);
    PlanSettings exchanged = plain;
    exchanged.swapEyes = true;
    Instance a, b;
    a.SetPlan(BuildOrFail(plain));
    b.SetPlan(BuildOrFail(exchanged));
    Image straight = SideBySideNV21(frame, eye), crossed = SideBySideNV21(swapped, eye);
    EXPECT_TRUE(RunFrame(a, straight, eye, PixelFormat::kNV21, eye) == RunFrame(b, crossed, eye, PixelFormat::kNV21, eye));
    // The exchange has to count as a difference between plans. If SamePlanAs ignored it, a caller
    // comparing settings to decide whether to rebuild would keep a plan with the eyes the wrong
    // way round.
    EXPECT_FALSE(plain.SamePlanAs(exchanged));
}

// With another output size the grid is the output's and the clamp the input eye's: every entry is
// the projection's definition on that grid.
TEST(EnginePlan, OtherOutputSizesSampleTheOutputGridClampedToTheInputEye) {
    const EyeSize input{640, 480};
    // The sizes are chosen so that the two roles of a size cannot be mixed up unnoticed: a plain
    // half, a square grid of another shape, a grid larger than the input both ways, and a narrow
    // one. At 1000x500, for example, clamping to the output's width would let positions run past
    // the 640 columns of the input.
    for (EyeSize output : {EyeSize{320, 240}, EyeSize{480, 480}, EyeSize{1000, 500}, EyeSize{64, 360}}) {
        SCOPED_TRACE(testing::Message() << output.width << "x" << output.height);
        PlanSettings settings = SettingsFor(kRig, input, output);
        settings.rotation = ViewRotation{10.0, -5.0, 2.0};
        const std::shared_ptr<const Plan> plan = BuildOrFail(settings);
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(plan->OutputEye(), output);
        for (Eye e : {kLeftEye, kRightEye}) {
            const nuvrel::FisheyeLens& lens = plan->Lens(e);
            // Mismatches are counted, each comparison adding 0 or 1, and checked once per eye. A
            // check per entry could print hundreds of thousands of failures for the 1000x500 grid.
            int differing = 0;
            for (int r = 0; r < output.height; ++r) {
                for (int c = 0; c < output.width; ++c) {
                    const nuvrel::SourcePoint p = nuvrel::FisheyeSourcePoint(lens, output.width, output.height, r, c, 0, 0);
                    const std::size_t i = static_cast<std::size_t>(r) * output.width + c;
                    differing += plan->XTable(e)[i] != nuvrel::TableEntry(nuvrel::ClampToSampleRange(p.x, input.width));
                    differing += plan->YTable(e)[i] != nuvrel::TableEntry(nuvrel::ClampToSampleRange(p.y, input.height));
                }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// A 2x smaller output samples the full-size plan's positions: its pixel (r, c) looks where the
// full-size grid's fractional pixel (r (H - 1) / (H/2 - 1), c (W - 1) / (W/2 - 1)) looks, which
// the full-size tables give, interpolated, within a small fraction of a source pixel.
TEST(EnginePlan, AHalfSizeOutputSamplesTheFullSizePlansPositions) {
    const EyeSize input{640, 480};
    const EyeSize half{320, 240};
    const std::shared_ptr<const Plan> full = BuildOrFail(SettingsFor(kRig, input));
    const std::shared_ptr<const Plan> small = BuildOrFail(SettingsFor(kRig, input, half));
    double worst = 0.0;
    // The outermost rows and columns are left out because the interpolation reads r0 + 1 and c0 +
    // 1. Row 238 maps to 238 * 479 / 239 = 476.996, so rows 476 and 477 are read; row 239 would
    // map to 479 and need row 480, which a 480-row table does not have. The step of 3 keeps the
    // test short.
    for (int r = 1; r + 1 < half.height; r += 3) {
        for (int c = 1; c + 1 < half.width; c += 3) {
            const double fr = r * double(input.height - 1) / (half.height - 1);
            // Both grids put their first and last samples on the same edges, so the scale is the
            // ratio of the intervals and not exactly 2. Column 1 of the small grid maps to 639 /
            // 319 = 2.0031, which gives c0 = 2 and wc = 0.0031.
            const double fc = c * double(input.width - 1) / (half.width - 1);
            const int r0 = static_cast<int>(fr), c0 = static_cast<int>(fc);
            const double wr = fr - r0, wc = fc - c0;
            // Table entries count in 1/1024 of a source pixel, so an entry of 1536 is position
            // 1.5. Working in double keeps the expected value free of a second rounding to the
            // table's steps.
            auto at = [&](const int* t, int rr, int cc) { return t[static_cast<std::size_t>(rr) * input.width + cc] / 1024.0; };
            for (const int* tables : {full->XTable(kLeftEye), full->YTable(kLeftEye)}) {
                const double expected = (1 - wr) * ((1 - wc) * at(tables, r0, c0) + wc * at(tables, r0, c0 + 1)) +
                                        wr * ((1 - wc) * at(tables, r0 + 1, c0) + wc * at(tables, r0 + 1, c0 + 1));
                const int* mine = tables == full->XTable(kLeftEye) ? small->XTable(kLeftEye) : small->YTable(kLeftEye);
                const double actual = mine[static_cast<std::size_t>(r) * half.width + c] / 1024.0;
                worst = std::max(worst, std::fabs(actual - expected));
            }
        }
    }
    // The limit is about 51 table steps of 1/1024 pixel. That leaves room for the rounding of the
    // entries and for the curve of the lens between neighbouring samples, while an error of half a
    // pixel in the grid would exceed it many times over.
    EXPECT_LT(worst, 0.05) << "source pixels";
}

TEST(EnginePlan, BlackPaintsTheOutsideInEveryFormat) {
    const EyeSize eye{160, 120};
    PlanSettings settings = SettingsFor(kRig, eye);
    settings.rotation = ViewRotation{40.0, 0.0, 0.0};  // turned well past the lens on one side
    const std::shared_ptr<const Plan> plan = BuildOrFail(settings);
    // The left eye must have a real share of both kinds of pixel. With nothing outside, or almost
    // nothing inside, one branch of the comparison below would hardly be tested.
    ASSERT_GT(plan->InsideShare(kLeftEye), 0.2);
    ASSERT_LT(plan->InsideShare(kLeftEye), 0.95);
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 4);
    Image input = SideBySideNV21(frame, eye);
    Instance instance(3);
    instance.SetPlan(plan);
    // The reference for the inside pixels. It has to be taken before SetOutside switches this
    // instance to black, because the later frames are compared with it wherever the plan says a
    // pixel is inside.
    const Eyes edge = RunFrame(instance, input, eye, PixelFormat::kNV21, eye);
    for (Range range : {Range::kLimited, Range::kFull}) {
        instance.SetOutside(Outside::kBlack, range);
        for (PixelFormat out : {PixelFormat::kNV21, PixelFormat::kI420}) {
            const Eyes black = RunFrame(instance, input, eye, out, eye, 4);
            for (int e = 0; e < 2; ++e) {
                const std::vector<std::uint8_t>& painted = e == 0 ? black.left : black.right;
                const std::vector<std::uint8_t>& plain = e == 0 ? edge.left : edge.right;
                int wrong = 0;
                for (int r = 0; r < eye.height; ++r) {
                    for (int c = 0; c < eye.width; ++c) {
                        const std::size_t i = static_cast<std::size_t>(r) * eye.width + c;
                        const bool outside = plan->IsOutside(static_cast<Eye>(e), r, c);
                        wrong += painted[i] != (outside ? BlackLuma(range) : plain[i]);
                        // A chroma pair belongs to a 2x2 block and follows the block's top-left
                        // luma pixel, so it is checked once, at even row and column. With a
                        // 160x120 eye, row 4 and column 6 give 160 * 120 + 2 * 160 + 6 = 19526 for
                        // V and the next byte for U.
                        if (r % 2 == 0 && c % 2 == 0) {
                            const std::size_t pair = static_cast<std::size_t>(eye.width) * eye.height +
                                                     static_cast<std::size_t>(r / 2) * eye.width + c;
                            // 128 is chroma without colour in both ranges, so unlike the luma
                            // value it does not depend on the range.
                            wrong += painted[pair] != (outside ? 128 : plain[pair]);
                            wrong += painted[pair + 1] != (outside ? 128 : plain[pair + 1]);
                        }
                    }
                }
                EXPECT_EQ(wrong, 0) << "eye " << e << ", format " << int(out) << ", range " << int(range);
            }
        }
    }
}

TEST(EngineInstance, RefusesFramesThatDoNotFitThePlanAndWritesNothing) {
    const EyeSize eye{64, 32};
    Instance instance;
    Image input(PixelFormat::kNV21, 2 * eye.width, eye.height);
    Image left(PixelFormat::kNV21, eye.width, eye.height, 0, 0xEE), right(PixelFormat::kNV21, eye.width, eye.height, 0, 0xEE);
    StereoViews out{{left.View(), right.View()}};
    // An instance starts without a plan, and a frame run then is refused, not copied through.
    EXPECT_FALSE(instance.Run(SideBySide(input.View(), eye), out)) << "no plan";
    instance.SetPlan(BuildOrFail(SettingsFor(kRig, eye)));
    StereoViews narrow = out;
    // The fault is in the second eye while the first one is fine, so an engine that checked each
    // eye just before writing it would already have changed the left buffer. A stride of 62 for
    // rows of 64 bytes would make the rows overlap. The views are copies, so out itself stays
    // usable.
    narrow.eye[1].stride[0] = eye.width - 2;
    EXPECT_FALSE(instance.Run(SideBySide(input.View(), eye), narrow));
    StereoViews missing = out;
    missing.eye[0].plane[1] = nullptr;
    EXPECT_FALSE(instance.Run(SideBySide(input.View(), eye), missing));
    EXPECT_NE(Instance::FrameProblem(*instance.CurrentPlan(), SideBySide(input.View(), eye), missing), "");
    // Still the fill value from the constructor throughout, after the refusals above. The last
    // check then runs the unchanged views, which shows that the altered field was the reason for
    // refusing and that a refusal does not spoil the instance.
    EXPECT_EQ(left.bytes, std::vector<std::uint8_t>(left.bytes.size(), 0xEE));
    EXPECT_EQ(right.bytes, std::vector<std::uint8_t>(right.bytes.size(), 0xEE));
    EXPECT_TRUE(instance.Run(SideBySide(input.View(), eye), out));
}

TEST(EnginePlan, SettingsThatCannotBePlannedAreRefusedWithTheReason) {
    const EyeSize eye{64, 32};
    // Empty words mean that the settings must be accepted, otherwise the reason must contain them.
    // An output of 0x0 is the accepted row, while 30x1 is refused for its size. The 40000x40000
    // row would need 1.6 billion entries in each table.
    struct Row {
        EyeSize input, output;
        double yaw;
        const char* words;
    } rows[] = {
        {{63, 32}, {}, 0, "input eye size 63x32"},
        {{64, 32}, {0, 0}, 0, ""},
        {{64, 32}, {30, 1}, 0, "output eye size 30x1"},
        {{64, 32}, {64, 32}, 400, "rotation"},
        {{64, 32}, {40000, 40000}, 0, "too large"},
    };
    for (const Row& row : rows) {
        PlanSettings settings = SettingsFor(kRig, eye);
        settings.inputEye = row.input;
        settings.outputEye = row.output;
        settings.rotation.yaw = row.yaw;
        const std::string problem = PlanSettingsProblem(settings);
        if (row.words[0] == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(row.words), std::string::npos) << problem;
            std::string error;
            // Build has to refuse what PlanSettingsProblem refuses, and with the same text, so a
            // caller may ask beforehand or read the error afterwards and learn the same.
            EXPECT_EQ(Plan::Build(settings, &error), nullptr);
            EXPECT_EQ(error, problem);
        }
    }
}

// Plans replaced on another thread as fast as it can while frames run: every frame is one plan's
// output, whole, and it is the plan the frame reports.
TEST(EngineInstance, PlanReplacementUnderLoadNeverMixesTwoPlans) {
    const EyeSize eye{128, 96};
    PlanSettings first = SettingsFor(kRig, eye);
    PlanSettings second = first;
    second.rotation = ViewRotation{25.0, 10.0, -5.0};
    const std::shared_ptr<const Plan> a = BuildOrFail(first), b = BuildOrFail(second);
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 5);
    Image input = SideBySideNV21(frame, eye);
    Instance instance(4);
    instance.SetPlan(a);
    const Eyes fromA = RunFrame(instance, input, eye, PixelFormat::kNV21, eye);
    instance.SetPlan(b);
    const Eyes fromB = RunFrame(instance, input, eye, PixelFormat::kNV21, eye);
    // The two plans must give different eyes, otherwise a frame mixed from both, or one reported
    // under the wrong plan, would still pass the comparison in the loop.
    ASSERT_FALSE(fromA == fromB);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (unsigned n = 0; !done.load(); ++n) instance.SetPlan(n % 2 == 0 ? a : b);
    });
    int seenA = 0, seenB = 0;
    for (int n = 0; n < 400; ++n) {
        // The plan the frame actually ran with, filled in by Run. Asking the instance for its
        // current plan afterwards would not do, since the other thread may have replaced it in the
        // meantime. The eyes are then compared with the output recorded for exactly that plan.
        std::shared_ptr<const Plan> used;
        const Eyes eyes = RunFrame(instance, input, eye, PixelFormat::kNV21, eye, 0, &used);
        ASSERT_TRUE(used == a || used == b);
        ASSERT_TRUE(eyes == (used == a ? fromA : fromB)) << "frame " << n;
        (used == a ? seenA : seenB) += 1;
    }
    // The swapping thread uses the instance and both plans by reference, so it has to be stopped
    // and joined before they go out of scope.
    done = true;
    swapper.join();
    EXPECT_GT(seenA + seenB, 0);
}

TEST(EngineInstance, RequestedPlansAreBuiltOffTheFramePathAndTheLatestWins) {
    const EyeSize eye{128, 64};
    const PlanSettings base = SettingsFor(kRig, eye);
    Instance instance;
    std::vector<std::string> outcomes;
    std::mutex outcomesMutex;
    for (double yaw : {5.0, 10.0, 15.0, 20.0}) {
        PlanSettings settings = base;
        settings.rotation.yaw = yaw;
        // Each request reports once: with a plan when one was built, or with null when a later
        // request displaced it. Which of the earlier three get built depends on timing, so the
        // test fixes the number of reports and the fate of the last request, 20 degrees, and
        // nothing about the others.
        instance.RequestPlan(settings, [&, yaw](std::shared_ptr<const Plan> plan, const std::string& error) {
            // The callback may run on another thread than the test's, so the list is guarded while
            // requests are pending.
            std::lock_guard<std::mutex> lock(outcomesMutex);
            outcomes.push_back(plan != nullptr ? std::to_string(int(yaw)) : "dropped" + error);
        });
    }
    // Must come before the plan and the outcomes are read. The test reads the list without the
    // lock afterwards, which relies on the callbacks having finished when this returns.
    instance.WaitForPlans();
    ASSERT_NE(instance.CurrentPlan(), nullptr);
    EXPECT_EQ(instance.CurrentPlan()->Settings().rotation.yaw, 20.0);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "20"), 1);

    // A request that cannot be built leaves the current plan.
    PlanSettings bad = base;
    // An odd size cannot be planned, as chroma is halved both ways. The reason reaches the
    // callback as text, and the 20-degree plan stays in use.
    bad.outputEye = EyeSize{3, 3};
    std::string reported;
    instance.RequestPlan(bad, [&](std::shared_ptr<const Plan> plan, const std::string& error) {
        if (plan == nullptr) reported = error;
    });
    instance.WaitForPlans();
    EXPECT_NE(reported, "");
    EXPECT_EQ(instance.CurrentPlan()->Settings().rotation.yaw, 20.0);
}

TEST(EngineInstance, ManyInstancesOfOtherRigsAndSizesRunAtOnce) {
    struct Job {
        std::string rig;
        EyeSize input, output;
        PixelFormat format;
    } jobs[] = {
        {kRig, {256, 128}, {256, 128}, PixelFormat::kNV21},
        {kExample, {192, 144}, {96, 96}, PixelFormat::kI420},
        {kRig, {160, 80}, {320, 160}, PixelFormat::kNV12},
    };
    std::vector<Eyes> expected;
    std::vector<std::unique_ptr<Image>> inputs;
    for (const Job& job : jobs) {
        const std::vector<std::uint8_t> frame =
            RandomBytes(static_cast<std::size_t>(2 * job.input.width) * job.input.height * 3 / 2, 6);
        inputs.emplace_back(new Image(SideBySideNV21(frame, job.input)));
        // The expected eyes come from an instance with a single thread, run before any other
        // thread of this test exists, so they cannot be affected by the concurrency under test.
        Instance alone(1);
        alone.SetPlan(BuildOrFail(SettingsFor(job.rig, job.input, job.output)));
        expected.push_back(RunFrame(alone, *inputs.back(), job.input, job.format, job.output));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (std::size_t j = 0; j < 3; ++j) {
        // The index is captured by value because the loop changes it while the threads run;
        // everything else is shared by reference and outlives them, since they are joined below.
        // Each thread reads its own input image and builds its own plan, so plan building overlaps
        // as well as frames.
        threads.emplace_back([&, j] {
            Instance instance(3);
            std::string error;
            instance.SetPlan(Plan::Build(SettingsFor(jobs[j].rig, jobs[j].input, jobs[j].output), &error));
            for (int n = 0; n < 30; ++n) {
                if (!(RunFrame(instance, *inputs[j], jobs[j].input, jobs[j].format, jobs[j].output) == expected[j])) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A fork child goes on with the instance its parent used (whose workers are not in the child) and
// makes new ones; its frames are the parent's. The child reports through its exit status and is
// stopped by an alarm should a frame hang.
TEST(EngineInstance, AForkChildRunsFramesOnTheInstancesItInherited) {
#if defined(NUVREL_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a fork child of a process with threads";
#endif
    const EyeSize eye{128, 64};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 7);
    Image input = SideBySideNV21(frame, eye);
    Instance instance(4);
    instance.SetPlan(BuildOrFail(SettingsFor(kRig, eye)));
    const Eyes expected = RunFrame(instance, input, eye, PixelFormat::kNV21, eye);
    // User-mode emulation (qemu for a cross build) cannot start a thread in the fork child of a
    // process with threads either: a child that tries shows whether this platform can.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        // Where no thread can be started, the constructor throws, and the uncaught exception
        // aborts the child. The parent sees an end by signal instead of exit status 0 and skips
        // the test.
        std::thread thread([] {});
        thread.join();
        // _exit ends the child without static destructors, exit handlers or flushing the stdio
        // buffers copied from the parent, so the test runner's output does not appear twice.
        _exit(0);
    }
    int probed = 0;
    ASSERT_EQ(waitpid(probe, &probed, 0), probe);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
        GTEST_SKIP() << "no thread can be started in a fork child of a process with threads here";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGALRM ends the process, so after 20 seconds a hanging child dies
        // and the parent's waitpid returns instead of blocking the whole test run.
        alarm(20);
        bool same = RunFrame(instance, input, eye, PixelFormat::kNV21, eye) == expected;
        Instance fresh(3);
        // Goes through RequestPlan instead of SetPlan, so the child also has to get a plan built
        // in the background, not just run frames with one that is handed to it.
        fresh.RequestPlan(SettingsFor(kRig, eye));
        fresh.WaitForPlans();
        same = same && fresh.CurrentPlan() != nullptr && RunFrame(fresh, input, eye, PixelFormat::kNV21, eye) == expected;
        // A failed expectation inside the child does not reach the parent's test result, so the
        // outcome has to travel as the exit status: 0 for equal frames, 1 for a difference or a
        // missing plan.
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was stopped by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(RunFrame(instance, input, eye, PixelFormat::kNV21, eye) == expected) << "the parent after the fork";
}

}  // namespace

// A plan's sampling (kernels/eye_sampling.h): each frame is the resampling kernels run over the whole
// eye, in every format and on any number of threads; another sampling is another plan.
namespace {

// The eyes the kernels make from a gapless side-by-side NV21 frame: the library's where the
// sampling keeps its bytes, the kernels' where it does not.
Eyes SampledFrame(const Plan& plan, const std::vector<std::uint8_t>& frame, EyeSize eye) {
    // Starts from the library's eyes and overwrites only the planes whose sampling differs: luma
    // unless bilinear, chroma when sited. Lanczos with exact chroma thus gives the kernels' luma
    // beside the library's chroma. The tables come from the kRig file, so the plan must be for
    // that rig, without rotation and with equal input and output sizes.
    Eyes eyes = LibraryFrame(kRig, frame, eye);
    const nuvrel::Sampling& sampling = plan.Settings().sampling;
    const auto kernels = nuvrel::ChooseSamplingKernels<std::uint8_t>(sampling.interpolation, true);
    for (int e = 0; e < 2; ++e) {
        const std::ptrdiff_t stride = 2 * eye.width;
        nuvrel::EyePlanes<const std::uint8_t> in;
        // The right eye starts eye.width bytes further in luma and chroma rows alike, since half
        // as many chroma samples come in pairs of two bytes. For 160x96 eyes the stride is 320,
        // the right eye's luma starts at 160 and its V at 320 * 96 + 160 = 30880, with U one byte
        // later.
        in.luma = frame.data() + e * eye.width, in.lumaStride = stride;
        in.v = frame.data() + stride * eye.height + e * eye.width, in.u = in.v + 1;
        in.vStride = in.uStride = stride, in.chromaStep = 2;
        in.width = eye.width, in.height = eye.height, in.grid = nuvrel::Grid420(sampling.source);
        std::vector<std::uint8_t>& outBytes = e == 0 ? eyes.left : eyes.right;
        nuvrel::EyePlanes<std::uint8_t> out;
        out.luma = outBytes.data(), out.lumaStride = eye.width;
        out.v = outBytes.data() + static_cast<std::size_t>(eye.width) * eye.height, out.u = out.v + 1;
        out.vStride = out.uStride = eye.width, out.chromaStep = 2;
        out.width = eye.width, out.height = eye.height, out.grid = nuvrel::Grid420(sampling.output);
        const Eye which = static_cast<Eye>(e);
        if (sampling.interpolation != nuvrel::Interpolation::kBilinear) {
            nuvrel::SampleLumaRows(kernels, in, plan.XTable(which), plan.YTable(which), eye.width, out, 0, eye.height);
        }
        if (sampling.chroma == nuvrel::ChromaSampling::kSited) {
            // Chroma has no tables of its own: its positions are derived from the luma tables,
            // given where the chroma samples sit in the output grid and in the source grid.
            const auto sites = nuvrel::ChromaSitesOf(plan.XTable(which), plan.YTable(which), eye.width, eye.height,
                                                     nuvrel::Grid420(sampling.output), nuvrel::Grid420(sampling.source));
            nuvrel::SampleChromaRows(kernels, in, sites, out, 0, eye.height / 2);
        }
    }
    return eyes;
}

TEST(EnginePlan, SampledFramesAreTheKernelsOverTheWholeEyeInEveryFormatOnAnyThreads) {
    const EyeSize eye{160, 96};
    const std::vector<std::uint8_t> frame = RandomBytes(static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2, 9);
    const Eyes library = LibraryFrame(kRig, frame, eye);
    struct Case {
        nuvrel::ChromaSampling chroma;
        nuvrel::Interpolation interpolation;
        nuvrel::ChromaSiting output;
    };
    // The first case leaves luma as the library makes it and changes chroma, the third does the
    // reverse, and the others change both. A mix-up between the two settings therefore shows in at
    // least one of them.
    const Case cases[] = {
        {nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kBilinear, nuvrel::ChromaSiting::kLeft},
        {nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kBicubic, nuvrel::ChromaSiting::kCenter},
        {nuvrel::ChromaSampling::kExact, nuvrel::Interpolation::kLanczos, nuvrel::ChromaSiting::kLeft},
        {nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kLanczos, nuvrel::ChromaSiting::kLeft},
    };
    for (const Case& c : cases) {
        PlanSettings settings = SettingsFor(kRig, eye);
        settings.sampling.chroma = c.chroma;
        settings.sampling.interpolation = c.interpolation;
        settings.sampling.output = c.output;
        const std::shared_ptr<const Plan> plan = BuildOrFail(settings);
        ASSERT_NE(plan, nullptr);
        EXPECT_FALSE(plan->Settings().SamePlanAs(SettingsFor(kRig, eye)));
        const Eyes expected = SampledFrame(*plan, frame, eye);
        // The sampling has to make a visible difference on this frame. Otherwise an engine that
        // ignored the setting and ran the library's path would pass.
        EXPECT_FALSE(expected == library);
        for (int threads : {1, 3}) {
            Instance instance(threads);
            instance.SetPlan(plan);
            for (PixelFormat in : {PixelFormat::kNV21, PixelFormat::kNV12, PixelFormat::kI420}) {
                Image input(in, 2 * eye.width, eye.height, 10);
                FromNV21(frame, 2 * eye.width, eye.height, input.View());
                for (PixelFormat out : {PixelFormat::kNV21, PixelFormat::kI420}) {
                    SCOPED_TRACE(testing::Message() << nuvrel::ChromaSamplingName(c.chroma) << " "
                                                    << nuvrel::InterpolationName(c.interpolation) << ", " << threads
                                                    << " threads, format " << int(in) << " to " << int(out));
                    EXPECT_TRUE(RunFrame(instance, input, eye, out, eye, 6) == expected);
                }
            }
        }
    }
}

}  // namespace

// 16-bit frames (Instance::Run16): P010, yuv420p10 and yuv422p10 in, through the kernels at the
// plan's positions and sites, on the instance's workers; what cannot run is refused.
namespace {

// A 16-bit image in one buffer: luma rows, then P010's UV rows or the U and V planes, `pad`
// samples past each row.
struct Image16 {
    // Strides are in bytes but pad and sizes are in 16-bit samples, hence the factors of 2. A
    // 320x96 P010 image with pad 3 has strides of 646 bytes and 323 * 96 + 323 * 48 = 46512
    // samples. As yuv422p10 its chroma strides are 326 bytes and its chroma planes keep all 96
    // rows, so it has 31008 + 2 * 15648 = 62304 samples.
    Image16(Format16 format, int width, int height, int pad = 0) : format(format) {
        const bool planar = format != Format16::kP010;
        const int chromaRows = format == Format16::kYuv422p10 ? height : height / 2;
        strides[0] = 2 * (width + pad);
        strides[1] = strides[2] = 2 * ((planar ? width / 2 : width) + pad);
        sizes[0] = static_cast<std::size_t>(strides[0] / 2) * height;
        sizes[1] = static_cast<std::size_t>(strides[1] / 2) * chromaRows;
        sizes[2] = planar ? sizes[1] : 0;
        words.assign(sizes[0] + sizes[1] + sizes[2], 0xEEEE);
    }
    // As with the 8-bit image, the view borrows the buffer and must not outlive it. Plane offsets
    // count samples, because words is an array of 16-bit values, while the strides handed over are
    // in bytes.
    FrameView16 View() {
        FrameView16 view;
        view.format = format;
        view.plane[0] = words.data();
        view.plane[1] = words.data() + sizes[0];
        view.plane[2] = format != Format16::kP010 ? words.data() + sizes[0] + sizes[1] : nullptr;
        for (int p = 0; p < 3; ++p) view.stride[p] = strides[p];
        return view;
    }
    Format16 format;
    std::ptrdiff_t strides[3];
    std::size_t sizes[3];
    std::vector<std::uint16_t> words;
};

TEST(EngineInstance, SixteenBitFramesAreTheKernelsOverTheWholeEye) {
    const EyeSize eye{160, 96};
    struct Case {
        Format16 in, out;
        nuvrel::Interpolation interpolation;
    };
    const Case cases[] = {
        {Format16::kP010, Format16::kP010, nuvrel::Interpolation::kBilinear},
        {Format16::kYuv420p10, Format16::kYuv420p10, nuvrel::Interpolation::kBicubic},
        {Format16::kYuv422p10, Format16::kYuv420p10, nuvrel::Interpolation::kLanczos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in) << " to " << int(c.out) << ", "
                                        << nuvrel::InterpolationName(c.interpolation));
        PlanSettings settings = SettingsFor(kRig, eye);
        settings.sampling.chroma = nuvrel::ChromaSampling::kSited;
        settings.sampling.interpolation = c.interpolation;
        // The plan has to know that its source has full-height chroma, because the chroma
        // positions depend on the source grid. The output is 4:2:0 in each case, so only the
        // source side changes.
        settings.sampling.source422 = c.in == Format16::kYuv422p10;
        const std::shared_ptr<const Plan> plan = BuildOrFail(settings);
        ASSERT_NE(plan, nullptr);
        // P010 keeps its ten bits at the top of each 16-bit word, the planar formats at the
        // bottom. The largest code, 1023, is therefore stored as 1023 << 6 = 65472 in P010 and as
        // 1023 in the others.
        const int shift = c.in == Format16::kP010 ? 6 : 0;
        Image16 input(c.in, 2 * eye.width, eye.height, 3);
        std::mt19937 rng(5);
        for (std::uint16_t& w : input.words) w = static_cast<std::uint16_t>((rng() & 1023) << shift);
        const StereoViews16 in = SideBySide16(input.View(), eye);
        // The expected eyes: the reference kernels over each whole eye.
        const auto kernels = nuvrel::ChooseSamplingKernels<std::uint16_t>(c.interpolation, true);
        // The largest code and the shift have to match how the input words were made above. One
        // shift serves reading and writing, which works because no case goes from P010 to a planar
        // format or back.
        const nuvrel::SampleCodes codes{1023, shift};
        for (int threads : {1, 3}) {
            Instance instance(threads);
            instance.SetPlan(plan);
            Image16 left(c.out, eye.width, eye.height, 2), right(c.out, eye.width, eye.height, 2);
            Image16 expectLeft(c.out, eye.width, eye.height, 2), expectRight(c.out, eye.width, eye.height, 2);
            const StereoViews16 out{{left.View(), right.View()}};
            ASSERT_EQ(Instance::FrameProblem16(*plan, in, out), "");
            ASSERT_TRUE(instance.Run16(in, out));
            Image16* expected[2] = {&expectLeft, &expectRight};
            Image16* actual[2] = {&left, &right};
            for (int e = 0; e < 2; ++e) {
                nuvrel::EyePlanes<const std::uint16_t> source;
                // One eye's half of the side-by-side input. Its strides are still those of the
                // full frame in bytes, so stepping by a stride lands in the same half one row
                // down.
                const FrameView16& half = in.eye[e];
                source.luma = half.plane[0], source.lumaStride = half.stride[0];
                if (c.in == Format16::kP010) {
                    source.u = half.plane[1], source.v = half.plane[1] + 1, source.chromaStep = 2;
                    source.uStride = source.vStride = half.stride[1];
                } else {
                    source.u = half.plane[1], source.v = half.plane[2], source.chromaStep = 1;
                    source.uStride = half.stride[1], source.vStride = half.stride[2];
                }
                source.width = eye.width, source.height = eye.height, source.grid = settings.sampling.SourceGrid();
                FrameView16 view = expected[e]->View();
                nuvrel::EyePlanes<std::uint16_t> target;
                target.luma = view.plane[0], target.lumaStride = view.stride[0];
                if (c.out == Format16::kP010) {
                    target.u = view.plane[1], target.v = view.plane[1] + 1, target.chromaStep = 2;
                    target.uStride = target.vStride = view.stride[1];
                } else {
                    target.u = view.plane[1], target.v = view.plane[2], target.chromaStep = 1;
                    target.uStride = view.stride[1], target.vStride = view.stride[2];
                }
                target.width = eye.width, target.height = eye.height;
                const Eye which = static_cast<Eye>(e);
                const auto sites = nuvrel::ChromaSitesOf(plan->XTable(which), plan->YTable(which), eye.width,
                                                         eye.height, nuvrel::Grid420(settings.sampling.output),
                                                         settings.sampling.SourceGrid());
                nuvrel::SampleLumaRows(kernels, source, plan->XTable(which), plan->YTable(which), eye.width, target, 0,
                                       eye.height, codes);
                // Half the eye's height in chroma rows, even for the 4:2:2 source: the count is
                // that of the output, which is 4:2:0 here, and the sites say where in the source
                // each one is taken.
                nuvrel::SampleChromaRows(kernels, source, sites, target, 0, eye.height / 2, codes);
                // Compares the whole buffers, padding included. Both images start as 0xEEEE, so a
                // sample written past the end of a row on either side shows as a difference, which
                // the 8-bit comparisons through AsNV21 leave out.
                EXPECT_TRUE(actual[e]->words == expected[e]->words) << "eye " << e << ", " << threads << " threads";
            }
        }
    }
}

TEST(EngineInstance, SixteenBitFramesThatCannotRunAreRefused) {
    const EyeSize eye{64, 32};
    PlanSettings settings = SettingsFor(kRig, eye);
    const std::shared_ptr<const Plan> exact = BuildOrFail(settings);
    settings.sampling.chroma = nuvrel::ChromaSampling::kSited;
    // Differs from the first plan in the chroma setting alone, so the change from refused to
    // accepted for the same frames below is due to that setting: 16-bit frames need sited chroma.
    const std::shared_ptr<const Plan> sited = BuildOrFail(settings);
    Image16 p010(Format16::kP010, 2 * eye.width, eye.height), planar(Format16::kYuv420p10, eye.width, eye.height);
    Image16 p010Eye(Format16::kP010, eye.width, eye.height), planar422(Format16::kYuv422p10, 2 * eye.width, eye.height);
    const StereoViews16 in = SideBySide16(p010.View(), eye);
    // Both eyes point at the same buffer. That is enough here because these views are checked or
    // refused and no frame is written through them.
    const StereoViews16 toP010{{p010Eye.View(), p010Eye.View()}};
    const StereoViews16 toPlanar{{planar.View(), planar.View()}};
    EXPECT_NE(Instance::FrameProblem16(*exact, in, toP010), "");
    EXPECT_EQ(Instance::FrameProblem16(*sited, in, toP010), "");
    // Going from P010 to a planar output is refused, since the two store their ten bits at
    // different places in the word. The next check is refused because the plan was not set up for
    // a 4:2:2 source.
    EXPECT_NE(Instance::FrameProblem16(*sited, in, toPlanar), "");
    EXPECT_NE(Instance::FrameProblem16(*sited, SideBySide16(planar422.View(), eye), toPlanar), "");
    Instance instance(2);
    instance.SetPlan(exact);
    // A copy of the output before the attempt, so that the comparison at the end shows that a
    // refused frame leaves the buffer as it was, padding and all.
    const std::vector<std::uint16_t> before = p010Eye.words;
    EXPECT_FALSE(instance.Run16(in, toP010));
    EXPECT_TRUE(p010Eye.words == before);
}

}  // namespace
