// nuvrel check: reads a calibration file the way set-up does and says what it holds, or where and
// why it is rejected, and warns about what set-up accepts but is probably wrong (--strict refuses
// such a file). With --size it also shows each eye's camera record as set-up derives it for that
// side-by-side frame size, and what the lens gives there: the share of the view inside the image,
// how far the image reaches, the lens's fold, pixels per degree and the vertical disparity between
// the eyes; --png draws the coverage. The records and the coverage are those of the stereo layer's
// set-up, so that --swap-eyes and --rotate show what the dewarp with the same options gets (a turned
// view may look past the lens).
//
// With --calib RIG and a video (and --motion FILE, or the motion the dewarp would find beside the
// video or in it), it checks the camera's motion data instead and shows the shake and the
// stabilisation's correction (motion_report.h), with a plot for --png.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "calibration/calibration_explanation.h"
#include "calibration/calibration_warnings.h"
#include "calibration_report.h"
#include "commands.h"
#include "frame_layout.h"
#include "motion_report.h"
#include "nuvrel.h"
#include "stabilisation_job.h"
#include "stereo/stereo_dewarper.h"
#include "stereo/view_rotation.h"
#include "view_options.h"

namespace nuvrel::tool {

namespace {

// Carries one check from its arguments to an exit status. ScanCheckArguments fills a CheckJob,
// which the later steps only read, and RunCheck then takes one of two paths: CheckMotion for a
// video's motion data, or reading, judging and printing a calibration file, with ShowFrameSize
// added when a frame size was given. Usage errors are settled before the calibration is read.
// Verdicts, including rejections, go to standard output as the command's result, while a picture
// that cannot be written is reported on standard error.
constexpr const char kUsage[] =
    "Usage: nuvrel check FILE [--strict] [--size WxH [--png FILE] [--swap-eyes] [--rotate Y,P,R]\n"
    "                         [--eye-size WxH]] [--verbose]\n"
    "       nuvrel check --calib RIG [--motion FILE] [--smooth SECONDS] [--horizon] [--png PLOT] IN\n"
    "\n"
    "Reads a stereo calibration file ([Left], [Right] and [IMU] sections). When the file is\n"
    "accepted, shows its values and warns about what set-up accepts but is probably wrong, each\n"
    "with its line; when it is rejected, shows the line at fault and the reason.\n"
    "\n"
    "Options:\n"
    "  --strict    refuse a file that draws any warning\n"
    "  --size WxH  also show each eye's camera record for side-by-side frames of WxH pixels\n"
    "              (each eye W/2 x H), as set-up derives it, and what the lens gives there:\n"
    "              coverage of the 180 x 180 degree view, reach, fold, pixels per degree,\n"
    "              vertical disparity between the eyes\n"
    "  --png FILE  with --size: write a picture of each eye's coverage (inside the image green,\n"
    "              outside red, beyond the lens's fold amber; lines every 30 degrees)\n"
    "  --swap-eyes\n"
    "              with --size: the frames hold the right eye's image in their left half (as\n"
    "              'nuvrel dewarp --swap-eyes' reads them)\n"
    "  --rotate YAW,PITCH,ROLL\n"
    "              with --size: the view turned as 'nuvrel dewarp --rotate' turns it (degrees);\n"
    "              the records and the coverage are those of the turned view\n"
    "  --eye-size WxH\n"
    "              with --size: the figures for output eyes of WxH (as 'nuvrel dewarp\n"
    "              --eye-size' makes them): coverage, pixels per degree, disparity in its rows\n"
    "  --verbose   also show the library's own log lines (its set-up, with --size)\n"
    "  --help      show this text\n"
    "\n"
    "Motion (as 'nuvrel dewarp --stabilize' reads it for the video IN):\n"
    "  --calib RIG      the rig's calibration, whose [IMU] section places the motion data\n"
    "  --motion FILE    a GCSV or CSV gyro log, or a file with a CAMM track (default: IN's name\n"
    "                   with .gcsv beside it, else IN's own CAMM track)\n"
    "  --smooth SECONDS the smoothing (default 1; 0 locks the view to the first frame)\n"
    "  --horizon        level the view from the accelerometer's gravity\n"
    "  --png PLOT       a plot of yaw, pitch and roll over time, before (red) and after (blue)\n"
    "  Shows the shake and the correction: RMS and largest angle before and after, per axis.\n"
    "  Bad motion data is refused with its line and reason (exit 1).\n"
    "\n"
    "Exit status: 0 accepted, 1 rejected (or warned about, with --strict), 2 a usage error.\n";

// One table serves both forms of the command, so the scanner alone accepts any mixture.
// ScanCheckArguments and ScanMotionArguments refuse what does not belong to their form; an option
// added here needs a place in one of them, or it is silently ignored in the other form.
const std::vector<OptionSpec> kOptions = {{"size", true},     {"png", true},     {"strict", false},
                                          {"verbose", false}, {"help", false},   kSwapEyesOption,
                                          kRotateOption,      kEyeSizeOption,    {"calib", true},
                                          kMotionOption,      kSmoothOption,     kHorizonOption};

// Joins count values with the separator between them, none at the ends: 0.5 and 2 with ", " give
// "0.5, 2". Ten significant digits show a calibration value closely without the noise of its
// binary form, and such a number fits well within the 32 characters.
std::string Numbers(const double* values, int count, const char* separator) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%.10g", values[i]);
        text += (i > 0 ? separator : "") + std::string(number);
    }
    return text;
}

