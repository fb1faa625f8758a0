// Import of stereo fisheye calibrations made with OpenCV (cv::fisheye::stereoCalibrate, saved with
// cv::FileStorage) or Kalibr (camchain.yaml: a pinhole camera with equidistant distortion, or one of
// the wide-angle models below) into this library's calibration file.
//
// Both source tools describe a fisheye camera by the same model, here called the source model: a
// camera-frame direction at angle theta from the optical axis and with unit in-plane direction
// (ux, uy) lands at
//     thetaD = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8)
//     u = fx thetaD (ux + alpha uy) + cx,   v = fy thetaD uy + cy
// (OpenCV writes x' = (thetaD / r) a with a = x / z, r = |(a, b)|, which is thetaD ux; Kalibr has no
// skew, alpha = 0). The library's model has one focal length, no skew and three radial terms:
//     u = f (theta + k1 theta^3 + k2 theta^5 + k3 theta^7) ux + cx, and likewise v with uy.
// Kalibr's models for lenses wider than 180 degrees are radial too, with another radius thetaD(theta)
// on the normalised image plane (a unit direction is (sin theta ux, sin theta uy, cos theta)):
//     ds    double sphere (Usenko et al.), intrinsics [xi, alpha, fu, fv, pu, pv]:
//           thetaD = sin theta / (alpha d + (1 - alpha) (xi + cos theta)),
//           d = sqrt(sin^2 theta + (xi + cos theta)^2)
//     eucm  extended unified (Khomutenko et al.), intrinsics [alpha, beta, fu, fv, pu, pv]:
//           thetaD = sin theta / (alpha sqrt(beta sin^2 theta + cos^2 theta) + (1 - alpha) cos theta)
//     omni  unified (Mei), intrinsics [xi, fu, fv, pu, pv], radtan [k1, k2, p1, p2] or none:
//           m = sin theta / (xi + cos theta), thetaD = m (1 + k1 m^2 + k2 m^4), and the tangential
//           terms on top of it
// Each model's projection is defined only where its denominator is positive and its radius grows
// with theta; beyond that the fit stops, as it does where an equidistant lens folds. The tangential
// terms of omni cannot be written either: the judgement below measures them with the rest.
// So the fourth term, fx != fy and a skew cannot be written; FitLens refits f, k1..k3 over every
// direction an eye's view uses (fisheye_fit.cpp says how) and reports the largest errors in
// pixels. OpenCV, Kalibr and the library's tables all put pixel centres at whole coordinates, so
// the principal point carries over as it is.
//
// The stereo extrinsics of both tools map the first camera's coordinates into the second's,
// x1 = R x0 + T. AlignRig turns them into the two orientations of the file.
//
// Stateless; the readers need OpenCV's core module and yaml-cpp, the rest Eigen only.
#ifndef NUVREL_CALIBRATION_IMPORT_STEREO_IMPORT_H
#define NUVREL_CALIBRATION_IMPORT_STEREO_IMPORT_H

#include <string>
#include <vector>

#include <Eigen/Core>

