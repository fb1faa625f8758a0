// nuvrel rig: a calibration file for a rig that was never calibrated with a target.
//
//   from nominal values   an equidistant lens of --fov degrees across its image circle (--circle
//                         pixels, or the eye's height), centred in the eye, no distortion, no turn;
//   --detect FILE         each eye's image circle found in a photo or a video, its centre as the
//                         principal point and its radius with --fov as the focal length;
//   --align FILE          the right eye's turn relative to the left, from features matched between
//                         the two eyes dewarped with the lenses above: far-field matches (those a
//                         pure rotation brings together) fitted robustly, the turn written into
//                         [Right] and the vertical disparity it leaves reported.
//
// The file is the strict layout set-up reads (the importer's writer), with notes after its last
// section saying how it was made: set-up stops reading at the first line after the sections, and
// a note before [Left] would make the file unreadable. The estimation lives in
// src/calibration/import/rig_estimation.h; the feature matching here, with OpenCV's features2d.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "arguments.h"
#include "built_in.h"
#include "commands.h"
#include "output_file.h"
#include "nuvrel_version.h"

#ifdef NUVREL_HAVE_IMPORT
#include <Eigen/Geometry>

#include "scene/fisheye_scene.h"
#include "nuvrel.h"
#include "photo.h"
#include "photo_job.h"
#include "rig_estimation.h"
#include "video.h"
#ifdef NUVREL_HAVE_FEATURES2D
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/features2d.hpp>
#endif
#endif

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel rig --fov DEG (--size WxH | --detect FILE) [options] -o OUT\n"
    "\n"
    "Writes a calibration file for a dual-fisheye rig without a checkerboard:\n"
    "  from nominal values  an equidistant lens whose field of view --fov spans its image circle\n"
    "                       (--circle pixels across, or the eye's height), centred in each eye of\n"
    "                       a --size frame (both eyes side by side), no distortion terms, no turn\n"
    "  --detect FILE        find each eye's image circle in a photo or a video (the lit disc on its\n"
    "                       dark surround, over many frames): its centre and, with --fov, its radius\n"
    "                       give the lens\n"
    "  --align FILE         estimate the right eye's turn relative to the left from the footage\n"
    "                       (features matched between the dewarped eyes; far-field matches fitted\n"
    "                       robustly) and write it into [Right]\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT   the calibration file to write ('-' for standard output)\n"
    "  --size WxH         the frame's size, both eyes side by side (with --detect or --align: the\n"
    "                     file's, which it must match when given)\n"
    "  --fov DEG          the lens's field of view across its image circle, degrees (e.g. 180, 200)\n"
    "  --circle PX        the image circle's diameter in pixels (default: the eye's height)\n"
    "  --baseline M       the distance between the lenses in metres (default 0.064); set-up does not\n"
    "                     use it, stereo viewers and 'nuvrel check' do\n"
    "  --frames N         frames of a video to look at (default 300)\n"
    "  -y                 replace OUT if it exists\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed, 2 a usage error.\n";

const std::vector<OptionSpec> kOptions = {{"output", true, 'o'}, {"size", true},     {"fov", true},
                                          {"circle", true},      {"baseline", true}, {"detect", true},
                                          {"align", true},       {"frames", true},   {"overwrite", false, 'y'},
                                          {"help", false, 'h'}};

bool ParseNumber(const std::string& text, double minimum, double maximum, double* out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(value >= minimum && value <= maximum)) {
        return false;
    }
    *out = value;
    return true;
}

#ifdef NUVREL_HAVE_IMPORT

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

std::unique_ptr<FrameSource> OpenFootage(const std::string& path, std::string* error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    if (IsPhotoName(path)) return OpenPhotoSource(path, error);
    return OpenVideoSource(path, VideoInputOptions{}, error);
}

