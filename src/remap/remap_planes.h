// The resampling kernels on planes: one band of one eye from a source image of any stride and
// chroma layout into a destination of any stride and chroma layout.
//
// Luma is sampled bilinearly as remap_NV21_c samples it, the source luma read at its own stride.
// For every 2x2 output block the V and U samples are copied, without interpolation, from the
// source block that holds the block's top-left sample's clamped position: chroma row yi / 2, chroma
// column xi / 2. A chroma plane is described by where its V and its U samples are and the step
// between two neighbouring samples of one of them: NV21 is (V at the plane, U one byte on, step 2),
// NV12 (U at the plane, V one byte on, step 2), I420 (two planes, step 1). So NV12 runs through the
// same code as NV21, and a planar source or destination needs no repacking pass: the layout only
// moves the two byte stores of each block.
//
// Tables are row-major with `tableStride` entries per row (the output width), source positions of
// the input image in the fixed point of mapping/fixed_point.h; the clamps are the source's width
// and height. Output sizes need not be the source's. rowLength and rows are even (the engine's
// geometry); the reference kernel is the definition and the vector kernel gives the same bytes.
#ifndef NUVREL_REMAP_REMAP_PLANES_H
#define NUVREL_REMAP_REMAP_PLANES_H

#include <cstddef>

#include "remap/compact_table.h"

namespace nuvrel {

struct KernelSource {
    const unsigned char* luma = nullptr;
    std::ptrdiff_t lumaStride = 0;
    const unsigned char* v = nullptr;  // chroma row 0, chroma column 0
    const unsigned char* u = nullptr;
    std::ptrdiff_t vStride = 0;
    std::ptrdiff_t uStride = 0;
    int chromaStep = 2;  // bytes from one chroma column to the next: 2 interleaved, 1 planar
    int width = 0;       // clamp bounds: the whole source image
    int height = 0;
};

struct KernelDestination {
    unsigned char* luma = nullptr;  // the band's first row
    std::ptrdiff_t lumaStride = 0;
    unsigned char* v = nullptr;  // the band's first chroma row
    unsigned char* u = nullptr;
    std::ptrdiff_t vStride = 0;
    std::ptrdiff_t uStride = 0;
    int chromaStep = 2;
};

// True when every block's two chroma bytes are one two-byte copy: interleaved source and
// destination with the same order of V and U.
bool ChromaPairsCopy(const KernelSource& source, const KernelDestination& destination);

// The reference kernel on planes.
void RemapPlanes_c(const KernelSource& source, const KernelDestination& destination, const int* xTable,
                   const int* yTable, std::ptrdiff_t tableStride, int rowLength, int rows);
// The vector kernel on planes: the same bytes.
void RemapPlanes_hwy(const KernelSource& source, const KernelDestination& destination, const int* xTable,
                     const int* yTable, std::ptrdiff_t tableStride, int rowLength, int rows);

// The reference's two row loops from column `first` (even) to rowLength: the first row of a pair
// with the block's chroma (dstV, dstU at the chroma row's column 0), and the second row.
void RemapPlanesRowWithChroma_c(const KernelSource& source, unsigned char* dstYRow, unsigned char* dstV,
                                unsigned char* dstU, int dstStep, const int* xRow, const int* yRow, int first,
                                int rowLength);
void RemapPlanesRow_c(const KernelSource& source, unsigned char* dstYRow, const int* xRow, const int* yRow, int first,
                      int rowLength);

// The compact kernels on planes (the band's compact rows have rowLength words each; the source's
// clamps were applied when the table was derived).
void RemapCompactPlanes_c(const KernelSource& source, const KernelDestination& destination, const CompactBand& band,
                          int rowLength, int rows);
void RemapCompactPlanes_hwy(const KernelSource& source, const KernelDestination& destination,
                            const CompactBand& band, int rowLength, int rows);
void RemapCompactPlanesRowWithChroma_c(const KernelSource& source, unsigned char* dstYRow, unsigned char* dstV,
                                       unsigned char* dstU, int dstStep, const std::uint32_t* offsetRow,
                                       const std::uint32_t* tileRow, const std::int32_t* full, int first,
                                       int rowLength);
void RemapCompactPlanesRow_c(const KernelSource& source, unsigned char* dstYRow, const std::uint32_t* offsetRow,
                             const std::uint32_t* tileRow, const std::int32_t* full, int first, int rowLength);

// The kernels a frame uses: the vector ones, or the references when platform/cpu_features.h says
// the reference is forced (NUVREL_KERNEL=c).
using PlanesKernel = void (*)(const KernelSource&, const KernelDestination&, const int*, const int*, std::ptrdiff_t,
                              int, int);
using CompactPlanesKernel = void (*)(const KernelSource&, const KernelDestination&, const CompactBand&, int, int);
PlanesKernel ActivePlanesKernel();
CompactPlanesKernel ActiveCompactPlanesKernel();

}  // namespace nuvrel

#endif  // NUVREL_REMAP_REMAP_PLANES_H
