// nuvrel import: converts a stereo fisheye calibration made with OpenCV or Kalibr into the
// calibration file, and says how well the library's lens model fits the source's.
//
// The file is written only when both eyes fit within --max-error pixels (or with --force), and
// never over an existing file unless --overwrite is given: a calibration is the one input a rig's
// every video depends on, so replacing one is a decision the user makes. The text is checked with
// the library's own parser before it is put in place; with --overwrite it goes to a temporary
// file beside the target first and is renamed over it, so a failed write leaves the old file.
//
// The readers, the fit and the writer live in src/calibration/import; without OpenCV's core module
// and yaml-cpp at build time the command only says that it is not built in.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "commands.h"

#ifdef NUVREL_HAVE_IMPORT
#include <Eigen/Geometry>

#include "nuvrel.h"
#include "stereo_import.h"
#endif

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel import --from opencv|kalibr FILE... -o OUT [options]\n"
    "\n"
    "Converts a stereo fisheye calibration into a calibration file for this library:\n"
    "  --from opencv  a cv::FileStorage file (YAML, XML or JSON) of cv::fisheye::stereoCalibrate:\n"
    "                 K1, K2 (or M1, M2), D1, D2 (four terms), R, T, image_width, image_height;\n"
    "                 the keys may be spread over several files (intrinsics.yml extrinsics.yml)\n"
    "  --from kalibr  a Kalibr camchain.yaml: cam0 (left) and cam1 (right), camera_model pinhole,\n"
    "                 distortion_model equidistant, intrinsics, distortion_coeffs, resolution,\n"
    "                 T_cn_cnm1\n"
    "The lens model is refitted (one focal length, three radial terms) over the angles the lens\n"
    "covers, and the rotation between the cameras is split so that both dewarped views are level.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT   the calibration file to write ('-' for standard output)\n"
    "  --image-size WxH   the calibration image size, for an OpenCV file without image_width/height\n"
    "  --unit m|cm|mm     the unit of OpenCV's T, i.e. of the checkerboard square size (default m)\n"
    "  --max-error PX     refuse a fit worse than PX pixels anywhere in the image (default 0.5)\n"
    "  --force            write the file even when the fit is worse than --max-error\n"
    "  --overwrite        replace OUT if it exists (otherwise an existing OUT is refused)\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed, 2 a usage error.\n";

const std::vector<OptionSpec> kOptions = {{"from", true},       {"output", true, 'o'}, {"image-size", true},
                                          {"unit", true},       {"max-error", true},   {"force", false},
                                          {"overwrite", false}, {"help", false}};

bool ParsePixels(const std::string& text, double* value) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0' && *value > 0.0 && std::isfinite(*value);
}

#ifdef NUVREL_HAVE_IMPORT

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