// Up to `limit` frames of the footage, every `step`-th handed to `use` with the frame's bytes.
template <typename Use>
bool ReadFrames(FrameSource& source, long long limit, int step, Use use, int* used, std::string* error) {
    std::vector<std::uint8_t> frame(source.Geometry().InputFrameBytes());
    FrameTime time;
    *used = 0;
    for (long long index = 0; index < limit; ++index) {
        const ReadOutcome outcome = source.Read(frame.data(), &time, error);
        if (outcome == ReadOutcome::kEnd) break;
        if (outcome == ReadOutcome::kFailed) return false;
        if (outcome == ReadOutcome::kDamaged) continue;
        if (index % step != 0) continue;
        use(frame.data());
        ++*used;
    }
    if (*used == 0) {
        *error = "the footage holds no frame";
        return false;
    }
    return true;
}

// The library's records of a lens for an eye of width x height, turned by `orientation`.
void RecordsOf(const import::LensFit& lens, const Eigen::Matrix3d& orientation, int width, int height,
               CameraModel* model, CameraDistort* distort) {
    *model = CameraModel{lens.focal, lens.focal, lens.cx, lens.cy, width, height};
    *distort = CameraDistort{lens.k1, lens.k2, lens.k3, 0.0, 0.0, {0.0, 0.0, 0.0}};
    const Eigen::Vector3d vector = import::RotationVector(orientation);
    for (int i = 0; i < 3; ++i) distort->orientation[i] = vector[i];
}

#ifdef NUVREL_HAVE_FEATURES2D
// One eye's luma dewarped through the library's tables, with the pixels whose tables clamp (the
// view looks past the image) left 0, where no feature is found.
cv::Mat DewarpLuma(const std::uint8_t* luma, int stride, const int* mapX, const int* mapY, int width, int height) {
    cv::Mat view(height, width, CV_8U, cv::Scalar(0));
    const int maxX = (width - 2) * 1024, maxY = (height - 2) * 1024;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::size_t i = static_cast<std::size_t>(row) * width + column;
            const int x = mapX[i], y = mapY[i];
            if (x <= 0 || y <= 0 || x >= maxX || y >= maxY) continue;
            const int x0 = x >> 10, y0 = y >> 10;
            const double a = (x & 1023) / 1024.0, b = (y & 1023) / 1024.0;
            const std::uint8_t* p = luma + static_cast<std::size_t>(y0) * stride + x0;
            view.at<std::uint8_t>(row, column) = static_cast<std::uint8_t>(
                std::lround((1 - b) * ((1 - a) * p[0] + a * p[1]) + b * ((1 - a) * p[stride] + a * p[stride + 1])));
        }
    }
    return view;
}

