// nuvrel import: converts a stereo fisheye calibration made with OpenCV or Kalibr into the
// calibration file, and says how well the library's lens model fits the source's.
//
// The file is written only when both eyes' rows fit within --max-error pixels and their columns
// within --max-column-error (rows are what a stereo viewer cannot fuse), neither eye's lens folds
// back inside its view, and the baseline is a stereo rig's (1 cm to 0.3 m), or with --force; and
// never over an existing file unless -y (--overwrite) is given: a calibration is the one input a rig's
// every video depends on, so replacing one is a decision the user makes. The text is checked with
// the library's own parser before it is put in place: it goes to a temporary file beside the
// target first (output_file.h) and is renamed over it, so a failed write leaves the old file.
//
// The report goes to standard output (standard error when the file goes to standard output), the
// notes, warnings and verdicts to standard error; standard output is flushed before each of those,
// so that with both streams on one pipe the report comes before the verdict it leads to. OpenCV's
// own log is silenced: every failure is said here, in this tool's words.
//
// The readers, the fit and the writer live in src/calibration/import; without OpenCV's core module
// and yaml-cpp at build time the command only says that it is not built in.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "built_in.h"
#include "commands.h"
#include "output_file.h"

#ifdef NUVREL_HAVE_IMPORT
#include <Eigen/Geometry>
#include <opencv2/core/utils/logger.hpp>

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
    "                 K1, K2 (or M1, M2), D1, D2 (four terms), R, T, image_width and image_height\n"
    "                 (or image_size: [w, h]); the keys may be spread over several files\n"
    "                 (intrinsics.yml extrinsics.yml)\n"
    "  --from kalibr  a Kalibr camchain.yaml: cam0 (left) and cam1 (right), camera_model pinhole with\n"
    "                 distortion_model equidistant, or the wide-angle ds, eucm or omni (radtan or\n"
    "                 none); intrinsics, distortion_coeffs, resolution, T_cn_cnm1\n"
    "The rotation between the cameras is split so that both dewarped views are level, and each lens\n"
    "is refitted (one focal length, three radial terms) over every angle its view uses, for the\n"
    "smallest largest error, the rows before the columns.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT   the calibration file to write ('-' for standard output)\n"
    "  --image-size WxH   the calibration image size, for an OpenCV file without image_width/height\n"
    "  --unit m|cm|mm     the unit of OpenCV's T, i.e. of the checkerboard square size (default m)\n"
    "  --cameras I,J      of a camchain, camI as the left eye and camJ as the right (default 0,1)\n"
    "  --swap             the second camera is the left eye (the first the right)\n"
    "  --max-error PX     refuse a fit whose rows are off by more than PX pixels anywhere in the\n"
    "                     view (default 0.5)\n"
    "  --max-column-error PX  the same for the columns (default 1; fx != fy goes there)\n"
    "  --force            write the file even when the fit is worse than these, a lens folds\n"
    "                     back inside the view, or the baseline is outside 1 cm .. 0.3 m\n"
    "  -y, --overwrite    replace OUT if it exists (otherwise an existing OUT is refused)\n"
    "  -h, --help         show this text\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed, 2 a usage error.\n";

const std::vector<OptionSpec> kOptions = {{"from", true},      {"output", true, 'o'}, {"image-size", true},
                                          {"unit", true},      {"cameras", true},     {"swap", false},
                                          {"max-error", true}, {"max-column-error", true}, {"force", false},
                                          {"overwrite", false, 'y'}, {"help", false}};

// "I,J": two different camera numbers.
bool ParseCameras(const std::string& text, int* first, int* second) {
    const std::size_t comma = text.find(',');
    long long a = 0, b = 0;
    if (comma == std::string::npos || !ParseCount(text.substr(0, comma), 0, 99, &a) ||
        !ParseCount(text.substr(comma + 1), 0, 99, &b) || a == b) {
        return false;
    }
    *first = static_cast<int>(a);
    *second = static_cast<int>(b);
    return true;
}

bool ParsePixels(const std::string& text, double* value) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0' && *value > 0.0 && std::isfinite(*value);
}

#ifdef NUVREL_HAVE_IMPORT

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

// A stereo rig's baseline: eyes are some 6 cm apart, camera rigs from a centimetre or two to a
// few decimetres. Outside this, T was almost surely read in another unit.
constexpr double kSmallestBaseline = 0.01;
constexpr double kLargestBaseline = 0.3;