// A baseline beyond this is not a head-mounted or hand-held stereo pair: T is likely in mm or cm.
constexpr double kLargeBaseline = 1.0;

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes text to path and checks it with the library's parser. An existing path is replaced only
// with overwrite. False with a message; nothing is left behind on failure.
bool WriteCalibration(const std::string& path, const std::string& text, bool overwrite, std::string* error) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::string written = path;
    int fd = -1;
    if (overwrite) {
        std::vector<char> pattern(path.begin(), path.end());
        const char suffix[] = ".import-XXXXXX";
        pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
        fd = ::mkstemp(pattern.data());
        written = pattern.data();
        if (fd >= 0) ::fchmod(fd, 0666 & ~mask);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (fd < 0) {
        *error = "cannot create " + written + ": " + std::strerror(errno);
        return false;
    }
    const bool wrote = WriteAll(fd, text);
    const int savedErrno = errno;
    if (::close(fd) != 0 || !wrote) {
        *error = "cannot write " + written + ": " + std::strerror(wrote ? errno : savedErrno);
        ::unlink(written.c_str());
        return false;
    }
    int size[2];
    double left[15], right[15], imuOrientation[3], imuTimeOffset = 0.0;
    if (CalibrationResultParser::Parse(written.c_str(), size, left, right, imuOrientation, &imuTimeOffset) != 1) {
        *error = "the written file " + written + " is not accepted by the calibration parser; please report this";
        ::unlink(written.c_str());
        return false;
    }
    if (overwrite && ::rename(written.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(written.c_str());
        return false;
    }
    return true;
}

void PrintEye(std::FILE* out, const char* eye, const import::SourceCamera& source, const import::LensFit& fit) {
    std::fprintf(out, "  %s eye  focal length %.3f px, from fx %.6g, fy %.6g, skew %.3g\n", eye, fit.focal, source.fx,
                 source.fy, source.alpha);
    std::fprintf(out, "             radial %.5g, %.5g, %.5g, from k1..k4 %.6g, %.6g, %.6g, %.6g\n", fit.k1, fit.k2,
                 fit.k3, source.k[0], source.k[1], source.k[2], source.k[3]);
    std::fprintf(out, "             fitted up to %.1f degrees off axis: largest error %.3f px (at %.1f degrees)\n",
                 fit.fittedAngle * kDegreesPerRadian, fit.maxError, fit.maxErrorAngle * kDegreesPerRadian);
}

int Import(const Arguments& arguments, const std::string& from, const std::vector<std::string>& inputs,
           const std::string& output) {
    std::string input;
    for (const std::string& name : inputs) input += (input.empty() ? "" : ", ") + name;
    import::SourceRig rig;
    std::string error;
    bool read = false;
    if (from == "opencv") {
        import::OpenCvOptions options;
        if (arguments.Has("image-size")) {
            ParseSize(arguments.Value("image-size"), &options.imageWidth, &options.imageHeight);
        }
        if (arguments.Has("unit")) {
            const std::string& unit = arguments.Value("unit");
            options.metresPerUnit = unit == "mm" ? 0.001 : unit == "cm" ? 0.01 : 1.0;
        }
        read = import::ReadOpenCvCalibration(inputs, options, &rig, &error);
    } else {
        read = import::ReadKalibrCamchain(inputs[0], &rig, &error);
    }
    if (!read) {
        std::fprintf(stderr, "nuvrel import: %s: %s\n", input.c_str(), error.c_str());
        return kExitFailure;
    }

    import::RigAlignment alignment;
    if (!import::AlignRig(rig.rotation, rig.translation, &alignment, &error)) {
        std::fprintf(stderr, "nuvrel import: %s: %s\n", input.c_str(), error.c_str());
        return kExitFailure;
    }
    const import::LensFit left = import::FitLens(rig.cameras[0]);
    const import::LensFit right = import::FitLens(rig.cameras[1]);
    const std::string text =
        import::FormatCalibration(rig.cameras[0].width, rig.cameras[0].height, left, right, alignment);

    // With the file on standard output the report goes to standard error.
    const bool toStdout = output == "-";
    std::FILE* report = toStdout ? stderr : stdout;
    std::fprintf(report, "nuvrel import: %s calibration %s, %d x %d pixels\n", from.c_str(), input.c_str(),
                 rig.cameras[0].width, rig.cameras[0].height);
    PrintEye(report, "left ", rig.cameras[0], left);
    PrintEye(report, "right", rig.cameras[1], right);
    // The view reaches 90 degrees off the output's axis, plus the eye's turn away from it.
    const Eigen::Matrix3d* turns[2] = {&alignment.left, &alignment.right};
    const import::LensFit* fits[2] = {&left, &right};
    for (int eye = 0; eye < 2; ++eye) {
        const double reach = 0.5 * kPi + Eigen::AngleAxisd(*turns[eye]).angle();
        const double fold = import::FitFoldAngle(*fits[eye], reach);
        if (fold > 0.0) {
            std::fprintf(stderr,
                         "nuvrel import: note: the %s eye's fitted lens folds back at %.1f degrees off axis, inside "
                         "the view; nuvrel check --size shows where the view repeats itself\n",
                         eye == 0 ? "left" : "right", fold * kDegreesPerRadian);
        }
    }
    std::fprintf(report, "  baseline   %.4f m (the right eye's position)\n", alignment.baseline);
    std::fprintf(report,
                 "  rotation   the cameras are %.3f degrees apart: each eye turned by half (%.3f degrees),\n"
                 "             then both by %.3f degrees to lay the baseline level\n",
                 2.0 * alignment.halfTurn * kDegreesPerRadian, alignment.halfTurn * kDegreesPerRadian,
                 alignment.levelTurn * kDegreesPerRadian);
    if (alignment.baseline > kLargeBaseline) {
        std::fprintf(stderr, "nuvrel import: note: a baseline of %.4g m is unusual%s\n", alignment.baseline,
                     from == "opencv" ? "; if T is in millimetres or centimetres, give --unit mm or --unit cm" : "");
    }

    double maxError = 0.5;
    if (arguments.Has("max-error")) ParsePixels(arguments.Value("max-error"), &maxError);
    const double worst = std::fmax(left.maxError, right.maxError);
    if (!(worst <= maxError)) {
        if (!arguments.Has("force")) {
            std::fprintf(stderr,
                         "nuvrel import: refused: the %s eye's fit is off by up to %.3f px, more than --max-error "
                         "%g; --force writes it anyway\n",
                         left.maxError >= right.maxError ? "left" : "right", worst, maxError);
            return kExitFailure;
        }
        std::fprintf(stderr, "nuvrel import: warning: the fit is off by up to %.3f px (more than %g), written anyway\n",
                     worst, maxError);
    }

    if (toStdout) {
        std::fputs(text.c_str(), stdout);
        return kExitSuccess;
    }
    if (!WriteCalibration(output, text, arguments.Has("overwrite"), &error)) {
        std::fprintf(stderr, "nuvrel import: %s\n", error.c_str());
        return kExitFailure;
    }
    std::fprintf(report, "wrote %s (nuvrel check %s --size WxH shows what set-up makes of it)\n", output.c_str(),
                 output.c_str());
    return kExitSuccess;
}

#endif  // NUVREL_HAVE_IMPORT

}  // namespace

