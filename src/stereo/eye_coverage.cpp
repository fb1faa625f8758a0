// One eye's coverage from its tables and camera; see eye_coverage.h.
#include "stereo/eye_coverage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "calibration/calibration_warnings.h"
#include "mapping/fisheye_tables.h"
#include "mapping/outside_mask.h"

namespace nuvrel::stereo {

namespace {

// Radians in one degree: dividing an angle by it gives degrees, multiplying a per-radian slope by
// it gives a per-degree slope.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The off-axis angle (radians) at which the eye's camera sees the view's pixel (row, column): the
// table builder's grid direction, turned by the camera's orientation.
double OffAxisAngle(const Eigen::Matrix3d& rotation, int row, int column, int width, int height) {
    // The angle comes from the distance to the z axis against z. A direction (0, 0, 1) gives 0,
    // (1, 0, 0) gives a quarter turn, and a negative z gives more than that, which a tilted view
    // can reach.
    const Eigen::Vector3d turned =
        rotation * GridDirection(GridLatitude(row, height), GridLongitude(column, width));
    return std::atan2(std::hypot(turned.x(), turned.y()), turned.z());
}

// Pixels walked from `from` by `step` while inside; the last inside index, or -1 when `from` is outside.
int LastInside(const EyeCoverage& coverage, int row, int column, int rowStep, int columnStep) {
    // Only kOutside stops the walk, so folded pixels count as reached. Starting at column 4 with
    // step 1 and the first outside pixel at column 7, the result is 6. The bounds are tested
    // before the index is used.
    int last = -1;
    while (row >= 0 && row < coverage.height && column >= 0 && column < coverage.width &&
           coverage.kinds[static_cast<std::size_t>(row) * coverage.width + column] != EyeCoverage::kOutside) {
        last = rowStep != 0 ? row : column;
        row += rowStep;
        column += columnStep;
    }
    return last;
}

}  // namespace

EyeCoverage CoverageOf(const int* xTable, const int* yTable, int width, int height, const CameraModel& model,
                       const CameraDistort& distort) {
    // Here the tables' size is also taken as the source's size.
    return CoverageOf(xTable, yTable, width, height, width, height, model, distort);
}

EyeCoverage CoverageOf(const int* xTable, const int* yTable, int width, int height, int sourceWidth,
                       int sourceHeight, const CameraModel& model, const CameraDistort& distort) {
    EyeCoverage coverage;
    coverage.width = width;
    coverage.height = height;
    // The mask judges the table entries against the source's size, while its rows and columns are
    // those of the view.
    const OutsideMask mask(xTable, yTable, width, height, sourceWidth, sourceHeight);
    coverage.insideShare = mask.InsideShare();
    // Held in radians until the pixel loop is done, because OffAxisAngle returns radians; a
    // negative value means that the polynomial has no fold.
    coverage.foldDegrees = FoldAngle(distort.k1, distort.k2, distort.k3);
    coverage.viewDegrees = LargestViewAngle(distort.orientation) / kDegree;
    const Eigen::Matrix3d rotation =
        RotationOfAngleAxis(Eigen::Vector3d(distort.orientation[0], distort.orientation[1], distort.orientation[2]));
    coverage.kinds.assign(static_cast<std::size_t>(width) * height, EyeCoverage::kInside);
    long long folded = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            std::uint8_t& kind = coverage.kinds[static_cast<std::size_t>(row) * width + column];
            // Outside is tested first, so a pixel that is both outside and beyond the fold is not
            // counted as folded, and foldedShare covers only pixels inside the image.
            if (mask.IsOutside(row, column)) {
                kind = EyeCoverage::kOutside;
            } else if (coverage.foldDegrees >= 0.0 &&
                       OffAxisAngle(rotation, row, column, width, height) > coverage.foldDegrees) {
                kind = EyeCoverage::kFolded;
                ++folded;
            }
        }
    }
    // The negative marker for "no fold" must not be scaled, only a real angle is turned into
    // degrees.
    if (coverage.foldDegrees >= 0.0) {
        coverage.foldDegrees /= kDegree;
    }
    // The pixel count is multiplied in double, which avoids int overflow; width and height must be
    // positive.
    coverage.foldedShare = static_cast<double>(folded) / (static_cast<double>(width) * height);

    // For an even size this is the pixel just before the centre: a width of 8 gives column 3.
    const int middleRow = (height - 1) / 2;
    const int middleColumn = (width - 1) / 2;
    // A walk that never began (-1) gives 0. The std::max below only keeps the index valid for the
    // grid functions in that case; the angle it yields is dropped.
    const auto reach = [](int last, double angle) { return last < 0 ? 0.0 : angle / kDegree; };
    const int left = LastInside(coverage, middleRow, middleColumn, 0, -1);
    const int right = LastInside(coverage, middleRow, middleColumn, 0, 1);
    const int up = LastInside(coverage, middleRow, middleColumn, -1, 0);
    const int down = LastInside(coverage, middleRow, middleColumn, 1, 0);
    // The signs make each outward angle positive: longitude falls from left to right around
    // kGridHalfSpan, and latitude grows downwards from a negative value at the top.
    coverage.reachLeft = reach(left, GridLongitude(std::max(left, 0), width) - kGridHalfSpan);
    coverage.reachRight = reach(right, kGridHalfSpan - GridLongitude(std::max(right, 0), width));
    coverage.reachUp = reach(up, -GridLatitude(std::max(up, 0), height));
    coverage.reachDown = reach(down, GridLatitude(std::max(down, 0), height));

    // dr / dtheta of r = f (theta + k1 theta^3 + k2 theta^5 + k3 theta^7), per degree.
    const auto slope = [&](double theta) {
        // The derivative is evaluated in powers of theta squared. At theta 0 only fy times kDegree
        // remains, so fy = 573 gives about 10 pixels per degree.
        const double t2 = theta * theta;
        return model.fy * (1.0 + t2 * (3.0 * distort.k1 + t2 * (5.0 * distort.k2 + t2 * 7.0 * distort.k3))) * kDegree;
    };
    coverage.lensPixelsPerDegreeAtAxis = slope(0.0);
    // This can be negative when the polynomial has already turned back before this angle.
    coverage.lensPixelsPerDegreeAt90 = slope(kGridHalfSpan);
    return coverage;
}

