// nuvrel rig on synthetic rigs whose truth is known: a textured scene far away, rendered through
// two equidistant fisheye lenses with image circles off the eyes' middles by a few pixels and of
// different radii, the right camera turned by a known roll and pitch; one lens of 190 degrees whose
// circle lies inside the eye, and one of 220 degrees whose circle the frame cuts at the top and
// bottom. The edges are anti-aliased (3 x 3 samples a pixel), as a lens's image circle is soft.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "picture.h"
#include "support/scratch_files.h"
#include "support/tool_run.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;
// Size of one eye. A rendered frame holds two side by side, so it is 1280 x 640, which the
// `--size` given with `--align` further down has to match.
constexpr int kEyeWidth = 640;
constexpr int kEyeHeight = 640;

using nuvrel::test::ReadFile;
using nuvrel::test::WriteFile;

// In pixels of the circle's own eye, with pixel centres at whole numbers: the middle of a
// 640-pixel eye is therefore (640 - 1) / 2 = 319.5, the base of the centres below.
struct Circle {
    double cx, cy, radius;
};

struct SyntheticRig {
    const char* name;
    double fovDegrees;
    Circle circles[2];
    // Applies to the right eye only; the left camera is rendered level and is the reference.
    Eigen::Matrix3d rightTurn;  // camera direction = rightTurn * level view direction
};

