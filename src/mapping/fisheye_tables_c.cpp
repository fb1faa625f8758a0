// The reference table builder: the projection of fisheye_tables.h, pixel by pixel, and its
// separable scalar form (sines and cosines per row and per column).
//
// This file is compiled without floating-point contraction (see src/CMakeLists.txt); each
// expression below keeps the order of its products and sums, which fixes the rounding of every
// intermediate and so the bits of every table entry.
#include "mapping/fisheye_tables.h"

#include <cmath>

#include "mapping/rounding.h"

namespace nuvrel {

// Fills the x and y remap tables in scalar arithmetic. For each output pixel, a grid position
// becomes two angles, a unit direction, a rotated and distorted lens point, a shifted and clamped
// coordinate and at last a fixed-point entry. The direct builder takes sines and cosines per
// pixel; the separable builders read them from a GridTrigonometry, which must cover the same grid.
// From the direction onwards both run the same operations. Callers own both tables, laid out row
// by row.
FisheyeLens FisheyeLensOf(const CameraModel& model, const CameraDistort& distort) {
    const Eigen::Matrix<double, 3, 1, 0, 3, 1> orientation(distort.orientation[0], distort.orientation[1],
                                                            distort.orientation[2]);
    FisheyeLens lens;
    lens.rotation = RotationOfAngleAxis(orientation);
    lens.fx = model.fx;
    lens.fy = model.fy;
    lens.cx = model.cx;
    lens.cy = model.cy;
    lens.k1 = distort.k1;
    lens.k2 = distort.k2;
    lens.k3 = distort.k3;
    lens.p1 = distort.p1;
    lens.p2 = distort.p2;
    return lens;
}

// The cast picks the double overload, so whole and fractional rows share one expression and its
// rounding; without it the function would call itself without end.
double GridLatitude(int row, int outHeight) {
    return GridLatitude(static_cast<double>(row), outHeight);
}

double GridLongitude(int column, int outWidth) {
    return GridLongitude(static_cast<double>(column), outWidth);
}

// Row 0 maps to -kGridHalfSpan, and latitude grows by kGridSpan over the outHeight - 1 steps to
// the last row: with 5 rows, row 1 lies a quarter of kGridSpan above the start. outHeight must be
// at least 2, or the division is by 0.
double GridLatitude(double row, int outHeight) {
    const double i = row;
    const double rowSpan = outHeight - 1;
    return (i * kGridSpan) / rowSpan - kGridHalfSpan;
}

// Longitude runs against the column number, from kGridSpan at column 0 down to about 0 at the
// last: with 5 columns, column 1 gets three quarters of kGridSpan.
double GridLongitude(double column, int outWidth) {
    const double j = column;
    const double columnSpan = outWidth - 1;
    return kGridSpan - (j * kGridSpan) / columnSpan;
}

double GridRowOf(double latitude, int outHeight) {
    return (latitude + kGridHalfSpan) * (outHeight - 1) / kGridSpan;
}

double GridColumnOf(double longitude, int outWidth) {
    return (kGridSpan - longitude) * (outWidth - 1) / kGridSpan;
}

Eigen::Vector3d GridDirection(double latitude, double longitude) {
    const double cosPhi = std::cos(latitude);
    return Eigen::Vector3d(cosPhi * std::cos(longitude), std::sin(latitude), cosPhi * std::sin(longitude));
}

SourcePoint ProjectThroughLens(const FisheyeLens& lens, const Eigen::Vector3d& direction) {
    const Eigen::Matrix3d& R = lens.rotation;
    const double vx = direction(0);
    const double vy = direction(1);
    const double vz = direction(2);

    // R * v, each row summed left to right.
    const double X = (vx * R(0, 0) + vy * R(0, 1)) + vz * R(0, 2);
    const double Y = (vx * R(1, 0) + vy * R(1, 1)) + vz * R(1, 2);
    const double Z = (vx * R(2, 0) + vy * R(2, 1)) + vz * R(2, 2);

    // Angle from the optical axis; next to the image plane atan2 is replaced by the half span.
    const double rho = std::sqrt(X * X + Y * Y);
    // rho is never negative, so atan2 gives 0 on the axis and up to pi straight behind it;
    // directions behind the lens keep an angle of their own.
    const double theta = std::fabs(Z) < kImagePlaneEpsilon ? kGridHalfSpan : std::atan2(rho, Z);
    const double ux = X / rho;
    const double uy = Y / rho;

    // Equidistant model with odd radial terms.
    const double t2 = theta * theta;
    const double t3 = theta * t2;
    const double t5 = theta * (t2 * t2);
    const double t7 = theta * (t3 * t3);
    // With k1, k2 and k3 at 0 this is theta itself, so the image radius grows linearly with the
    // angle. BuildRows repeats this grouping; regrouping one side only could change the last bits.
    const double thetaD = ((theta + lens.k1 * t3) + lens.k2 * t5) + lens.k3 * t7;

    // Tangential terms on (a, b) = theta * (ux, uy); t2 stands where a pinhole model has r^2.
    const double a = theta * ux;
    const double b = theta * uy;
    const double xd = lens.p2 * (t2 + a * (a + a)) + (((lens.p1 + lens.p1) * a) * b + ux * thetaD);
    const double yd = (((lens.p2 + lens.p2) * a) * b + uy * thetaD) + lens.p1 * (t2 + b * (b + b));

    return SourcePoint{lens.cx + lens.fx * xd, lens.cy + lens.fy * yd};
}

SourcePoint FisheyeSourcePoint(const FisheyeLens& lens, int outWidth, int outHeight, int row, int column,
                               int offsetX, int offsetY) {
    const Eigen::Vector3d direction =
        GridDirection(GridLatitude(row, outHeight), GridLongitude(column, outWidth));
    const SourcePoint projected = ProjectThroughLens(lens, direction);
    const double shiftX = offsetX;
    const double shiftY = offsetY;
    return SourcePoint{shiftX + projected.x, shiftY + projected.y};
}

// Keeps a coordinate within 0 .. size - 2, so the next pixel, which a bilinear blend also reads,
// is still inside the source. For size 1920, 1918.6 becomes 1918 and -3 becomes 0.
double ClampToSampleRange(double coordinate, int size) {
    const double upper = size - 2;
    // Written so that NaN fails the first test and becomes 0.
    double clamped = coordinate > 0.0 ? coordinate : 0.0;
    if (!(clamped < upper)) {
        clamped = upper;
    }
    return clamped;
}

int TableEntry(double coordinate) { return RoundToNearestEven(coordinate * kTableScale); }

void BuildFisheyeTables_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                          int* xTable, int* yTable) {
    for (int i = 0; i < outHeight; ++i) {
        for (int j = 0; j < outWidth; ++j) {
            const SourcePoint source = FisheyeSourcePoint(lens, outWidth, outHeight, i, j, offsetX, offsetY);
            const long index = static_cast<long>(i) * outWidth + j;
            xTable[index] = TableEntry(ClampToSampleRange(source.x, outWidth));
            yTable[index] = TableEntry(ClampToSampleRange(source.y, outHeight));
        }
    }
}

