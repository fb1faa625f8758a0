// One eye image resampled plane by plane through a plan's positions, with the kernels of
// resample.h: luma at the plan's per-pixel positions, chroma at its sites (chroma_sites.h).
//
// This is what a frame does per band of rows once a plan has chosen its sampling: the kernels are
// picked once (SamplingKernels), the chroma positions derived once per plan and eye
// (ChromaPositions); a band then runs rows of luma and rows of chroma. Planes are addressed
// through their own strides, and chroma by where its V and U samples are and the step between two
// of them, so NV21 (V first, step 2), NV12 (U first, step 2) and I420 (two planes, step 1), and
// the same with 16-bit samples (P010 is NV12's layout in 16-bit words; yuv420p10 and yuv422p10
// are I420's), are one code: an interleaved source is read as a pair, in one pass.
#ifndef NUVREL_KERNELS_EYE_SAMPLING_H
#define NUVREL_KERNELS_EYE_SAMPLING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/chroma_sites.h"
#include "kernels/resample.h"

namespace nuvrel {

// Where output chroma comes from: the library's own (each 2x2 block's V/U pair copied from the
// source block under the block's top-left sample, `exact`), or sampled at the chroma sample's own
// site (`sited`).
enum class ChromaSampling { kExact, kSited };
// "exact", "sited".
const char* ChromaSamplingName(ChromaSampling chroma);
bool ParseChromaSampling(const char* text, ChromaSampling* out);

// A plan's choice of sampling, made once: chroma, interpolation, and the chroma siting of the
// source and of the output (4:2:0 output; a 4:2:0 or, with source422, a 4:2:2 source).
struct Sampling {
    ChromaSampling chroma = ChromaSampling::kExact;
    Interpolation interpolation = Interpolation::kBilinear;
    ChromaSiting source = ChromaSiting::kLeft;
    ChromaSiting output = ChromaSiting::kLeft;
    bool source422 = false;  // the source's chroma has every row (yuv422p10): only for 16-bit frames

    ChromaGrid SourceGrid() const { return ChromaGrid{1, source422 ? 0 : 1, source}; }

    // The library's own bytes: its bilinear luma and its chroma.
    bool IsExact() const { return chroma == ChromaSampling::kExact && interpolation == Interpolation::kBilinear; }
    bool operator==(const Sampling& other) const {
        return chroma == other.chroma && interpolation == other.interpolation && source == other.source &&
               output == other.output && source422 == other.source422;
    }
    bool operator!=(const Sampling& other) const { return !(*this == other); }
};

// The chroma grids of 4:2:0 with a siting.
inline ChromaGrid Grid420(ChromaSiting siting) { return ChromaGrid{1, 1, siting}; }

// One eye image's planes. width x height luma samples; the chroma planes are
// ChromaSize(width, grid.shiftX) x ChromaSize(height, grid.shiftY) for the image's chroma grid.
template <typename T>
struct EyePlanes {
    T* luma = nullptr;
    std::ptrdiff_t lumaStride = 0;  // bytes
    T* v = nullptr;
    T* u = nullptr;
    std::ptrdiff_t vStride = 0;  // bytes
    std::ptrdiff_t uStride = 0;
    int chromaStep = 2;  // samples from one chroma column to the next: 2 interleaved, 1 planar
    int width = 0;
    int height = 0;
    ChromaGrid grid = kChroma420Left;
};

// The source chroma positions of every output chroma sample of one eye, derived once per plan.
struct ChromaPositions {
    int width = 0;  // output chroma samples across and down
    int height = 0;
    std::vector<std::int32_t> x, y;
};
// From the eye's width x height luma tables (rows `width` entries apart), for an output chroma
// grid and a source chroma grid.
ChromaPositions ChromaSitesOf(const std::int32_t* xTable, const std::int32_t* yTable, int width, int height,
                              ChromaGrid output, ChromaGrid source);

// The kernels of one sampling, chosen once.
template <typename T>
struct SamplingKernels;
template <>
struct SamplingKernels<std::uint8_t> {
    ResampleRow8 row = nullptr;
    ResamplePairRow8 pair = nullptr;
};
template <>
struct SamplingKernels<std::uint16_t> {
    ResampleRow16 row = nullptr;
    ResamplePairRow16 pair = nullptr;
};
template <typename T>
SamplingKernels<T> ChooseSamplingKernels(Interpolation interpolation, bool reference);

// Output luma rows firstRow .. firstRow + rows - 1 of `out` from `in`, at the tables' positions
// (width x height entries of the output, rows tableStride entries apart). `codes` is used by the
// 16-bit kernels only.
template <typename T>
void SampleLumaRows(const SamplingKernels<T>& kernels, const EyePlanes<const T>& in, const std::int32_t* xTable,
                    const std::int32_t* yTable, std::ptrdiff_t tableStride, const EyePlanes<T>& out, int firstRow,
                    int rows, SampleCodes codes = {});

// Output chroma rows firstRow .. firstRow + rows - 1 (chroma rows) of `out`, V and U, at the
// positions' sites.
template <typename T>
void SampleChromaRows(const SamplingKernels<T>& kernels, const EyePlanes<const T>& in,
                      const ChromaPositions& positions, const EyePlanes<T>& out, int firstRow, int rows,
                      SampleCodes codes = {});

}  // namespace nuvrel

#endif  // NUVREL_KERNELS_EYE_SAMPLING_H