// A match refined to a fraction of a pixel (Lucas-Kanade on a 15 x 15 window): where the left
// view's neighbourhood of `left` lies in the right view, from `right` on. Feature detectors place
// their points to a pixel or coarser; the turn and the disparity it leaves are a fraction of one.
bool RefineMatch(const cv::Mat& leftView, const cv::Mat& rightView, const cv::Point2f& left, cv::Point2f* right) {
    constexpr int kHalf = 7;
    const auto sample = [](const cv::Mat& image, double x, double y) {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double a = x - x0, b = y - y0;
        const std::uint8_t* p = image.ptr<std::uint8_t>(y0) + x0;
        const std::size_t step = image.step;
        return (1 - b) * ((1 - a) * p[0] + a * p[1]) + b * ((1 - a) * p[step] + a * p[step + 1]);
    };
    const auto inside = [&](const cv::Mat& image, double x, double y) {
        return x - kHalf - 1 >= 0 && y - kHalf - 1 >= 0 && x + kHalf + 2 < image.cols && y + kHalf + 2 < image.rows;
    };
    if (!inside(leftView, left.x, left.y)) return false;
    // The template's values and gradients, and the normal matrix they give.
    double values[2 * kHalf + 1][2 * kHalf + 1], gx[2 * kHalf + 1][2 * kHalf + 1], gy[2 * kHalf + 1][2 * kHalf + 1];
    double hxx = 0, hxy = 0, hyy = 0;
    for (int dy = -kHalf; dy <= kHalf; ++dy) {
        for (int dx = -kHalf; dx <= kHalf; ++dx) {
            const double x = left.x + dx, y = left.y + dy;
            values[dy + kHalf][dx + kHalf] = sample(leftView, x, y);
            const double ix = 0.5 * (sample(leftView, x + 1, y) - sample(leftView, x - 1, y));
            const double iy = 0.5 * (sample(leftView, x, y + 1) - sample(leftView, x, y - 1));
            gx[dy + kHalf][dx + kHalf] = ix;
            gy[dy + kHalf][dx + kHalf] = iy;
            hxx += ix * ix;
            hxy += ix * iy;
            hyy += iy * iy;
        }
    }
    const double determinant = hxx * hyy - hxy * hxy;
    // A patch without texture in both directions cannot place a point.
    if (!(determinant > 1e-3 * (hxx + hyy) * (hxx + hyy)) || hxx + hyy < 100.0) return false;
    double x = right->x, y = right->y;
    for (int iteration = 0; iteration < 30; ++iteration) {
        if (!inside(rightView, x, y)) return false;
        double bx = 0, by = 0;
        for (int dy = -kHalf; dy <= kHalf; ++dy) {
            for (int dx = -kHalf; dx <= kHalf; ++dx) {
                const double e = sample(rightView, x + dx, y + dy) - values[dy + kHalf][dx + kHalf];
                bx += gx[dy + kHalf][dx + kHalf] * e;
                by += gy[dy + kHalf][dx + kHalf] * e;
            }
        }
        const double stepX = (hyy * bx - hxy * by) / determinant, stepY = (hxx * by - hxy * bx) / determinant;
        x -= stepX;
        y -= stepY;
        if (std::hypot(stepX, stepY) < 1e-3) break;
    }
    if (std::hypot(x - right->x, y - right->y) > 2.0) return false;
    right->x = static_cast<float>(x);
    right->y = static_cast<float>(y);
    return true;
}
#endif

struct Footage {
    int frameWidth = 0, frameHeight = 0;
};

bool CheckSize(const FrameSource& source, int width, int height, const std::string& path, std::string* error) {
    const StereoGeometry& geometry = source.Geometry();
    if (width != 0 && (geometry.frameWidth != width || geometry.frameHeight != height)) {
        *error = path + " has frames of " + std::to_string(geometry.frameWidth) + " x " +
                 std::to_string(geometry.frameHeight) + ", not the --size " + std::to_string(width) + " x " +
                 std::to_string(height);
        return false;
    }
    return true;
}

bool Detect(const std::string& path, long long frames, int width, int height, import::ImageCircle circles[2],
            Footage* footage, std::string* error) {
    const std::unique_ptr<FrameSource> source = OpenFootage(path, error);
    if (!source || !CheckSize(*source, width, height, path, error)) return false;
    const StereoGeometry& geometry = source->Geometry();
    footage->frameWidth = geometry.frameWidth;
    footage->frameHeight = geometry.frameHeight;
    import::EyeBrightness eyes[2];
    for (auto& eye : eyes) eye.Reset(geometry.EyeWidth(), geometry.frameHeight);
    // About thirty frames spread over those looked at: the disc's brightest over many scenes.
    const long long count = source->FrameCount() > 0 ? std::min(frames, source->FrameCount()) : frames;
    const int step = static_cast<int>(std::max<long long>(1, count / 30));
    int used = 0;
    if (!ReadFrames(*source, frames, step,
                    [&](const std::uint8_t* frame) {
                        for (int eye = 0; eye < 2; ++eye) {
                            eyes[eye].Add(frame + eye * geometry.EyeWidth(), geometry.rowStride);
                        }
                    },
                    &used, error)) {
        return false;
    }
    for (int eye = 0; eye < 2; ++eye) {
        if (!import::DetectImageCircle(eyes[eye], &circles[eye], error)) {
            *error = std::string(eye == 0 ? "left" : "right") + " eye: " + *error;
            return false;
        }
    }
    std::fprintf(stderr, "nuvrel rig: image circles found in %d frame%s of %s\n", used, used == 1 ? "" : "s",
                 path.c_str());
    for (int eye = 0; eye < 2; ++eye) {
        const import::ImageCircle& c = circles[eye];
        std::fprintf(stderr,
                     "  %s eye  centre %.2f, %.2f (%+.2f, %+.2f from the eye's middle), diameter %.2f px; "
                     "fit residual %.3f px RMS over %d edge points\n",
                     eye == 0 ? "left " : "right", c.cx, c.cy, c.cx - (geometry.EyeWidth() - 1) / 2.0,
                     c.cy - (geometry.frameHeight - 1) / 2.0, 2 * c.radius, c.residual, c.points);
    }
    return true;
}