bool FrameCoverage(const std::string& calibration, int frameWidth, int frameHeight, const DewarpOptions& options,
                   EyeCoverage* left, EyeCoverage* right, std::string* error) {
    RigCalibration rig;
    SetUpError readError;
    // Only a general message is passed on; the line and reason held in readError are not.
    if (!ReadRigCalibration(calibration, &rig, &readError)) {
        *error = calibration + ": the library does not read the file as a calibration";
        return false;
    }
    return FrameCoverage(rig, frameWidth, frameHeight, options, left, right, error);
}

bool FrameCoverage(const RigCalibration& rig, int frameWidth, int frameHeight, const DewarpOptions& options,
                   EyeCoverage* left, EyeCoverage* right, std::string* error) {
    // The size is checked before the settings are derived from it, since PlanSettingsFor halves
    // the frame's width for the eye.
    const std::string sizeProblem = StereoSizeProblem(frameWidth, frameHeight);
    if (!sizeProblem.empty()) {
        *error = sizeProblem;
        return false;
    }
    const engine::PlanSettings settings = PlanSettingsFor(rig, frameWidth, frameHeight, options);
    const std::string problem = engine::PlanSettingsProblem(settings);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    // The local shared_ptr keeps the plan's tables alive while they are read; the coverages hold
    // their own data and outlive it.
    const std::shared_ptr<const engine::Plan> plan = engine::Plan::Build(settings, error);
    if (plan == nullptr) {
        return false;
    }
    // The plan's eyes are the output's: the left eye's view is the left camera's whichever half it
    // is read from.
    const EyeSize in = plan->InputEye();
    const EyeSize out = plan->OutputEye();
    // Indexed by engine::Eye, so the order must follow that enum's values.
    EyeCoverage* coverages[2] = {left, right};
    try {
        for (engine::Eye e : {engine::kLeftEye, engine::kRightEye}) {
            const EyeCamera& camera = plan->Camera(e);
            *coverages[e] = CoverageOf(plan->XTable(e), plan->YTable(e), out.width, out.height, in.width, in.height,
                                       camera.model, camera.distort);
        }
    } catch (const std::bad_alloc&) {
        *error = "out of memory for the coverage of " + std::to_string(out.width) + "x" + std::to_string(out.height) +
                 " eyes";
        // The left coverage may already have been replaced when the right one fails, so neither
        // result may be used after false.
        return false;
    }
    return true;
}

}  // namespace nuvrel::stereo
