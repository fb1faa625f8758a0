// libnuvrel: stereo fisheye NV21 dewarping to a 180 x 180 degree latitude/longitude view.
//
// This header is the library's whole binary interface: the exported functions (C++ linkage, so
// their names carry their parameter types), the plain records they exchange, and the process-wide
// variables that hold the library's state. A host calls nuvrel_init_mapping once, then nuvrel_main
// per frame, one call after another, then nuvrel_deinit; it may set up again afterwards.
//
// NV21 image: width x height luma bytes, then height / 2 rows of width bytes of interleaved V/U
// pairs, with no gaps. Remap table: width x height int32 entries, row-major, each a source column
// (x tables) or source row (y tables) times 1024, 10 fractional bits.
//
// Names the host must leave alone: the state variables at the end of this header are exported
// under their bare names (width, height, t, img_l, ...). A host that defines a global variable of
// one of these names shares it with the library by the dynamic linker's rules: set-up then writes
// the eye's width into the host's `width`. Rename such a variable or make it file-local (static).
// A file that has its own variable of such a name, even a static one, cannot see the declarations
// below: define NUVREL_NO_STATE_DECLARATIONS before including this header to get the functions and
// records without the state variables.
#ifndef NUVREL_H
#define NUVREL_H

#include <sys/types.h>  // pthread_t, without pulling in the thread API itself

#include <Eigen/Core>

#if defined(NUVREL_BUILDING_LIBRARY)
#define NUVREL_EXPORT __attribute__((visibility("default")))
#else
#define NUVREL_EXPORT
#endif

// One camera's intrinsics, in pixels of the image the library receives at run time.
struct CameraModel {
    double fx;   // horizontal focal length
    double fy;   // vertical focal length
    double cx;   // principal point x
    double cy;   // principal point y
    int size_x;  // calibrated image width from the file, unscaled
    int size_y;  // calibrated image height from the file, unscaled
};

// One camera's lens distortion and orientation, as the calibration file gives them.
struct CameraDistort {
    double k1;              // radial coefficient of theta^3
    double k2;              // radial coefficient of theta^5
    double k3;              // radial coefficient of theta^7
    double p1;              // tangential coefficients
    double p2;
    double orientation[3];  // angle-axis rotation vector, radians
};

// The arguments of one nuvrel_fisheye call, carried to a table-builder thread.
struct FisheyeJob {
    CameraModel model;
    CameraDistort distort;
    int outWidth;
    int outHeight;
    int** mapX;
    int** mapY;
    int offsetX;
    int offsetY;
    double reserved;
};

// Reader of the calibration text file ("[Left]", "[Right]" and "[IMU]" sections). The operations
// keep no state; each returns 1 when the whole file is good and 0 otherwise.
class NUVREL_EXPORT CalibrationResultParser {
public:
    // size: the [Left] image size pair; left, right: 15 camera values each; imuOrientation: 3 values.
    static int Parse(char const* path, int* size, double* left, double* right, double* imuOrientation,
                     double* imuTimeOffset);
    static int ParseCameras(char const* path, int* size, double* left, double* right);
    static int ParseImu(char const* path, double* imuOrientation, double* imuTimeOffset);
};

// Set-up: geometry from the side-by-side frame size, calibration, staging images, both eyes'
// tables. 0 on success, -1 on failure (nothing half set up is left behind).
NUVREL_EXPORT int nuvrel_init_mapping(char const* path, int frameWidth, int frameHeight);

// One side-by-side NV21 frame into two dewarped NV21 images (or the two halves unchanged when no
// tables are set up). 0 on success, -1 for arguments that would read or write out of bounds.
NUVREL_EXPORT int nuvrel_main(void* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset,
                              void* dstLeft, void* dstRight);

// Tear-down: releases the tables and staging images and clears their pointers. Always 0.
NUVREL_EXPORT int nuvrel_deinit();