// A principal point this far from the image's centre (as a share of the image's width or height)
// suggests an image size that is not the calibration's.
constexpr double kPrincipalPointOffCentre = 0.1;

// Notes, warnings and verdicts: after what the report has said so far.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    std::fflush(stdout);
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("nuvrel import: ", stderr);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Writes text to path and checks it with the library's parser before it is put in place. An
// existing path is replaced only with overwrite. False with a message; nothing is left behind on
// failure.
bool WriteCalibration(const std::string& path, const std::string& text, bool overwrite, std::string* error) {
    OutputFile file;
    if (!file.Open(path, error) || !file.Write(text.data(), text.size(), error)) {
        return false;
    }
    int size[2];
    double left[15], right[15], imuOrientation[3], imuTimeOffset = 0.0;
    if (!file.IsStream() && CalibrationResultParser::Parse(file.TemporaryPath().c_str(), size, left, right,
                                                          imuOrientation, &imuTimeOffset) != 1) {
        *error = "the written file is not accepted by the calibration parser; please report this";
        return false;
    }
    return file.Commit(error, overwrite);
}

void PrintEye(std::FILE* out, const char* eye, const import::SourceCamera& source, const import::LensFit& fit) {
    std::fprintf(out, "  %s eye  focal length %.3f px, from fx %.6g, fy %.6g, skew %.3g\n", eye, fit.focal, source.fx,
                 source.fy, source.alpha);
    std::fprintf(out, "             radial %.5g, %.5g, %.5g, from ", fit.k1, fit.k2, fit.k3);
    switch (source.lens) {
        case import::SourceLens::kEquidistant:
            std::fprintf(out, "k1..k4 %.6g, %.6g, %.6g, %.6g\n", source.k[0], source.k[1], source.k[2], source.k[3]);
            break;
        case import::SourceLens::kDoubleSphere:
            std::fprintf(out, "a double-sphere lens, xi %.6g, alpha %.6g\n", source.xi, source.lensAlpha);
            break;
        case import::SourceLens::kExtendedUnified:
            std::fprintf(out, "an extended unified lens, alpha %.6g, beta %.6g\n", source.lensAlpha, source.beta);
            break;
        case import::SourceLens::kOmni:
            std::fprintf(out, "an omni lens, xi %.6g, k1, k2 %.6g, %.6g, p1, p2 %.6g, %.6g\n", source.xi,
                         source.k[0], source.k[1], source.k[2], source.k[3]);
            break;
    }
    std::fprintf(out, "             the view reaches %.1f degrees off axis; fitted up to %.1f\n",
                 fit.viewAngle * kDegreesPerRadian, fit.fittedAngle * kDegreesPerRadian);
    std::fprintf(out, "             largest error %.3f px (at %.1f degrees): rows %.3f px, columns %.3f px\n",
                 fit.maxError, fit.maxErrorAngle * kDegreesPerRadian, fit.maxVertical, fit.maxHorizontal);
}

const char* UnitName(double metresPerUnit) {
    return metresPerUnit == 0.001 ? "millimetres" : metresPerUnit == 0.01 ? "centimetres" : "metres";
}