// The rightmost factor acts first, so a direction is pitched about X and then rolled about Z.
// Swapping the factors gives a slightly different turn.
Eigen::Matrix3d Turn(double rollDegrees, double pitchDegrees) {
    return (Eigen::AngleAxisd(rollDegrees * kDegree, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(pitchDegrees * kDegree, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// Blocky value noise on the sphere at two scales: sharp corners of random contrast everywhere,
// which a feature detector finds and its descriptors tell apart.
double Hash(int a, int b, int scale) {
    // Unsigned arithmetic wraps without undefined behaviour, so the negative cell numbers of
    // southern latitudes and western longitudes are valid input. The result depends on the
    // arguments alone, which makes both eyes see the same scene and each run the same picture.
    unsigned h = static_cast<unsigned>(a) * 73856093u ^ static_cast<unsigned>(b) * 19349663u ^
                 static_cast<unsigned>(scale) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffff) / 65535.0;
}

// Takes a unit direction in the level view's axes and returns a brightness from 0 to 1.
double Texture(const Eigen::Vector3d& d, bool detailed) {
    if (!detailed) return 0.5;
    // Rounding can push a unit vector's y just past 1, where asin would return NaN; the clamp
    // prevents that.
    const double latitude = std::asin(std::clamp(d.y(), -1.0, 1.0)) / kDegree;
    const double longitude = std::atan2(d.x(), d.z()) / kDegree;
    const auto cell = [&](double size, int scale) {
        // floor rather than a bare cast, which rounds towards zero and would merge the cells on
        // both sides of it: latitude -1 at size 2.5 belongs to cell -1, but a cast of -0.4 gives
        // 0.
        return Hash(static_cast<int>(std::floor(latitude / size)), static_cast<int>(std::floor(longitude / size)),
                    scale);
    };
    // The weights add up to 1, keeping the result in range. With kInside's left lens, at about 3.2
    // pixels a degree, the cells are roughly 8 and 3 pixels wide near the centre.
    return 0.55 * cell(2.5, 1) + 0.45 * cell(0.9, 2);
}

// The refusal cases fill this by position, so the order of the fields matters. `dark` overrides
// the other two.
struct RenderOptions {
    bool detailed = true;   // a textured scene, or an even grey sky
    bool filled = false;    // the scene to the frame's edges (no dark surround)
    bool dark = false;      // nothing lit at all
};

// One side-by-side grey frame as RGB.
std::vector<std::uint8_t> Render(const SyntheticRig& rig, const RenderOptions& options) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(2 * kEyeWidth) * kEyeHeight * 3);
    for (int eye = 0; eye < 2; ++eye) {
        const Circle& c = rig.circles[eye];
        // Pixels per radian, chosen so that half the field of view lands on the circle's edge:
        // 301.4 pixels over 95 degrees gives about 181.8.
        const double focal = c.radius / (0.5 * rig.fovDegrees * kDegree);
        // `rightTurn` takes level directions to camera directions; rendering goes from pixel to
        // scene and needs the inverse, which for a rotation is the transpose. Both branches are
        // wrapped in Matrix3d because Eigen's identity and transpose expressions have different
        // types.
        const Eigen::Matrix3d toView = eye == 0 ? Eigen::Matrix3d(Eigen::Matrix3d::Identity()) : Eigen::Matrix3d(rig.rightTurn.transpose());
        for (int row = 0; row < kEyeHeight; ++row) {
            for (int column = 0; column < kEyeWidth; ++column) {
                double sum = 0;
                for (int sy = 0; sy < 3; ++sy) {
                    for (int sx = 0; sx < 3; ++sx) {
                        // Samples sit a third of a pixel apart and symmetric about the pixel's
                        // centre, so the soft edge does not shift the circle.
                        const double x = column + (sx - 1) / 3.0 - c.cx, y = row + (sy - 1) / 3.0 - c.cy;
                        const double r = std::hypot(x, y);
                        if (options.dark) {
                            sum += 4;
                            continue;
                        }
                        // With `filled`, the same projection simply continues past the circle. In
                        // kInside's left eye the farthest corner is about 456 pixels out, or 2.5
                        // radians, still short of the point directly behind the lens.
                        if (r > c.radius && !options.filled) {
                            sum += 8;  // the dark surround
                            continue;
                        }
                        const double theta = r / focal;
                        // Scales the pixel offset to length sin(theta), which together with
                        // cos(theta) makes a unit vector. At r = 0 the division would be 0 / 0;
                        // zero gives the straight-ahead direction instead.
                        const double s = r > 0 ? std::sin(theta) / r : 0.0;
                        const Eigen::Vector3d camera(s * x, s * y, std::cos(theta));
                        // Lit samples run from 40 to 220, so even the darkest cell stands clear of
                        // the surround's 8.
                        sum += 40 + 180 * Texture(toView * camera, options.detailed);
                    }
                }
                // The mean of nine samples lies between 4 and 220 and fits a byte. An edge pixel
                // with four samples of even grey 130 and five of surround 8 becomes 560 / 9,
                // rounded to 62.
                const auto value = static_cast<std::uint8_t>(std::lround(sum / 9));
                // A row spans both eyes, so the right eye starts 640 pixels in: eye 1, row 2,
                // column 5 is pixel 2 * 1280 + 640 + 5 = 3205, byte 9615.
                std::uint8_t* out = &rgb[(static_cast<std::size_t>(row) * 2 * kEyeWidth + eye * kEyeWidth + column) * 3];
                out[0] = out[1] = out[2] = value;
            }
        }
    }
    return rgb;
}

using nuvrel::test::ToolRun;

class RigTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_.Path(name); }

    ToolRun Run(const std::vector<std::string>& args) { return nuvrel::test::RunTool(NUVREL_TOOL_BINARY, args, scratch_); }

    std::string WriteFrame(const SyntheticRig& rig, const std::string& name, const RenderOptions& options = {}) {
        const std::vector<std::uint8_t> rgb = Render(rig, options);
        const std::string path = Path(name);
        std::string error;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failed write the path is still returned and the test goes on.
        // `Parse` has the same limit.
        EXPECT_TRUE(nuvrel::tool::WritePng(path, rgb.data(), 2 * kEyeWidth, kEyeHeight, &error)) << error;
        return path;
    }

    struct Parsed {
        int size[2];
        // The tests below rely on these places: 0 is the focal length in pixels, 1 and 2 the
        // circle's centre, and 12 to 14 the camera's rotation as an angle-axis vector.
        double cameras[2][15];
    };
    Parsed Parse(const std::string& path) {
        Parsed parsed{};
        // Required by the parser's signature; the tests don't look at them.
        double imu[3], offset;
        EXPECT_EQ(CalibrationResultParser::Parse(path.c_str(), parsed.size, parsed.cameras[0], parsed.cameras[1], imu,
                                                 &offset),
                  1)
            << ReadFile(path);
        return parsed;
    }

    // GoogleTest builds a new fixture for each test, so files are shared between the runs within
    // one test but not through this member between tests.
    nuvrel::test::ScratchDirectory scratch_{"nuvrel_rig_test"};
};

// Both circles clear the frame on every side; the left one, centred at (322.8, 316.9), has its top
// edge at row 15.5 and its right edge at column 624.2.
const SyntheticRig kInside{"190 degrees, circles inside",
                           190.0,
                           {{319.5 + 3.3, 319.5 - 2.6, 301.4}, {319.5 - 2.2, 319.5 + 1.7, 306.1}},
                           Turn(0.8, 0.5)};
// Both circles overrun all four sides of the eye, leaving only arcs across the corners to fit: the
// left one reaches from -27.3 to 658.1 across and from -20.8 to 664.6 down.
const SyntheticRig kCut{"220 degrees, circles cut at the top and bottom",
                        220.0,
                        {{319.5 - 4.1, 319.5 + 2.4, 342.7}, {319.5 + 2.8, 319.5 - 3.5, 336.2}},
                        Turn(-0.6, 0.9)};