// Passes the same angles to the same functions as GridDirection, so the stored values equal the
// per-pixel ones bit for bit.
GridTrigonometry::GridTrigonometry(int outWidth, int outHeight)
    : cosLatitude(outHeight), sinLatitude(outHeight), cosLongitude(outWidth), sinLongitude(outWidth) {
    for (int i = 0; i < outHeight; ++i) {
        const double latitude = GridLatitude(i, outHeight);
        cosLatitude[i] = std::cos(latitude);
        sinLatitude[i] = std::sin(latitude);
    }
    for (int j = 0; j < outWidth; ++j) {
        const double longitude = GridLongitude(j, outWidth);
        cosLongitude[j] = std::cos(longitude);
        sinLongitude[j] = std::sin(longitude);
    }
}

void SeparableEntries(const FisheyeLens& lens, const GridTrigonometry& grid, int outWidth, int outHeight, int i,
                      int j, int offsetX, int offsetY, int* xEntry, int* yEntry) {
    SeparableEntries(lens, grid, TableRows{outWidth, outHeight, outWidth, outHeight, 0, outHeight}, i, j, offsetX,
                     offsetY, xEntry, yEntry);
}

// Here i is a row of the whole grid, not of the part, and only the clamp size is read from part.
// BuildRows calls this for doubtful lanes and leftover columns, so its results must match
// FisheyeSourcePoint's path exactly.
void SeparableEntries(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int i, int j,
                      int offsetX, int offsetY, int* xEntry, int* yEntry) {
    const double cosPhi = grid.cosLatitude[i];
    const Eigen::Vector3d direction(cosPhi * grid.cosLongitude[j], grid.sinLatitude[i], cosPhi * grid.sinLongitude[j]);
    const SourcePoint projected = ProjectThroughLens(lens, direction);
    const double shiftX = offsetX;
    const double shiftY = offsetY;
    *xEntry = TableEntry(ClampToSampleRange(shiftX + projected.x, part.clampWidth));
    *yEntry = TableEntry(ClampToSampleRange(shiftY + projected.y, part.clampHeight));
}

void BuildTableRows_c(const FisheyeLens& lens, const GridTrigonometry& grid, const TableRows& part, int* xTable,
                      int* yTable) {
    for (int i = part.firstRow; i < part.firstRow + part.rows; ++i) {
        for (int j = 0; j < part.outWidth; ++j) {
            // Rows count from the top of the whole table, so xTable and yTable point at its row 0
            // even for a part: with outWidth 100 and firstRow 20 the first entry written is 2000.
            const long index = static_cast<long>(i) * part.outWidth + j;
            SeparableEntries(lens, grid, part, i, j, 0, 0, xTable + index, yTable + index);
        }
    }
}

void BuildFisheyeTablesSeparable_c(const FisheyeLens& lens, int outWidth, int outHeight, int offsetX, int offsetY,
                                   int* xTable, int* yTable) {
    // For 1920 x 1080 this takes 3000 sines and 3000 cosines in place of four calls for each of
    // 2073600 pixels.
    const GridTrigonometry grid(outWidth, outHeight);
    for (int i = 0; i < outHeight; ++i) {
        for (int j = 0; j < outWidth; ++j) {
            const long index = static_cast<long>(i) * outWidth + j;
            SeparableEntries(lens, grid, outWidth, outHeight, i, j, offsetX, offsetY, xTable + index, yTable + index);
        }
    }
}

}  // namespace nuvrel