int RunImport(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, kOptions, &arguments, &error)) {
        return UsageError("import", error);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!arguments.Has("from")) return UsageError("import", "--from opencv or --from kalibr is needed");
    const std::string from = arguments.Value("from");
    if (from != "opencv" && from != "kalibr") {
        return UsageError("import", "--from '" + from + "': known sources are opencv and kalibr");
    }
    if (arguments.positionals.empty()) return UsageError("import", "expected the calibration FILE to import");
    if (from == "kalibr" && arguments.positionals.size() != 1) {
        return UsageError("import", "expected one camchain FILE");
    }
    if (!arguments.Has("output") || arguments.Value("output").empty()) {
        return UsageError("import", "-o OUT is needed (the calibration file to write)");
    }
    int width = 0, height = 0;
    if (arguments.Has("image-size") &&
        (from != "opencv" || !ParseSize(arguments.Value("image-size"), &width, &height))) {
        return UsageError("import",
                          from != "opencv" ? "--image-size is for OpenCV files (a camchain has its resolution)"
                                           : "--image-size '" + arguments.Value("image-size") + "' is not of the form WxH");
    }
    if (arguments.Has("unit")) {
        const std::string& unit = arguments.Value("unit");
        if (from != "opencv") return UsageError("import", "--unit is for OpenCV files (Kalibr works in metres)");
        if (unit != "m" && unit != "cm" && unit != "mm") {
            return UsageError("import", "--unit '" + unit + "': give m, cm or mm");
        }
    }
    double maxError = 0.0;
    if (arguments.Has("max-error") && !ParsePixels(arguments.Value("max-error"), &maxError)) {
        return UsageError("import", "--max-error '" + arguments.Value("max-error") + "' is not a positive number of pixels");
    }
    const std::string& output = arguments.Value("output");

#ifdef NUVREL_HAVE_IMPORT
    if (output != "-" && !arguments.Has("overwrite") && Exists(output)) {
        std::fprintf(stderr, "nuvrel import: %s exists; give --overwrite to replace it\n", output.c_str());
        return kExitFailure;
    }
    return Import(arguments, from, arguments.positionals, output);
#else
    std::fprintf(stderr,
                 "nuvrel import: the importer was not built in: this nuvrel was built without OpenCV's core module "
                 "and yaml-cpp (install libopencv-core-dev and libyaml-cpp-dev and build again)\n");
    return kExitFailure;
#endif
}

}  // namespace nuvrel::tool