// The three numbers are a rotation vector: its direction is the axis and its length the angle in
// radians. (0, 0, 0.1) therefore gives about 5.730 degrees.
double RotationDegrees(const double* orientation) {
    const double angle = std::sqrt(orientation[0] * orientation[0] + orientation[1] * orientation[1] +
                                   orientation[2] * orientation[2]);
    return angle * 180.0 / 3.14159265358979323846;
}

// v must hold 15 values in this order: focal length at 0, principal point from 1, aspect ratio at
// 3, radial terms from 4, tangential from 7, position from 9 and orientation from 12. The offsets
// below rely on it, and the compiler cannot check them through a plain pointer.
void PrintCamera(const char* header, const int* size, const double* v) {
    std::printf("%s\n", header);
    std::printf("  size:                  %d x %d\n", size[0], size[1]);
    std::printf("  focal length:          %s\n", Numbers(&v[0], 1, "").c_str());
    std::printf("  principal point:       %s\n", Numbers(&v[1], 2, ", ").c_str());
    std::printf("  pixel aspect ratio:    %s (not used by set-up)\n", Numbers(&v[3], 1, "").c_str());
    std::printf("  radial distortion:     %s\n", Numbers(&v[4], 3, ", ").c_str());
    std::printf("  tangential distortion: %s\n", Numbers(&v[7], 2, ", ").c_str());
    std::printf("  position:              %s (not used by set-up)\n", Numbers(&v[9], 3, ", ").c_str());
    std::printf("  orientation:           %s (a turn of %.3f degrees)\n", Numbers(&v[12], 3, ", ").c_str(),
                RotationDegrees(&v[12]));
}

// Where the lens puts a ray 90 degrees off its axis: the radius of its 180-degree circle.
double HalfSphereRadius(const CameraModel& model, const CameraDistort& distort) {
    // A quarter turn in radians, the angle between the axis and the edge of a half sphere.
    const double theta = 1.570796325;
    const double t2 = theta * theta;
    // The radial polynomial theta + k1 theta^3 + k2 theta^5 + k3 theta^7, nested so that only t2
    // is multiplied. The tangential terms are left out, so the result is a radius that holds for
    // the radial model alone.
    const double distorted = theta * (1.0 + t2 * (distort.k1 + t2 * (distort.k2 + t2 * distort.k3)));
    // The distorted angle times the focal length gives pixels: with fy = 500 and all three terms
    // zero the radius is about 785.4. The vertical focal length is used, so where fx differs the
    // circle is exact only up and down.
    return model.fy * distorted;
}