namespace nuvrel::import {

// The source's lens model, by what the radius thetaD is of the angle theta (above).
enum class SourceLens { kEquidistant, kDoubleSphere, kExtendedUnified, kOmni };

// One fisheye camera in the source model, in pixels of its calibration image.
struct SourceCamera {
    SourceLens lens = SourceLens::kEquidistant;
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
    double alpha = 0.0;             // skew: OpenCV's K(0, 1) / fx
    double k[4] = {0.0, 0.0, 0.0, 0.0};  // equidistant: k1..k4 on theta; omni: radtan k1, k2, p1, p2
    double xi = 0.0;                // ds, omni: the second sphere's (the unit sphere's) offset
    double lensAlpha = 0.0;         // ds, eucm: the models' own alpha (not a skew)
    double beta = 1.0;              // eucm
    int width = 0, height = 0;      // calibration image size
};

// The radius thetaD of a direction at angle theta off axis on the source's normalised image plane
// (NaN where the model projects nothing), and its slope in theta.
double SourceRadius(const SourceCamera& camera, double theta);
double SourceRadiusSlope(const SourceCamera& camera, double theta);

// A stereo pair: cameras[0] is the left eye. x1 = rotation x0 + translation, translation in metres.
struct SourceRig {
    SourceCamera cameras[2];
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    std::string names[2];           // how the file names the two cameras ("K1, D1", "cam0")
    std::vector<std::string> all;   // every camera the file holds, in its order
};

// The other camera as the left eye: x0 = R^T x1 - R^T T.
void SwapEyes(SourceRig* rig);

// A source file's text, read whole: refused when larger than kMaxSourceBytes (calibration files
// are a few kilobytes), empty, or not text (a NUL or other control byte, or not UTF-8). A UTF-8
// byte order mark is dropped. False with a message that echoes none of the file's bytes.
constexpr long long kMaxSourceBytes = 1 << 20;
bool ReadSourceText(const std::string& path, std::string* text, std::string* error);

// Which source a text looks like, by the keys only that source writes; for a message that names the
// right --from when the user gave the other one.
bool LooksLikeKalibr(const std::string& text);
bool LooksLikeOpenCv(const std::string& text);

// Image size given on the command line for files that hold none (0 x 0: none given), and the unit
// of OpenCV's T (the unit the checkerboard's square size was given in), as metres per unit.
struct OpenCvOptions {
    int imageWidth = 0;
    int imageHeight = 0;
    double metresPerUnit = 1.0;
};

// Readers. On failure they return false with a message naming the file's key at fault. OpenCV's
// keys may be spread over several files; each is taken from the first file that has it. Of a
// camchain, `first` is the left eye and `second` the right (cam0 and cam1 by default); their
// transform is chained through the T_cn_cnm1 of the cameras between them.
bool ReadOpenCvCalibration(const std::vector<std::string>& paths, const OpenCvOptions& options, SourceRig* rig,
                           std::string* error);
bool ReadKalibrCamchain(const std::string& path, SourceRig* rig, std::string* error, int first = 0, int second = 1);

// Checks the camera and the extrinsics both readers share; false with a message.
bool ValidateCamera(const SourceCamera& camera, const std::string& name, std::string* error);
bool ValidateExtrinsics(Eigen::Matrix3d* rotation, const Eigen::Vector3d& translation, const std::string& name,
                        std::string* error);

// Image point of the direction at angle theta off axis with in-plane unit direction (ux, uy).
Eigen::Vector2d ProjectSource(const SourceCamera& camera, double theta, double ux, double uy);

// One eye's lens in the library's model, fitted to a source camera over the eye's view.
struct LensFit {
    double focal = 0.0, cx = 0.0, cy = 0.0;
    double k1 = 0.0, k2 = 0.0, k3 = 0.0;
    double viewAngle = 0.0;       // the largest off-axis angle the view reaches: 90 degrees plus the turn
    double fittedAngle = 0.0;     // the largest off-axis angle fitted over (radians)
    double sourceFold = 0.0;      // where the source's radius stops growing, inside the image and the view; 0: nowhere
    double maxError = 0.0;        // largest distance between the two models' image points, pixels
    double maxErrorAngle = 0.0;   // off-axis angle where it occurs (radians)
    double maxVertical = 0.0;     // largest row difference, pixels
    double maxHorizontal = 0.0;   // largest column difference, pixels
    double radialError = 0.0;     // the refitted radius's largest error (pixels): what the three terms cost
};

// The first off-axis angle up to `limit` where the fit's radius stops growing (beyond it the
// output would repeat itself), or 0 when it grows all the way.
double FitFoldAngle(const LensFit& fit, double limit);

// Image point of a direction through the library's model of a fit.
Eigen::Vector2d ProjectFit(const LensFit& fit, double theta, double ux, double uy);

// Fits the library's model to the source camera over the directions the eye's view uses:
// `orientation` turns an output direction into the camera frame (the eye's RigAlignment matrix),
// so the view is the half-sphere about orientation * z, which reaches 90 degrees plus the eye's turn
// off the camera's axis. On each azimuth the fit runs up to where the view ends, where the source's
// image point leaves the image, or where the source's radius stops growing, whichever comes first.
LensFit FitLens(const SourceCamera& camera, const Eigen::Matrix3d& orientation = Eigen::Matrix3d::Identity());

// Share of the eye's 180 x 180 degree output grid whose direction lies beyond `angle` off the
// camera's axis and lands inside the image through the fit: the part of the view that repeats
// another part when the fitted radius folds back at `angle`.
double ViewShareBeyond(const LensFit& fit, const Eigen::Matrix3d& orientation, double angle, int width, int height);
// The two eyes' orientations: camera direction = left (right) * output direction.
struct RigAlignment {
    Eigen::Matrix3d left = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d right = Eigen::Matrix3d::Identity();
    double baseline = 0.0;   // metres
    double halfTurn = 0.0;   // radians: each eye's share of the stereo rotation
    double levelTurn = 0.0;  // radians: the common turn that lays the baseline along x
};

// Splits the stereo rotation between the eyes so that both output views look the same way and the
// baseline runs along their x axis. False, with a message, for a rig that is not side by side with
// the second camera to the right of the first.
bool AlignRig(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation, RigAlignment* alignment,
              std::string* error);

// Angle-axis vector of a rotation matrix (the inverse of the library's AngleAxisToMatrix).
Eigen::Vector3d RotationVector(const Eigen::Matrix3d& rotation);

// The calibration file for the two fits and the alignment, in the strict layout set-up reads.
// Numbers are written in the shortest form that reads back to the same double.
std::string FormatCalibration(int width, int height, const LensFit& left, const LensFit& right,
                              const RigAlignment& alignment);
std::string FormatNumber(double value);

}  // namespace nuvrel::import

#endif  // NUVREL_CALIBRATION_IMPORT_STEREO_IMPORT_H