TEST_F(RigTest, NominalLensSpansItsFieldOfViewAndCheckAcceptsIt) {
    const std::string rig = Path("nominal.txt");
    // `--size` covers both eyes, so each is 1280 x 960. `--circle` is a diameter: 900 gives the
    // radius of 450 checked below.
    ToolRun run = Run({"rig", "--size", "2560x960", "--fov", "200", "--circle", "900", "-o", rig});
    ASSERT_EQ(run.status, 0) << run.err;
    const Parsed parsed = Parse(rig);
    EXPECT_EQ(parsed.size[0], 1280);
    EXPECT_EQ(parsed.size[1], 960);
    for (int eye = 0; eye < 2; ++eye) {
        const double* v = parsed.cameras[eye];
        // r = f theta reaches the circle's radius at half the field of view.
        EXPECT_NEAR(v[0] * 100 * kDegree, 450.0, 1e-9);
        EXPECT_EQ(v[1], 639.5);
        EXPECT_EQ(v[2], 479.5);
        // The last three are the rotation: a nominal rig has neither eye turned.
        for (int i : {4, 5, 6, 7, 8, 12, 13, 14}) EXPECT_EQ(v[i], 0.0) << i;
    }
    EXPECT_NE(ReadFile(rig).find("# Made by nuvrel rig"), std::string::npos);

    // Without --circle the circle is the eye's height.
    run = Run({"rig", "--size", "2560x960", "--fov", "180", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // 480 / (pi / 2) prints as 305.577491; cutting it to 305.5774 leaves out the last digits,
    // where the tool's own rounding may differ.
    EXPECT_NE(run.out.find("focal_length: " + std::to_string(480 / (kPi / 2)).substr(0, 8)), std::string::npos)
        << run.out;

    // Reads the rig written by the first run above. Both output streams are searched, so a warning
    // fails the test even if the exit status is 0.
    const ToolRun check = Run({"check", "--strict", rig, "--size", "2560x960"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;
    EXPECT_EQ(check.err.find("warning"), std::string::npos) << check.err;
}

TEST_F(RigTest, DetectFindsEachEyesCircleWithinHalfAPixel) {
    for (const SyntheticRig* rig : {&kInside, &kCut}) {
        SCOPED_TRACE(rig->name);
        const std::string frame = WriteFrame(*rig, "frame.png");
        const std::string out = Path("detected.txt");
        // Both rigs use the same file names, so the second pass finds an output already there and
        // needs `-y` to replace it.
        const ToolRun run = Run({"rig", "--detect", frame, "--fov", std::to_string(rig->fovDegrees), "-o", out, "-y"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("fit residual"), std::string::npos) << run.err;
        const Parsed parsed = Parse(out);
        for (int eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(eye == 0 ? "left" : "right");
            const Circle& truth = rig->circles[eye];
            const double* v = parsed.cameras[eye];
            EXPECT_NEAR(v[1], truth.cx, 0.5);
            EXPECT_NEAR(v[2], truth.cy, 0.5);
            // Turns the focal length back into a radius, the reverse of the step in `Render`. The
            // field of view is given to the tool and not measured, so an error in the radius shows
            // up as one in the focal length.
            EXPECT_NEAR(v[0] * 0.5 * rig->fovDegrees * kDegree, truth.radius, 0.5);
        }
    }
}

TEST_F(RigTest, AlignFindsTheRightEyesTurnAndLeavesLittleVerticalDisparity) {
    for (const SyntheticRig* rig : {&kInside, &kCut}) {
        SCOPED_TRACE(rig->name);
        const std::string frame = WriteFrame(*rig, "frame.png");
        const std::string out = Path("aligned.txt");
        const ToolRun run = Run({"rig", "--detect", frame, "--align", frame, "--fov", std::to_string(rig->fovDegrees),
                                 "-o", out, "-y"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Parsed parsed = Parse(out);
        const Eigen::Matrix3d left = AngleAxisToMatrix(Eigen::Vector3d(parsed.cameras[0] + 12));
        const Eigen::Matrix3d right = AngleAxisToMatrix(Eigen::Vector3d(parsed.cameras[1] + 12));
        // The whole relative turn must be put on the right eye, with the left kept at identity.
        EXPECT_LT(Eigen::AngleAxisd(left).angle(), 1e-12);
        // The product is the rotation left between the found turn and the true one, and its angle
        // measures the error whatever its axis. The true turns are about 0.9 and 1.1 degrees, so
        // leaving the eye unaligned cannot pass.
        EXPECT_LT(Eigen::AngleAxisd(right.transpose() * rig->rightTurn).angle() / kDegree, 0.05) << run.err;
        // The report: matches used, and the vertical disparity left.
        double median = -1, percentile = -1;
        const std::size_t at = run.err.find("vertical disparity left: median ");
        // Fatal, because the next step adds `at` to a pointer, and npos would take it outside the
        // string.
        ASSERT_NE(at, std::string::npos) << run.err;
        // Both numbers must be read: a median left at its initial -1 would pass the limit below.
        // The percentile only has to be present.
        ASSERT_EQ(std::sscanf(run.err.c_str() + at, "vertical disparity left: median %lf rows, 95th percentile %lf",
                              &median, &percentile),
                  2);
        EXPECT_LE(median, 0.3);
        EXPECT_NE(run.err.find("far-field matches"), std::string::npos) << run.err;
    }
}

TEST_F(RigTest, RefusesFootageWithoutACircleOrFeaturesAndBadOptions) {
    struct Case {
        const char* name;
        RenderOptions render;
        bool align;
        const char* message;
    };
    // The braces set `detailed`, `filled` and `dark` in that order.
    const std::vector<Case> cases = {
        {"a frame filled to its edges", {true, true, false}, false, "no image circle: the lit area has no dark surround"},
        {"a black frame", {true, false, true}, false, "no image circle: the frames show no lit disc"},
        {"a blank sky", {false, false, false}, true, "too few features match between the eyes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = WriteFrame(kInside, "refused.png", c.render);
        std::vector<std::string> args = {"rig", "--fov", "190", "-o", Path("refused.txt")};
        if (c.align) {
            // Without `--detect` the rig comes from the numbers given, so `--size` is needed and
            // the run is expected to fail at matching the even grey picture, not at finding a
            // circle.
            args.insert(args.end(), {"--size", "1280x640", "--align", frame});
        } else {
            args.insert(args.end(), {"--detect", frame});
        }
        const ToolRun run = Run(args);
        // Status 1 means the footage or output was refused; the malformed command lines below
        // expect 2.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(Path("refused.txt")), "");
    }

    struct Usage {
        std::vector<std::string> args;
        const char* message;
    };
    // Each row leaves out or spoils one thing in the command line. An odd width such as 2561
    // cannot be halved into two eyes. `x.png` is never created, so the last row also needs the
    // option conflict to be reported ahead of the missing file.
    const std::vector<Usage> usages = {
        {{"rig", "--size", "2560x960", "-o", "-"}, "--fov DEG is needed"},
        {{"rig", "--fov", "190", "-o", "-"}, "--size WxH is needed without --detect or --align"},
        {{"rig", "--size", "2561x960", "--fov", "190", "-o", "-"}, "is not WxH with an even width"},
        {{"rig", "--size", "2560x960", "--fov", "0", "-o", "-"}, "is not a field of view"},
        {{"rig", "--size", "2560x960", "--fov", "190"}, "-o OUT is needed"},
        {{"rig", "--detect", "x.png", "--circle", "900", "--fov", "190", "-o", "-"}, "give one"},
    };
    for (const Usage& usage : usages) {
        const ToolRun run = Run(usage.args);
        EXPECT_EQ(run.status, 2) << usage.message;
        EXPECT_NE(run.err.find(usage.message), std::string::npos) << run.err;
    }
    // An existing output is kept without -y.
    const std::string kept = Path("kept.txt");
    WriteFile(kept, "mine\n");
    const ToolRun run = Run({"rig", "--size", "2560x960", "--fov", "190", "-o", kept});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(kept), "mine\n");
}

// The same detection from a video of the scene, as a camera records it (H.264, video range).
TEST_F(RigTest, DetectReadsVideoToo) {
    // `command -v` exits with a non-zero status when the shell cannot find the program, and the
    // test is then skipped, not failed.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string frame = WriteFrame(kInside, "frame.png");
    const std::string video = Path("clip.mp4");
    // Repeats the still for one second at 10 frames a second, which gives the "10 frames" expected
    // below. yuv420p halves the colour resolution, but the picture is grey, so the circle's edge
    // is carried by the full-size brightness plane.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -loop 1 -i '" + frame + "' -t 1 -r 10 -c:v libx264 -crf 12 " +
                           "-pix_fmt yuv420p '" + video + "'")
                              .c_str()),
              0);
    const std::string out = Path("video.txt");
    const ToolRun run = Run({"rig", "--detect", video, "--fov", "190", "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("in 10 frames"), std::string::npos) << run.err;
    const Parsed parsed = Parse(out);
    for (int eye = 0; eye < 2; ++eye) {
        // Only the centres are compared here; the radius is checked on the still frames above.
        EXPECT_NEAR(parsed.cameras[eye][1], kInside.circles[eye].cx, 0.5);
        EXPECT_NEAR(parsed.cameras[eye][2], kInside.circles[eye].cy, 0.5);
    }
}

}  // namespace