bool Align(const std::string& path, long long frames, int width, int height, const import::LensFit lenses[2],
           Eigen::Matrix3d* turn, std::string* error) {
#ifdef NUVREL_HAVE_FEATURES2D
    const std::unique_ptr<FrameSource> source = OpenFootage(path, error);
    if (!source || !CheckSize(*source, width, height, path, error)) return false;
    const StereoGeometry& geometry = source->Geometry();
    const int eyeWidth = geometry.EyeWidth(), eyeHeight = geometry.frameHeight;
    // Each eye's tables with the lenses as they stand, no turn.
    std::unique_ptr<int[]> maps[2][2];
    for (int eye = 0; eye < 2; ++eye) {
        CameraModel model;
        CameraDistort distort;
        RecordsOf(lenses[eye], Eigen::Matrix3d::Identity(), eyeWidth, eyeHeight, &model, &distort);
        int* mapX = nullptr;
        int* mapY = nullptr;
        if (nuvrel_fisheye(model, distort, eyeWidth, eyeHeight, &mapX, &mapY, 0, 0, 0.0) != 0) {
            *error = "cannot build the eyes' tables";
            return false;
        }
        maps[eye][0].reset(mapX);
        maps[eye][1].reset(mapY);
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // One thread: a few views need no more, and the same matches come out on every machine.
    cv::setNumThreads(0);
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(3000);
    const cv::BFMatcher matcher(cv::NORM_HAMMING, true);
    std::vector<Eigen::Vector3d> fromRight, toLeft;
    const long long count = source->FrameCount() > 0 ? std::min(frames, source->FrameCount()) : frames;
    const int step = static_cast<int>(std::max<long long>(1, count / 10));
    int used = 0;
    if (!ReadFrames(*source, frames, step,
                    [&](const std::uint8_t* frame) {
                        std::vector<cv::KeyPoint> keys[2];
                        cv::Mat descriptors[2], views[2];
                        for (int eye = 0; eye < 2; ++eye) {
                            views[eye] = DewarpLuma(frame + eye * eyeWidth, geometry.rowStride, maps[eye][0].get(),
                                                    maps[eye][1].get(), eyeWidth, eyeHeight);
                            orb->detectAndCompute(views[eye], cv::noArray(), keys[eye], descriptors[eye]);
                        }
                        if (descriptors[0].empty() || descriptors[1].empty()) return;
                        std::vector<cv::DMatch> matches;
                        matcher.match(descriptors[1], descriptors[0], matches);
                        for (const cv::DMatch& match : matches) {
                            cv::Point2f r = keys[1][match.queryIdx].pt;
                            const cv::Point2f l = keys[0][match.trainIdx].pt;
                            if (!RefineMatch(views[0], views[1], l, &r)) continue;
                            fromRight.push_back(scene::GridDirection(r.y, r.x, eyeWidth, eyeHeight));
                            toLeft.push_back(scene::GridDirection(l.y, l.x, eyeWidth, eyeHeight));
                        }
                    },
                    &used, error)) {
        return false;
    }
    // Matches within two rows' angle of one rotation: the far field, where a pure turn explains
    // the views; nearer points move by their parallax and are left out with the mismatches.
    const double threshold = 2.0 * kPi / (eyeHeight - 1);
    std::vector<int> kept;
    constexpr int kFewestMatches = 30;
    if (!import::FitRotation(fromRight, toLeft, threshold, turn, &kept) ||
        static_cast<int>(kept.size()) < kFewestMatches) {
        *error = "too few features match between the eyes to align them (" + std::to_string(kept.size()) + " of " +
                 std::to_string(fromRight.size()) + " matches agree on one turn, " + std::to_string(kFewestMatches) +
                 " are needed): use footage with more detail far away, or more of it";
        return false;
    }
    // The vertical disparity left: each kept right point turned onto the left view, in rows.
    std::vector<double> rows;
    for (const int i : kept) {
        const Eigen::Vector2d left = scene::GridPosition(toLeft[i], eyeWidth, eyeHeight);
        const Eigen::Vector2d right = scene::GridPosition(*turn * fromRight[i], eyeWidth, eyeHeight);
        rows.push_back(std::abs(left.y() - right.y()));
    }
    std::sort(rows.begin(), rows.end());
    const Eigen::AngleAxisd angle(*turn);
    std::fprintf(stderr,
                 "nuvrel rig: the right eye is turned by %.3f degrees relative to the left (%d far-field matches "
                 "of %zu in %d frame%s)\n"
                 "  vertical disparity left: median %.3f rows, 95th percentile %.3f rows\n",
                 angle.angle() / kDegree, static_cast<int>(kept.size()), fromRight.size(), used,
                 used == 1 ? "" : "s", rows[rows.size() / 2], rows[std::min(rows.size() - 1, rows.size() * 95 / 100)]);
    return true;
#else
    (void)path, (void)frames, (void)width, (void)height, (void)lenses, (void)turn;
    *error = "--align is not built in (it needs OpenCV's features2d: scripts/install-deps test, then rebuild)";
    return false;
#endif
}

#endif  // NUVREL_HAVE_IMPORT

}  // namespace