// Shows a camera as derived for the requested frame size, where PrintCamera shows the numbers of
// the file. Comparing the two outputs tells what the derivation changed.
void PrintRecord(const char* eye, const CameraModel& model, const CameraDistort& distort) {
    std::printf("%s eye\n", eye);
    std::printf("  fx, fy:       %.10g, %.10g\n", model.fx, model.fy);
    std::printf("  cx, cy:       %.10g, %.10g\n", model.cx, model.cy);
    std::printf("  size_x, y:    %d, %d (calibrated size)\n", model.size_x, model.size_y);
    std::printf("  k1, k2, k3:   %.10g, %.10g, %.10g\n", distort.k1, distort.k2, distort.k3);
    std::printf("  p1, p2:       %.10g, %.10g\n", distort.p1, distort.p2);
    std::printf("  orientation:  %s\n", Numbers(distort.orientation, 3, ", ").c_str());
    std::printf("  90 degrees off axis lands %.1f pixels from the principal point\n",
                HalfSphereRadius(model, distort));
}

// What one check does, from its arguments.
struct CheckJob {
    // The calibration file in the plain form, but the video in the motion form, where the
    // calibration has its own field.
    std::string path;
    bool strict = false;
    // Set only once the size has been parsed and found usable, so the two dimensions below mean
    // something only when this is true.
    bool withSize = false;
    int frameWidth = 0;
    int frameHeight = 0;
    std::string png;  // empty: no picture
    stereo::DewarpOptions view;  // the eye swap and the view's turn, as the dewarp would use them
    bool verbose = false;
    bool motion = false;  // the motion of the video at `path`, with the calibration below
    std::string calibration;
    MotionOptions motionOptions;
};

// The motion form: --calib RIG [--motion FILE] [--smooth S] [--horizon] [--png PLOT] IN.
std::string ScanMotionArguments(const Arguments& arguments, CheckJob* job) {
    job->motion = true;
    // The caller comes here for either --calib or --motion, so a missing --calib means that
    // --motion was given, and the message can name it.
    if (!arguments.Has("calib")) {
        return "--motion needs --calib RIG (its [IMU] section places the motion data in the rig)";
    }
    // These are refused rather than ignored, so that nobody believes they had an effect. --png is
    // absent because both forms accept it, with a different picture.
    for (const char* name : {"size", "strict", "swap-eyes", "rotate", "eye-size"}) {
        if (arguments.Has(name)) {
            return std::string("--") + name + " is for checking a calibration file, not a video's motion";
        }
    }
    if (arguments.positionals.size() != 1) {
        return arguments.positionals.empty() ? "expected the video IN" : "expected one video IN";
    }
    job->path = arguments.positionals[0];
    job->calibration = arguments.Value("calib");
    job->verbose = arguments.Has("verbose");
    if (arguments.Has("png")) {
        job->png = arguments.Value("png");
    }
    std::string error;
    // The text is the result: empty stands for success, so the error is handed on only when
    // reading the options failed.
    return ReadMotionOptions(arguments, &job->motionOptions, &error) ? std::string() : error;
}

