// The fisheye-to-latitude/longitude projection behind one eye's pair of remap tables.
//
// Output pixel (row i, column j) of an outWidth x outHeight grid looks along the direction of
// latitude phi = (i * 3.14159265) / (outHeight - 1) - 1.570796325 and longitude
// lambda = 3.14159265 - (j * 3.14159265) / (outWidth - 1): the top row looks up (-y), the left
// column left (-x), the centre forward (+z), in the camera frame (x right, y down, z forward)
// before the eye's orientation R is applied as R * v. The rotated direction goes through an
// equidistant fisheye model with odd-polynomial radial and tangential distortion, the focal lengths
// and the principal point; the source point is clamped to 0 .. size - 2 on each axis (so a sample's
// right and lower neighbours exist) and stored times 1024, rounded to nearest, ties to even.
//
// The spans are 3.14159265 and its exact half 1.570796325, not pi: the tables are defined by
// these constants. Every product and sum is formed in the order written here, and the library is
// built without floating-point contraction, so the tables are the same bits wherever this platform's
// libm gives the same sine, cosine, arctangent and square root.
//
// The per-pixel functions are the definition; BuildFisheyeTables_c is the reference builder that
// any faster builder must match bit for bit.
#ifndef NUVREL_MAPPING_FISHEYE_TABLES_H
#define NUVREL_MAPPING_FISHEYE_TABLES_H

#include <Eigen/Core>

#include "nuvrel.h"

namespace nuvrel {

inline constexpr double kGridSpan = 3.14159265;       // span of latitude and of longitude
inline constexpr double kGridHalfSpan = 1.570796325;  // exactly kGridSpan / 2
inline constexpr double kImagePlaneEpsilon = 1e-7;    // |Z| below this counts as on the image plane
inline constexpr double kTableScale = 1024.0;         // 10 fractional bits

// One eye's lens as the projection reads it.
struct FisheyeLens {
    Eigen::Matrix3d rotation;  // R, applied as R * direction
    double fx, fy, cx, cy;
    double k1, k2, k3;  // radial coefficients of theta^3, theta^5, theta^7
    double p1, p2;      // tangential coefficients
};

FisheyeLens FisheyeLensOf(const CameraModel& model, const CameraDistort& distort);

// Latitude of output row `row` and longitude of output column `column`.
double GridLatitude(int row, int outHeight);
double GridLongitude(int column, int outWidth);

// Unit viewing direction of a latitude and longitude, before the eye's rotation.
Eigen::Vector3d GridDirection(double latitude, double longitude);

// A point of the source (fisheye) image, in pixels.
struct SourcePoint {
    double x;
    double y;
};

// The lens projection of a grid direction: rotation, fisheye model, focal lengths and principal
// point. No offset and no clamping.
SourcePoint ProjectThroughLens(const FisheyeLens& lens, const Eigen::Vector3d& direction);

// The unclamped source point of output pixel (row, column), offsets added.
SourcePoint FisheyeSourcePoint(const FisheyeLens& lens, int outWidth, int outHeight, int row, int column,
                               int offsetX, int offsetY);

// Clamps a source coordinate to 0 .. size - 2 (NaN becomes 0).
double ClampToSampleRange(double coordinate, int size);

// A clamped coordinate as a table entry: coordinate * 1024, nearest integer, ties to even.
int TableEntry(double coordinate);

// Fills both tables (outWidth x outHeight entries each, row-major). Needs outWidth and outHeight of
// at least 2.
void BuildFisheyeTables_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                          int* xTable, int* yTable);

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_FISHEYE_TABLES_H