// Per-eye camera records from a calibration file, scaled to an eye image of imageWidth x imageHeight.
// 0 on success, -1 when the file is rejected (the records are then left untouched).
NUVREL_EXPORT int nuvrel_read_param(char const* path, CameraModel& leftModel, CameraDistort& leftDistort,
                                    CameraModel& rightModel, CameraDistort& rightDistort, int imageWidth,
                                    int imageHeight);

// Rotation matrix of an angle-axis vector (column-major, R applied as R * v).
NUVREL_EXPORT Eigen::Matrix3d AngleAxisToMatrix(Eigen::Matrix<double, 3, 1, 0, 3, 1> const& rotationVector);

// Nearest integer, ties to even, through the 1.5 * 2^52 addend.
NUVREL_EXPORT int hisRound(double value);

// Builds one eye's x and y remap tables (array-new; the caller owns them). 0 on success, -1 for a
// size of 1 (no table is allocated then).
NUVREL_EXPORT int nuvrel_fisheye(CameraModel& model, CameraDistort& distort, int outWidth, int outHeight, int** mapX,
                                 int** mapY, int offsetX, int offsetY, double reserved);

// Table-builder thread body: runs nuvrel_fisheye on a FisheyeJob and ends its thread.
NUVREL_EXPORT void* nuvrel_fisheye_pthread(void* job);

// Bilinear NV21 resampling of one band through its tables (see the kernel's own file).
NUVREL_EXPORT void remap_NV21(unsigned char* srcY, unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                              int* xTable, int* yTable, int rowLength, int rows);
// Band worker body: band 0..3 of both eyes of the frame in progress.
NUVREL_EXPORT void DoRemap_NV21(int band);
// Band worker thread entry: its argument points to the band number.
NUVREL_EXPORT void* Remap_Thread_NV21(void* bandNumber);

// Raw byte files. Both return the number of bytes moved, or -1 when the file cannot be opened.
NUVREL_EXPORT int Load_from_file(char* path, unsigned char* buffer, int size);
NUVREL_EXPORT int Dump_to_file(char* path, unsigned char* buffer, int size);

// Library state, one instance per process. Zero at load. A host reads these through the exported
// symbols (an ordinary executable gets its own copy of each, which the library's writes reach);
// it must not define globals of these names. Left out with NUVREL_NO_STATE_DECLARATIONS.
#if !defined(NUVREL_NO_STATE_DECLARATIONS)
NUVREL_EXPORT extern pthread_t t[4];
NUVREL_EXPORT extern int thread_index[4];
NUVREL_EXPORT extern int* gMapxx_L;
NUVREL_EXPORT extern int* gMapyy_L;
NUVREL_EXPORT extern int* gMapxx_R;
NUVREL_EXPORT extern int* gMapyy_R;
// The four tables. A host may replace them after set-up (store new tables, array-new of
// width x height entries, and release the old ones with array-delete); the next nuvrel_main uses
// the tables the variables point to then. nuvrel_main reads a copy it makes of them in a compact
// form, made again whenever one of these pointers changes: contents changed in place, with the
// pointer kept, are not seen by nuvrel_main (remap_NV21 and DoRemap_NV21 read the tables
// themselves). Build a replacement before releasing the table it replaces, so that its address
// differs.
NUVREL_EXPORT extern int* lmap_yx;
NUVREL_EXPORT extern int* lmap_yy;
NUVREL_EXPORT extern int* rmap_yx;
NUVREL_EXPORT extern int* rmap_yy;
NUVREL_EXPORT extern unsigned char* img_l;
NUVREL_EXPORT extern unsigned char* img_r;
NUVREL_EXPORT extern unsigned char* gSrc_L;
NUVREL_EXPORT extern unsigned char* gDst_L;
NUVREL_EXPORT extern unsigned char* gSrc_R;
NUVREL_EXPORT extern unsigned char* gDst_R;
NUVREL_EXPORT extern void* gDst;  // reserved for the host; the library never touches it
NUVREL_EXPORT extern int width;   // one eye's width: half the side-by-side frame width
NUVREL_EXPORT extern int height;  // one eye's height in luma rows
#endif  // !NUVREL_NO_STATE_DECLARATIONS

#endif  // NUVREL_H