// Empty on success, else the usage error.
std::string ScanCheckArguments(const std::vector<std::string>& args, CheckJob* job, bool* help) {
    Arguments arguments;
    std::string error;
    // Scanning comes before the help test, so an unknown option is a usage error even beside
    // --help.
    if (!ScanArguments(args, kOptions, &arguments, &error)) {
        return error;
    }
    *help = arguments.Has("help");
    // Returns ahead of the remaining checks, so "nuvrel check --help" needs no FILE. The job is
    // then incomplete and must not be run.
    if (*help) {
        return std::string();
    }
    // Either option alone selects the motion form, which then does all of its own checking.
    if (arguments.Has("calib") || arguments.Has("motion")) {
        return ScanMotionArguments(arguments, job);
    }
    // Without --calib or --motion this is the plain form, where smoothing and levelling have
    // nothing to act on.
    for (const OptionSpec& option : {kSmoothOption, kHorizonOption}) {
        if (arguments.Has(option.name)) {
            return std::string("--") + option.name + " is for a video's motion: --calib RIG [--motion FILE] IN";
        }
    }
    if (arguments.positionals.size() != 1) {
        return arguments.positionals.empty() ? "expected a calibration FILE" : "expected one FILE";
    }
    job->path = arguments.positionals[0];
    job->strict = arguments.Has("strict");
    job->verbose = arguments.Has("verbose");
    if (arguments.Has("size")) {
        if (!ParseSize(arguments.Value("size"), &job->frameWidth, &job->frameHeight)) {
            return "--size '" + arguments.Value("size") + "' is not of the form WxH";
        }
        // A size can have the right form and still not suit side-by-side frames; an empty text
        // means that no problem was found.
        const std::string problem = StereoSizeProblem(job->frameWidth, job->frameHeight);
        if (!problem.empty()) {
            return "--size " + problem;
        }
        job->withSize = true;
    }
    if (arguments.Has("png")) {
        // Relies on withSize, so --size has to be handled first, whatever the order on the command
        // line.
        if (!job->withSize) {
            return "--png needs --size WxH (the coverage depends on the frame size)";
        }
        job->png = arguments.Value("png");
    }
    // The same dependency on --size: without a frame size no records or coverage are printed, and
    // these options would change nothing.
    for (const OptionSpec& option : {kSwapEyesOption, kRotateOption, kEyeSizeOption}) {
        if (arguments.Has(option.name) && !job->withSize) {
            return std::string("--") + option.name + " needs --size WxH (it changes the records and the coverage at a frame size)";
        }
    }
    if (!ReadViewOptions(arguments, &job->view, &error)) {
        return error;
    }
    return std::string();
}

// Both cameras are printed with the same size, because the values hold one size for the pair.
void PrintValues(const CalibrationValues& values) {
    PrintCamera("[Left]", values.size, values.left);
    PrintCamera("[Right]", values.size, values.right);
    std::printf("[IMU]\n");
    std::printf("  time offset:           %.10g ms\n", values.imuTimeOffset);
    std::printf("  orientation:           %s\n", Numbers(values.imuOrientation, 3, " ").c_str());
}

// Writes to standard output, unlike the warnings of the dewarp, because here they are part of the
// answer asked for.
void PrintWarnings(const std::string& path, const std::vector<CalibrationWarning>& warnings) {
    for (const CalibrationWarning& warning : warnings) {
        std::fputs(ShowWarning(path, warning).c_str(), stdout);
    }
}

