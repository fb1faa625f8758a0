// nuvrel check: reads a calibration file the way set-up does and says what it holds, or where and
// why it is rejected. With --size it also shows each eye's camera record as set-up derives it for
// that side-by-side frame size.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "calibration/calibration_explanation.h"
#include "calibration_report.h"
#include "commands.h"
#include "frame_layout.h"
#include "nuvrel.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] =
    "Usage: nuvrel check FILE [--size WxH]\n"
    "\n"
    "Reads a stereo calibration file ([Left], [Right] and [IMU] sections). When the file is\n"
    "accepted, shows its values; when it is rejected, shows the line at fault and the reason.\n"
    "\n"
    "Options:\n"
    "  --size WxH  also show each eye's camera record for side-by-side frames of WxH pixels\n"
    "              (each eye W/2 x H), as set-up derives it\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 accepted, 1 rejected, 2 a usage error.\n";

const std::vector<OptionSpec> kOptions = {{"size", true}, {"help", false}};

std::string Numbers(const double* values, int count, const char* separator) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%.10g", values[i]);
        text += (i > 0 ? separator : "") + std::string(number);
    }
    return text;
}

double RotationDegrees(const double* orientation) {
    const double angle = std::sqrt(orientation[0] * orientation[0] + orientation[1] * orientation[1] +
                                   orientation[2] * orientation[2]);
    return angle * 180.0 / 3.14159265358979323846;
}

void PrintCamera(const char* header, const int* size, const double* v) {
    std::printf("%s\n", header);
    std::printf("  size:                  %d x %d\n", size[0], size[1]);
    std::printf("  focal length:          %s\n", Numbers(&v[0], 1, "").c_str());
    std::printf("  principal point:       %s\n", Numbers(&v[1], 2, ", ").c_str());
    std::printf("  pixel aspect ratio:    %s (not used)\n", Numbers(&v[3], 1, "").c_str());
    std::printf("  radial distortion:     %s\n", Numbers(&v[4], 3, ", ").c_str());
    std::printf("  tangential distortion: %s\n", Numbers(&v[7], 2, ", ").c_str());
    std::printf("  position:              %s (not used)\n", Numbers(&v[9], 3, ", ").c_str());
    std::printf("  orientation:           %s (a turn of %.3f degrees)\n", Numbers(&v[12], 3, ", ").c_str(),
                RotationDegrees(&v[12]));
}

// Where the lens puts a ray 90 degrees off its axis: the radius of its 180-degree circle.
double HalfSphereRadius(const CameraModel& model, const CameraDistort& distort) {
    const double theta = 1.570796325;
    const double t2 = theta * theta;
    const double distorted = theta * (1.0 + t2 * (distort.k1 + t2 * (distort.k2 + t2 * distort.k3)));
    return model.fy * distorted;
}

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

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, kOptions, &arguments, &error)) {
        return UsageError("check", error, kUsage);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (arguments.positionals.size() != 1) {
        return UsageError("check", arguments.positionals.empty() ? "expected a calibration FILE" : "expected one FILE",
                          kUsage);
    }
    const std::string& path = arguments.positionals[0];
    int frameWidth = 0;
    int frameHeight = 0;
    if (arguments.Has("size")) {
        if (!ParseSize(arguments.Value("size"), &frameWidth, &frameHeight)) {
            return UsageError("check", "--size '" + arguments.Value("size") + "' is not of the form WxH", kUsage);
        }
        const std::string problem = StereoSizeProblem(frameWidth, frameHeight);
        if (!problem.empty()) {
            return UsageError("check", "--size " + problem, kUsage);
        }
    }

    CalibrationValues values;
    const CalibrationVerdict verdict = ExplainCalibration(path.c_str(), values);
    if (!verdict.accepted) {
        std::printf("rejected: %s", ExplainVerdict(path, verdict).c_str());
        return kExitFailure;
    }
    std::printf("accepted: %s\n\n", path.c_str());
    PrintCamera("[Left]", values.size, values.left);
    PrintCamera("[Right]", values.size, values.right);
    std::printf("[IMU]\n");
    std::printf("  time offset:           %.10g ms\n", values.imuTimeOffset);
    std::printf("  orientation:           %s\n", Numbers(values.imuOrientation, 3, " ").c_str());

    if (arguments.Has("size")) {
        CameraModel leftModel{};
        CameraDistort leftDistort{};
        CameraModel rightModel{};
        CameraDistort rightDistort{};
        if (nuvrel_read_param(path.c_str(), leftModel, leftDistort, rightModel, rightDistort, frameWidth / 2,
                              frameHeight) != 0) {
            std::printf("\nthe library rejects %s although it reads as accepted\n", path.c_str());
            return kExitFailure;
        }
        std::printf("\nCamera records for %dx%d frames (each eye %dx%d):\n", frameWidth, frameHeight, frameWidth / 2,
                    frameHeight);
        PrintRecord("left", leftModel, leftDistort);
        PrintRecord("right", rightModel, rightDistort);
    }
    return kExitSuccess;
}

}  // namespace nuvrel::tool
