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
// The per-pixel functions are the definition; BuildFisheyeTables_c (fisheye_tables_c.cpp) is the
// reference builder that any faster builder must match bit for bit. The builders are shaped like
// the remap kernel: fisheye_tables_c.cpp holds the reference and its separable scalar form,
// fisheye_tables_hwy.cpp the vector builder (Google Highway), and fisheye_tables.cpp the choice
// between them (platform/cpu_features.h) and the exported nuvrel_fisheye.
#ifndef NUVREL_MAPPING_FISHEYE_TABLES_H
#define NUVREL_MAPPING_FISHEYE_TABLES_H

#include <Eigen/Core>
#include <vector>

#include "mapping/fixed_point.h"
#include "nuvrel.h"

namespace nuvrel {

inline constexpr double kGridSpan = 3.14159265;       // span of latitude and of longitude
inline constexpr double kGridHalfSpan = 1.570796325;  // exactly kGridSpan / 2
inline constexpr double kImagePlaneEpsilon = 1e-7;    // |Z| below this counts as on the image plane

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
// The same between pixels (a row or column with a fraction), with the same arithmetic.
double GridLatitude(double row, int outHeight);
double GridLongitude(double column, int outWidth);

// The inverses: the fractional row of a latitude and column of a longitude on the grid.
double GridRowOf(double latitude, int outHeight);
double GridColumnOf(double longitude, int outWidth);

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

// The reference builder: fills both tables (outWidth x outHeight entries each, row-major) pixel by
// pixel with the functions above. Needs outWidth and outHeight of at least 2.
void BuildFisheyeTables_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                          int* xTable, int* yTable);

// The latitude depends on the row only and the longitude on the column only, so the faster
// builders take their sines and cosines once per row and once per column: the same libm calls on
// the same arguments as GridDirection, hence the same bits.
struct GridTrigonometry {
    std::vector<double> cosLatitude, sinLatitude, cosLongitude, sinLongitude;
    GridTrigonometry(int outWidth, int outHeight);
};

// The reference's entries for pixel (i, j), its direction formed from `grid` as GridDirection
// forms it.
void SeparableEntries(const FisheyeLens& lens, const GridTrigonometry& grid, int outWidth, int outHeight, int i,
                      int j, int offsetX, int offsetY, int* xEntry, int* yEntry);

// BuildFisheyeTables_c with the trigonometry taken out of the pixel loop: the same entries, bit for
// bit. What the vector builder falls back to.
void BuildFisheyeTablesSeparable_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                                   int* xTable, int* yTable);

// A band of rows of tables on an outWidth x outHeight grid whose source points are clamped to a
// source of clampWidth x clampHeight (the library's tables have the grid's size as the clamp; an
// engine plan with another output size clamps to its input eye). Rows firstRow .. firstRow + rows
// - 1 are written, at their place in tables of outWidth x outHeight entries.
struct TableRows {
    int outWidth;
    int outHeight;
    int clampWidth;
    int clampHeight;
    int firstRow;
    int rows;
};

// SeparableEntries with the clamp of `part`.
void SeparableEntries(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int i, int j,
                      int offsetX, int offsetY, int* xEntry, int* yEntry);

// The separable scalar builder and the vector builder of a band of rows (no offsets): the same
// entries as BuildFisheyeTables_c where the clamp is the grid's size.
void BuildTableRows_c(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int* xTable,
                      int* yTable);
void BuildTableRows_hwy(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int* xTable,
                        int* yTable);

// Distance, in table units, from a rounding boundary below which the vector builder recomputes a
// lane with SeparableEntries (see fisheye_tables_hwy.cpp for why this margin is safe).
inline constexpr double kTieMargin = 1e-4;

// The vector builder, dispatched to the best instruction set this CPU runs: the same entries as
// BuildFisheyeTables_c.
void BuildFisheyeTables_hwy(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                            int* xTable, int* yTable);

// BuildFisheyeTables_hwy with the margin as a parameter, for tests and benchmarks: lanes within
// `tieMargin` of a rounding boundary are recomputed (0 shows the vector's own rounding). Returns the
// number of pixels whose entries SeparableEntries recomputed (all of them when the lens's error
// bound does not fit kTieMargin).
long BuildFisheyeTablesWithMargin_hwy(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX,
                                      int offsetY, int* xTable, int* yTable, double tieMargin);

using TableBuilder = void (*)(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                              int* xTable, int* yTable);

// The builder set-up uses: BuildFisheyeTables_hwy, or BuildFisheyeTables_c when
// platform/cpu_features.h says the reference is forced (NUVREL_KERNEL=c). Chosen once.
TableBuilder ActiveTableBuilder();

using TableRowsBuilder = void (*)(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part,
                                  int* xTable, int* yTable);
// BuildTableRows_hwy, or BuildTableRows_c when the reference is forced. Chosen once.
TableRowsBuilder ActiveTableRowsBuilder();

// The rotation matrix of an angle-axis vector, as AngleAxisToMatrix makes it (that exported
// function calls this one).
Eigen::Matrix3d RotationOfAngleAxis(const Eigen::Vector3d& rotationVector);

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_FISHEYE_TABLES_H