int RunRig(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, kOptions, &arguments, &error)) return UsageError("rig", error);
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!arguments.positionals.empty()) {
        return UsageError("rig", "unexpected argument '" + arguments.positionals.front() + "'");
    }
    if (!arguments.Has("output")) return UsageError("rig", "-o OUT is needed");
    double fov = 0.0;
    if (!arguments.Has("fov")) return UsageError("rig", "--fov DEG is needed (the lens's field of view)");
    if (!ParseNumber(arguments.Value("fov"), 1.0, 360.0, &fov)) {
        return UsageError("rig", "--fov '" + arguments.Value("fov") + "' is not a field of view from 1 to 360 degrees");
    }
    int width = 0, height = 0;
    if (arguments.Has("size") && (!ParseSize(arguments.Value("size"), &width, &height) || width % 2 != 0)) {
        return UsageError("rig", "--size '" + arguments.Value("size") + "' is not WxH with an even width");
    }
    if (width == 0 && !arguments.Has("detect") && !arguments.Has("align")) {
        return UsageError("rig", "--size WxH is needed without --detect or --align");
    }
    double circle = 0.0;
    if (arguments.Has("circle") && !ParseNumber(arguments.Value("circle"), 2.0, 1e6, &circle)) {
        return UsageError("rig", "--circle '" + arguments.Value("circle") + "' is not a diameter in pixels");
    }
    if (arguments.Has("circle") && arguments.Has("detect")) {
        return UsageError("rig", "--circle and --detect both give the image circle: give one");
    }
    double baseline = 0.064;
    if (arguments.Has("baseline") && !ParseNumber(arguments.Value("baseline"), 0.001, 0.3, &baseline)) {
        return UsageError("rig", "--baseline '" + arguments.Value("baseline") + "' is not 0.001 to 0.3 metres");
    }
    long long frames = 300;
    if (arguments.Has("frames") && !ParseCount(arguments.Value("frames"), 1, 100000, &frames)) {
        return UsageError("rig", "--frames '" + arguments.Value("frames") + "' is not a count from 1 to 100000");
    }
    const std::string output = arguments.Value("output");
