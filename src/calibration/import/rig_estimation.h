// A calibration without a checkerboard: a lens from its nominal values, each eye's image circle
// found in the footage, and the right eye's turn relative to the left estimated from it.
//
// A fisheye lens draws a lit disc, its image circle, on a dark surround. An equidistant lens of
// field of view F whose circle has radius R (pixels) has the focal length f = R / (F / 2) (F in
// radians): r = f theta reaches R at theta = F / 2. Its principal point is the circle's centre.
// The circle is found from the boundary between the disc and the surround: edge points along rays
// from the disc's middle, each to a fraction of a pixel where the brightness crosses half-way
// between the surround's level and the disc's, then a robust circle fit (RANSAC over three-point
// circles, then a geometric least-squares fit on the points it keeps). Rays whose disc reaches the
// image's border (a lens whose circle the frame cuts at the top and bottom) give no point.
//
// Stateless; Eigen only (the tool matches the views' features with OpenCV and calls FitRotation).
#ifndef NUVREL_CALIBRATION_IMPORT_RIG_ESTIMATION_H
#define NUVREL_CALIBRATION_IMPORT_RIG_ESTIMATION_H

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "stereo_import.h"

namespace nuvrel::import {

// An equidistant lens with no distortion terms whose field of view `fovDegrees` spans a circle of
// `diameter` pixels centred at (cx, cy) of an eye image.
LensFit NominalLens(double fovDegrees, double diameter, double cx, double cy);

// One eye's image circle, in pixels of its eye image (pixel centres at whole coordinates).
struct ImageCircle {
    double cx = 0.0, cy = 0.0, radius = 0.0;
    double residual = 0.0;  // RMS distance of the kept edge points from the circle, pixels
    int points = 0;         // edge points the fit kept
    int rays = 0;           // rays cast
};

// The brightest luma each pixel of one eye showed over the frames looked at: the lit disc stands
// out from a surround that stays dark in every frame, whatever the scene does in one.
struct EyeBrightness {
    int width = 0, height = 0;
    std::vector<std::uint8_t> luma;  // width x height, gapless

    void Reset(int w, int h);
    // Takes the maximum with one frame's luma rows of this eye.
    void Add(const std::uint8_t* rows, int stride);
};

// Finds the image circle of one eye. False with the reason when there is none: the frames are
// dark, the lit area reaches the border all round (a frame filled to its edges), or its edge is
// not a circle.
bool DetectImageCircle(const EyeBrightness& eye, ImageCircle* circle, std::string* error);

// The circle through the points by least squares on the distances (Gauss-Newton from `start`).
ImageCircle FitCircle(const std::vector<Eigen::Vector2d>& points, const ImageCircle& start);

// The rotation that turns each `from` direction onto its `to` direction, fitted robustly: RANSAC
// over pairs of matches (the rotation two directions determine), then the least-squares rotation
// (Kabsch) of the matches within `threshold` radians of it. `kept` gets those matches' indices.
// False when fewer than three matches agree on one rotation.
bool FitRotation(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                 double threshold, Eigen::Matrix3d* rotation, std::vector<int>* kept);

}  // namespace nuvrel::import

#endif  // NUVREL_CALIBRATION_IMPORT_RIG_ESTIMATION_H