std::string Length(double metres) {
    char text[48];
    if (metres < 0.01) {
        std::snprintf(text, sizeof text, "%.3g mm", metres * 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.4g m", metres);
    }
    return text;
}

int Import(const Arguments& arguments, const std::string& from, const std::vector<std::string>& inputs,
           const std::string& output) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const bool force = arguments.Has("force");
    std::string input;
    for (const std::string& name : inputs) input += (input.empty() ? "" : ", ") + name;
    import::SourceRig rig;
    std::string error;
    bool read = false;
    import::OpenCvOptions options;
    if (from == "opencv") {
        if (arguments.Has("image-size")) {
            ParseSize(arguments.Value("image-size"), &options.imageWidth, &options.imageHeight);
        }
        if (arguments.Has("unit")) {
            const std::string& unit = arguments.Value("unit");
            options.metresPerUnit = unit == "mm" ? 0.001 : unit == "cm" ? 0.01 : 1.0;
        }
        read = import::ReadOpenCvCalibration(inputs, options, &rig, &error);
    } else {
        int first = 0, second = 1;
        if (arguments.Has("cameras")) ParseCameras(arguments.Value("cameras"), &first, &second);
        read = import::ReadKalibrCamchain(inputs[0], &rig, &error, first, second);
    }
    if (!read) {
        Say("%s: %s\n", input.c_str(), error.c_str());
        return kExitFailure;
    }
    if (arguments.Has("swap")) import::SwapEyes(&rig);

    import::RigAlignment alignment;
    if (!import::AlignRig(rig.rotation, rig.translation, &alignment, &error)) {
        Say("%s: %s%s\n", input.c_str(), error.c_str(),
            error.find("not to the right") != std::string::npos
                ? (arguments.Has("swap") ? " (without --swap it is)" : "; if it is the right eye, give --swap")
                : "");
        return kExitFailure;
    }
    const Eigen::Matrix3d* turns[2] = {&alignment.left, &alignment.right};
    const import::LensFit fits[2] = {import::FitLens(rig.cameras[0], alignment.left),
                                     import::FitLens(rig.cameras[1], alignment.right)};
    const int width = rig.cameras[0].width, height = rig.cameras[0].height;
    const std::string text = import::FormatCalibration(width, height, fits[0], fits[1], alignment);

    // With the file on standard output the report goes to standard error.
    const bool toStdout = output == "-";
    std::FILE* report = toStdout ? stderr : stdout;
    std::fprintf(report, "nuvrel import: %s calibration %s, %d x %d pixels\n", from.c_str(), input.c_str(), width,
                 height);
    std::fprintf(report, "  cameras    %s as the left eye, %s as the right\n", rig.names[0].c_str(),
                 rig.names[1].c_str());
    PrintEye(report, "left ", rig.cameras[0], fits[0]);
    PrintEye(report, "right", rig.cameras[1], fits[1]);
    std::fprintf(report, "  baseline   %s (the right eye's position)\n", Length(alignment.baseline).c_str());
    std::fprintf(report,
                 "  rotation   the cameras are %.3f degrees apart: each eye turned by half (%.3f degrees),\n"
                 "             then both by %.3f degrees to lay the baseline level\n",
                 2.0 * alignment.halfTurn * kDegreesPerRadian, alignment.halfTurn * kDegreesPerRadian,
                 alignment.levelTurn * kDegreesPerRadian);
    if (rig.all.size() > 2 && !arguments.Has("cameras")) {
        std::string all;
        for (const std::string& name : rig.all) all += (all.empty() ? "" : ", ") + name;
        Say("note: the camchain holds %zu cameras (%s); %s and %s are used, --cameras I,J picks others\n",
            rig.all.size(), all.c_str(), rig.names[0].c_str(), rig.names[1].c_str());
    }
    for (int eye = 0; eye < 2; ++eye) {
        const import::SourceCamera& camera = rig.cameras[eye];
        const double dx = camera.cx - 0.5 * (width - 1), dy = camera.cy - 0.5 * (height - 1);
        if (std::fabs(dx) > kPrincipalPointOffCentre * width || std::fabs(dy) > kPrincipalPointOffCentre * height) {
            Say("warning: the %s eye's principal point (%.1f, %.1f) is %.0f px from the centre of the %d x %d image%s\n",
                eye == 0 ? "left" : "right", camera.cx, camera.cy, std::hypot(dx, dy), width, height,
                options.imageWidth > 0 ? "; is --image-size the size the calibration was made at?" : "");
        }
    }

    // The verdicts; each is a refusal unless --force.
    int refusals = 0;
    const auto verdict = [&](const std::string& what) {
        if (force) {
            Say("warning: %s; written anyway (--force)\n", what.c_str());
        } else {
            Say("refused: %s\n", what.c_str());
            ++refusals;
        }
    };
    char line[512];
    for (int eye = 0; eye < 2; ++eye) {
        const import::LensFit& fit = fits[eye];
        const char* name = eye == 0 ? "left" : "right";
        if (fit.sourceFold > 0.0) {
            std::snprintf(line, sizeof line,
                          "the %s eye's source lens (%s) folds back at %.1f degrees off axis, inside the image and "
                          "the view, which reaches %.1f: %.1f %% of the view lies beyond, where the source's model "
                          "means nothing",
                          name, rig.names[eye].c_str(), fit.sourceFold * kDegreesPerRadian,
                          fit.viewAngle * kDegreesPerRadian,
                          100.0 * import::ViewShareBeyond(fit, *turns[eye], fit.sourceFold, width, height));
            verdict(line);
        }
        // Beyond the fitted lens's fold the view repeats what it showed before the fold, wherever the
        // folded radius comes back into the image; where it stays outside, the view shows the border.
        const double fold = import::FitFoldAngle(fit, fit.viewAngle);
        const double repeated = fold > 0.0 ? import::ViewShareBeyond(fit, *turns[eye], fold, width, height) : 0.0;
        if (repeated > 0.0) {
            std::snprintf(line, sizeof line,
                          "the %s eye's fitted lens folds back at %.1f degrees off axis, inside the view, which "
                          "reaches %.1f: %.1f %% of the view repeats another part (nuvrel check --size shows where)",
                          name, fold * kDegreesPerRadian, fit.viewAngle * kDegreesPerRadian, 100.0 * repeated);
            verdict(line);
        } else if (fold > 0.0) {
            Say("note: the %s eye's fitted lens folds back at %.1f degrees off axis, inside the view but beyond the "
                "image's edge, so nothing repeats\n",
                name, fold * kDegreesPerRadian);
        }
    }
    if (!(alignment.baseline >= kSmallestBaseline && alignment.baseline <= kLargestBaseline)) {
        const std::string unit =
            from != "opencv" ? "metres, as Kalibr writes it"
            : arguments.Has("unit") ? std::string(UnitName(options.metresPerUnit)) + ", --unit " + arguments.Value("unit")
                                    : "metres, the default";
        std::snprintf(line, sizeof line, "the baseline is %s (T read in %s), not a stereo rig's 1 cm .. 0.3 m%s",
                      Length(alignment.baseline).c_str(), unit.c_str(),
                      from == "opencv" ? "; --unit gives the unit of T (that of the square size)" : "");
        verdict(line);
    }
    double maxError = 0.5, maxColumnError = 1.0;
    if (arguments.Has("max-error")) ParsePixels(arguments.Value("max-error"), &maxError);
    if (arguments.Has("max-column-error")) ParsePixels(arguments.Value("max-column-error"), &maxColumnError);
    for (int eye = 0; eye < 2; ++eye) {
        const import::LensFit& fit = fits[eye];
        const char* name = eye == 0 ? "left" : "right";
        if (!(fit.maxVertical <= maxError)) {
            std::snprintf(line, sizeof line, "the %s eye's rows are off by up to %.3f px, more than --max-error %g",
                          name, fit.maxVertical, maxError);
            verdict(line);
        }
        if (!(fit.maxHorizontal <= maxColumnError)) {
            std::snprintf(line, sizeof line,
                          "the %s eye's columns are off by up to %.3f px, more than --max-column-error %g", name,
                          fit.maxHorizontal, maxColumnError);
            verdict(line);
        }
    }
    if (refusals > 0) {
        Say("nothing written; --force writes it anyway\n");
        return kExitFailure;
    }

    if (toStdout) {
        std::fputs(text.c_str(), stdout);
        return kExitSuccess;
    }
    if (!WriteCalibration(output, text, arguments.Has("overwrite"), &error)) {
        Say("%s\n", error.c_str());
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
    int first = 0, second = 0;
    if (arguments.Has("cameras") && (from != "kalibr" || !ParseCameras(arguments.Value("cameras"), &first, &second))) {
        return UsageError("import", from != "kalibr"
                                        ? "--cameras is for Kalibr camchains (an OpenCV file holds two; --swap "
                                          "exchanges them)"
                                        : "--cameras '" + arguments.Value("cameras") +
                                              "' is not two different camera numbers I,J (as in cam0, cam1)");
    }
    double maxError = 0.0;
    for (const char* option : {"max-error", "max-column-error"}) {
        if (arguments.Has(option) && !ParsePixels(arguments.Value(option), &maxError)) {
            return UsageError("import", std::string("--") + option + " '" + arguments.Value(option) +
                                            "' is not a positive number of pixels");
        }
    }
#ifdef NUVREL_HAVE_IMPORT
    const std::string& output = arguments.Value("output");
    if (!arguments.Has("overwrite") && ReplacesAFile(output)) {
        std::fflush(stdout);
        std::fprintf(stderr, "nuvrel import: %s exists; give -y (--overwrite) to replace it\n", output.c_str());
        return kExitFailure;
    }
    return Import(arguments, from, arguments.positionals, output);
#else
    std::fprintf(stderr, "nuvrel import: the importer was not built in: it needs OpenCV's core module and yaml-cpp (%s)\n",
                 InstallAndRebuild("import").c_str());
    return kExitFailure;
#endif
}

}  // namespace nuvrel::tool