#ifndef NUVREL_HAVE_IMPORT
    (void)fov, (void)circle, (void)baseline, (void)frames;
    std::fprintf(stderr, "nuvrel rig: not built in (it needs OpenCV's core module and yaml-cpp: %s)\n",
                 InstallAndRebuild("import").c_str());
    return kExitFailure;
#else
    if (!arguments.Has("overwrite") && ReplacesAFile(output)) {
        std::fprintf(stderr, "nuvrel rig: %s exists (-y replaces it)\n", output.c_str());
        return kExitFailure;
    }

    // The lenses: nominal, or from the circles found.
    import::LensFit lenses[2];
    std::string how;
    if (arguments.Has("detect")) {
        import::ImageCircle circles[2];
        Footage footage;
        if (!Detect(arguments.Value("detect"), frames, width, height, circles, &footage, &error)) {
            std::fprintf(stderr, "nuvrel rig: %s\n", error.c_str());
            return kExitFailure;
        }
        width = footage.frameWidth;
        height = footage.frameHeight;
        for (int eye = 0; eye < 2; ++eye) {
            lenses[eye] = import::NominalLens(fov, 2 * circles[eye].radius, circles[eye].cx, circles[eye].cy);
        }
        char text[300];
        std::snprintf(text, sizeof text,
                      "# the image circles found in %s: left diameter %.2f px, right %.2f px (residuals %.3f and "
                      "%.3f px)\n",
                      arguments.Value("detect").c_str(), 2 * circles[0].radius, 2 * circles[1].radius,
                      circles[0].residual, circles[1].residual);
        how = text;
    } else {
        if (width == 0) {
            // --align alone: the footage gives the size.
            const std::unique_ptr<FrameSource> source = OpenFootage(arguments.Value("align"), &error);
            if (!source) {
                std::fprintf(stderr, "nuvrel rig: %s\n", error.c_str());
                return kExitFailure;
            }
            width = source->Geometry().frameWidth;
            height = source->Geometry().frameHeight;
        }
        const double diameter = circle > 0.0 ? circle : height;
        for (auto& lens : lenses) lens = import::NominalLens(fov, diameter, (width / 2 - 1) / 2.0, (height - 1) / 2.0);
        how = "# an image circle of " + import::FormatNumber(diameter) + " px centred in each eye\n";
    }

    import::RigAlignment alignment;
    alignment.baseline = baseline;
    if (arguments.Has("align")) {
        Eigen::Matrix3d turn;
        if (!Align(arguments.Value("align"), frames, width, height, lenses, &turn, &error)) {
            std::fprintf(stderr, "nuvrel rig: %s\n", error.c_str());
            return kExitFailure;
        }
        // The right view showed a far point at right-view direction v where the left shows it at
        // turn * v: the right camera sees it along alignment.right * v = (alignment.right * turn^T)
        // * (turn * v), so that product makes it show at the left's direction.
        alignment.right = alignment.right * turn.transpose();
        how += "# the right eye's turn estimated from " + arguments.Value("align") + "\n";
    }

    std::string text = import::FormatCalibration(width / 2, height, lenses[0], lenses[1], alignment);
    text += "\n# Made by nuvrel rig " + std::string(NUVREL_VERSION_STRING) + " without a target: equidistant lenses of " +
            import::FormatNumber(fov) + " degrees across\n" + how +
            "# no distortion terms; the IMU section is a placeholder (identity, offset 0); the baseline is "
            "nominal.\n";
    if (output == "-") {
        std::fputs(text.c_str(), stdout);
        return kExitSuccess;
    }
    // Whole or not at all, beside OUT first: a failed write leaves an old file as it was.
    OutputFile file;
    if (!file.Open(output, &error) || !file.Write(text.data(), text.size(), &error) ||
        !file.Commit(&error, arguments.Has("overwrite"))) {
        std::fprintf(stderr, "nuvrel rig: %s\n", error.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "nuvrel rig: wrote %s (nuvrel check %s --size %dx%d shows what the lenses give)\n",
                 output.c_str(), output.c_str(), width, height);
    return kExitSuccess;
#endif
}

}  // namespace nuvrel::tool
