// A synthetic scene seen through a stereo rig's fisheye lenses, for checking the dewarp end to end.
//
// The scene is a closed-form colouring of the sphere of viewing directions in the output frame
// (x right, y down, z forward; the frame of the latitude/longitude grid before an eye's rotation):
// a soft-edged latitude/longitude checkerboard, a dark horizon line, and four coloured markers, one
// per quadrant of the front view. Rendering an eye's fisheye image inverts that eye's lens model
// exactly: for each fisheye pixel the distorted, tangentially skewed image point is solved back to
// the angle off the optical axis (Newton), giving a camera-frame direction c; the scene direction
// is R^T c, since the library turns an output direction v into the camera frame as c = R v. The
// ideal dewarped view is the scene sampled on the same grid the library uses (spans 3.14159265 and
// 1.570796325, longitude 3.14159265 at column 0), so a correct dewarp reproduces it up to
// interpolation.
//
// Standard library and Eigen only; independent of the library's own projection code.
#ifndef NUVREL_TOOLS_SCENE_FISHEYE_SCENE_H
#define NUVREL_TOOLS_SCENE_FISHEYE_SCENE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <Eigen/Core>

#include "nuvrel.h"

namespace nuvrel::scene {

// Luma and chroma on the 0..255 scale, not yet rounded.
struct Colour {
    double y;
    double u;
    double v;
};

// A colouring of the sphere of directions (unit vectors in the output frame).
using Scene = std::function<Colour(const Eigen::Vector3d& direction)>;

// The standard scene described above.
Colour SceneColour(const Eigen::Vector3d& direction);

// The four markers of the standard scene, in the output frame.
struct Marker {
    const char* name;
    double latitude;   // negative is up
    double longitude;  // above pi / 2 is left of centre
    Colour colour;
};
const std::vector<Marker>& SceneMarkers();

// The latitude/longitude grid of an outWidth x outHeight output, at fractional rows and columns.
Eigen::Vector3d GridDirection(double row, double column, int outWidth, int outHeight);
// The grid position of a direction (inverse of GridDirection for the front half-sphere).
Eigen::Vector2d GridPosition(const Eigen::Vector3d& direction, int outWidth, int outHeight);  // (column, row)

// One eye's lens in pixels of its image, and its orientation.
struct Lens {
    double fx, fy, cx, cy;
    double k1, k2, k3, p1, p2;
    Eigen::Matrix3d rotation;  // camera direction = rotation * output direction
};
Lens LensOf(const CameraModel& model, const CameraDistort& distort);

// Fisheye image point of a camera-frame direction (the library's lens model, no clamping).
Eigen::Vector2d ProjectToImage(const Lens& lens, const Eigen::Vector3d& cameraDirection);
// Camera-frame unit direction seen at an image point; false where the lens model has no inverse.
bool DirectionAtImagePoint(const Lens& lens, double x, double y, Eigen::Vector3d* cameraDirection);

// An NV21 image: width x height luma bytes, then height / 2 rows of width bytes of V/U pairs.
struct Nv21Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    Nv21Image() = default;
    Nv21Image(int w, int h);
    std::uint8_t* luma() { return bytes.data(); }
    const std::uint8_t* luma() const { return bytes.data(); }
    std::uint8_t* chroma() { return bytes.data() + static_cast<std::size_t>(width) * height; }
    const std::uint8_t* chroma() const { return bytes.data() + static_cast<std::size_t>(width) * height; }
};

// The grey that fisheye pixels without an inverse get.
inline constexpr std::uint8_t kOutsideLens = 16;

// One eye's fisheye image of a scene. Luma is sampled at pixel positions, each V/U pair at the
// centre of its 2 x 2 block.
Nv21Image RenderFisheye(const Lens& lens, int width, int height, const Scene& scene = SceneColour);

// The ideal latitude/longitude view of a scene, sampled like RenderFisheye.
Nv21Image RenderLatLong(int width, int height, const Scene& scene = SceneColour);

// A side-by-side NV21 frame (2 x width wide, rows of 2 x width bytes, chroma rows right after the
// luma rows): the left eye in the left half of every row.
std::vector<std::uint8_t> SideBySide(const Nv21Image& left, const Nv21Image& right);

// Output pixels whose source point, through `lens`, lies at least `margin` pixels inside the part
// of the fisheye image that the tables can sample (0 .. size - 2), and in front of the lens's
// inverse range: 1 where the dewarp is expected to reproduce the scene, 0 elsewhere.
std::vector<std::uint8_t> VisibleMask(const Lens& lens, int width, int height, double margin = 2.0);

// Peak signal-to-noise ratio in dB of two planes over the pixels where mask is non-zero (a mask
// of null means all). Infinity for identical planes.
double Psnr(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* mask, std::size_t count);
// Of the luma planes, and of the chroma planes over the blocks whose four pixels are all visible.
double LumaPsnr(const Nv21Image& a, const Nv21Image& b, const std::vector<std::uint8_t>& mask);
double ChromaPsnr(const Nv21Image& a, const Nv21Image& b, const std::vector<std::uint8_t>& mask);

}  // namespace nuvrel::scene

#endif  // NUVREL_TOOLS_SCENE_FISHEYE_SCENE_H