// Adds a plain "s" except for exactly one: "1 warning", "0 warnings", "3 warnings". It suits only
// nouns with a regular plural.
std::string Count(std::size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

void PrintCoverage(const char* eye, const EyeCoverage& coverage) {
    std::printf("%s eye\n", eye);
    // The shares are fractions of the view, hence the factor of 100 here and for the folded part
    // below.
    std::printf("  inside the image:      %.2f %% of the view (the rest shows the image's edge stretched)\n",
                100.0 * coverage.insideShare);
    std::printf("  reaches:               %.1f left, %.1f right, %.1f up, %.1f down (degrees from the view's centre)\n",
                coverage.reachLeft, coverage.reachRight, coverage.reachUp, coverage.reachDown);
    // A negative angle stands for a lens without a fold, so it has to be tested first; otherwise
    // it would pass as a fold inside the view. With a view reaching 90 degrees, a fold at 80 falls
    // in the second case and one at 100 in the third.
    if (coverage.foldDegrees < 0.0) {
        std::printf("  lens fold:             none (the radial polynomial increases up to 180 degrees off axis)\n");
    } else if (coverage.foldDegrees < coverage.viewDegrees) {
        std::printf("  lens fold:             at %.1f degrees off axis, inside the view (which reaches %.1f): "
                    "%.2f %% of the view repeats itself\n",
                    coverage.foldDegrees, coverage.viewDegrees, 100.0 * coverage.foldedShare);
    } else {
        std::printf("  lens fold:             at %.1f degrees off axis, beyond the view (which reaches %.1f)\n",
                    coverage.foldDegrees, coverage.viewDegrees);
    }
    // The output's outermost pixels lie on the edges of the view, so 180 degrees span one step
    // fewer than there are pixels: a width of 1801 gives 10.00 per degree.
    std::printf("  pixels per degree:     output %.2f across, %.2f down (the same everywhere); lens %.2f at the axis, "
                "%.2f at 90 degrees off axis\n",
                (coverage.width - 1) / 180.0, (coverage.height - 1) / 180.0, coverage.lensPixelsPerDegreeAtAxis,
                coverage.lensPixelsPerDegreeAt90);
}

// The height sets the unit: the same angle covers more rows in a taller output, so it must be that
// of the eye's view, not of the input frame.
void PrintDisparity(const CalibrationValues& values, const stereo::ViewRotation& rotation, int height) {
    std::printf("Vertical disparity, the left view's row minus the right view's, in output rows, for a point at "
                "1 m / 3 m:\n");
    for (const DisparitySpot& spot : DisparityTable(values, rotation, height)) {
        // The colon joins the name before padding, which keeps the figures in one column. The plus
        // sign is forced because the sign tells which eye's row is the larger.
        std::printf("  %-20s %+.2f / %+.2f\n", (std::string(spot.name) + ":").c_str(), spot.atOneMetre,
                    spot.atThreeMetres);
    }
}

// The records and the coverage at the job's frame size, from the cameras and tables the stereo
// layer's set-up uses with the job's options (built here without the library's set-up).
int ShowFrameSize(const CheckJob& job, const CalibrationValues& values) {
    // The eyes stand side by side, so only the width is halved: a 3840x1920 frame holds two eyes
    // of 1920x1920.
    const int eyeWidth = job.frameWidth / 2;
    const int eyeHeight = job.frameHeight;
    stereo::EyeCamera leftHalf;
    stereo::EyeCamera rightHalf;
    EyeCoverage left;
    EyeCoverage right;
    std::string error;
    // The file as read above: it is not opened again.
    const stereo::RigCalibration rig{job.path, values, {}};
    // The cameras come back by half of the frame, not by eye; they are matched to the eyes further
    // down.
    stereo::HalfCameras(rig, eyeWidth, eyeHeight, job.view, &leftHalf, &rightHalf);
    // Coverage is computed before anything is printed here, so a failure shows its one message
    // without a half-finished report. The file's values have already been shown by then.
    if (!stereo::FrameCoverage(rig, job.frameWidth, job.frameHeight, job.view, &left, &right, &error)) {
        std::printf("\nset-up fails for %s at %dx%d%s%s\n", job.path.c_str(), job.frameWidth, job.frameHeight,
                    error.empty() ? "" : ": ", error.c_str());
        return kExitFailure;
    }
    // With the eyes exchanged, the left eye's camera is the one of the frame's right half.
    const stereo::EyeCamera& leftEye = job.view.swapEyes ? rightHalf : leftHalf;
    // Must mirror the choice for the left eye, or both records would describe the same half. The
    // coverage needs no such exchange: it is printed under the eye names as it comes.
    const stereo::EyeCamera& rightEye = job.view.swapEyes ? leftHalf : rightHalf;
    std::printf("\nCamera records for %dx%d frames (each eye %dx%d):\n", job.frameWidth, job.frameHeight, eyeWidth,
                eyeHeight);
    if (job.view.swapEyes) {
        std::printf("  with --swap-eyes: the left eye is read from the right half of the frame, the right eye from "
                    "the left half\n");
    }
    if (!job.view.rotation.IsZero()) {
        std::printf("  with --rotate: the view turned by %s; the orientations include the turn\n",
                    RotationText(job.view.rotation).c_str());
    }
    PrintRecord("left", leftEye.model, leftEye.distort);
    PrintRecord("right", rightEye.model, rightEye.distort);

    std::printf("\nCoverage of each eye's 180 x 180 degree view (%dx%d):\n", left.width, left.height);
    PrintCoverage("left", left);
    PrintCoverage("right", right);
    // Worked out from the file's values and the view's turn, with the left view's height as the
    // measure of a row.
    PrintDisparity(values, job.view.rotation, left.height);
    if (!job.png.empty()) {
        std::string error;
        if (!WriteCoveragePng(job.png, left, right, &error)) {
            // Standard output may be buffered when it goes to a file or a pipe. Flushing it first
            // keeps the error after the report it belongs to.
            std::fflush(stdout);
            std::fprintf(stderr, "nuvrel check: %s\n", error.c_str());
            return kExitFailure;
        }
        std::printf("Coverage picture: %s (left eye, then right)\n", job.png.c_str());
    }
    return kExitSuccess;
}

// The motion of a video: read and checked as the dewarp reads it, its figures, the plot.
int CheckMotion(const CheckJob& job) {
    std::string error;
    stereo::RigCalibration rig;
    stereo::SetUpError rejected;
    // Only a rejected calibration stops this form. Warnings collected in the rig are not shown,
    // and --strict has already been refused with the arguments.
    if (!stereo::ReadRigCalibration(job.calibration, &rig, &rejected)) {
        std::printf("rejected: %s\n", rejected.message.c_str());
        return kExitFailure;
    }
    StabilisationPlan plan;
    // Empties the buffer first, so that nothing planning may write to another stream can overtake
    // earlier output.
    std::fflush(stdout);
    if (!PlanStabilisation(job.path, rig.values, job.motionOptions, "nuvrel check: ", &plan, &error)) {
        std::printf("rejected: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("accepted: %s\n", plan.data.name.c_str());
    PrintMotionFigures(stdout, plan, job.motionOptions);
    if (!job.png.empty()) {
        // Filled in by WriteMotionPlot with the spacing of the grid lines in degrees, which the
        // caption below needs to make the plot readable.
        double step = 0.0;
        if (!WriteMotionPlot(job.png, AnglesOf(plan), &step, &error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "nuvrel check: %s\n", error.c_str());
            return kExitFailure;
        }
        std::printf("Plot: %s (yaw, pitch, roll from the top; before red, after blue; grid lines every second "
                    "and every %g degrees)\n",
                    job.png.c_str(), step);
    }
    return kExitSuccess;
}

}  // namespace

// The order matters: usage errors first, then help, then the log level, and only then the work.
// Within the plain form the verdict precedes the warnings, and the values are printed only for a
// file that has passed both.
int RunCheck(const std::vector<std::string>& args) {
    CheckJob job;
    bool help = false;
    const std::string usage = ScanCheckArguments(args, &job, &help);
    if (!usage.empty()) {
        return UsageError("check", usage, kUsage);
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }

    // Set before either form starts its work, so that --verbose covers the reading as well as the
    // set-up.
    ShowLibraryLog(job.verbose);
    if (job.motion) {
        return CheckMotion(job);
    }
    CalibrationValues values;
    const CalibrationReading reading = ReadCalibration(job.path.c_str(), values);
    // The verdict and the warnings are both drawn from this one reading, so they describe the same
    // parse.
    const CalibrationVerdict verdict = ExplainReading(reading, job.path.c_str());
    if (!verdict.accepted) {
        std::printf("rejected: %s", ExplainVerdict(job.path, verdict).c_str());
        return kExitFailure;
    }
    const std::vector<CalibrationWarning> warnings = WarnAbout(reading, values, job.path.c_str());
    // Under --strict the file is rejected before its values are shown, and the warnings follow as
    // the reasons.
    if (job.strict && !warnings.empty()) {
        std::printf("rejected: %s: %s under --strict\n", job.path.c_str(), Count(warnings.size(), "warning").c_str());
        PrintWarnings(job.path, warnings);
        return kExitFailure;
    }
    if (warnings.empty()) {
        std::printf("accepted: %s\n\n", job.path.c_str());
    } else {
        std::printf("accepted: %s, with %s\n", job.path.c_str(), Count(warnings.size(), "warning").c_str());
        PrintWarnings(job.path, warnings);
        std::printf("\n");
    }
    PrintValues(values);
    // The values are already out at this point; a failure at the frame size still decides the exit
    // status.
    return job.withSize ? ShowFrameSize(job, values) : kExitSuccess;
}

}  // namespace nuvrel::tool
