// Planes of one eye through the resampling kernels (eye_sampling.h).
#include "kernels/eye_sampling.h"

#include <cstring>
#include <type_traits>

namespace nuvrel {
namespace {

// Strides count bytes, not samples, so the step is made through a byte pointer that keeps the
// constness of T. For 16-bit samples with stride 3840, row 2 starts 7680 bytes in, which is 3840
// samples.
template <typename T>
T* RowAt(T* plane, std::ptrdiff_t stride, int row) {
    using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(plane) + static_cast<std::ptrdiff_t>(row) * stride);
}

// The overloads let the templates below make the same call for both sample widths. The 8-bit
// kernels take no sample codes, so the argument is dropped here; the 16-bit overloads pass it on.
void CallRow(ResampleRow8 row, const SourcePlane8& plane, const std::int32_t* x, const std::int32_t* y,
             std::uint8_t* dst, int step, int count, SampleCodes) {
    row(plane, x, y, dst, step, count);
}
void CallRow(ResampleRow16 row, const SourcePlane16& plane, const std::int32_t* x, const std::int32_t* y,
             std::uint16_t* dst, int step, int count, SampleCodes codes) {
    row(plane, x, y, dst, step, count, codes);
}
void CallPair(ResamplePairRow8 pair, const SourcePlane8& plane, const std::int32_t* x, const std::int32_t* y,
              std::uint8_t* first, std::uint8_t* second, int step, int count, SampleCodes) {
    pair(plane, x, y, first, second, step, count);
}
void CallPair(ResamplePairRow16 pair, const SourcePlane16& plane, const std::int32_t* x, const std::int32_t* y,
              std::uint16_t* first, std::uint16_t* second, int step, int count, SampleCodes codes) {
    pair(plane, x, y, first, second, step, count, codes);
}

}  // namespace

const char* ChromaSamplingName(ChromaSampling chroma) { return chroma == ChromaSampling::kExact ? "exact" : "sited"; }

// Matches against `ChromaSamplingName`, so parsing and printing cannot drift apart. The match is
// exact, including case, and `*out` is unchanged when it fails.
bool ParseChromaSampling(const char* text, ChromaSampling* out) {
    for (ChromaSampling candidate : {ChromaSampling::kExact, ChromaSampling::kSited}) {
        if (std::strcmp(text, ChromaSamplingName(candidate)) == 0) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

// Computes the whole chroma plane in one go, where a plan does it band by band. The width also
// serves as the table stride, so the luma tables must have no gap between rows. Odd sizes round
// up: 5x3 at 4:2:0 gives 3x2 positions.
ChromaPositions ChromaSitesOf(const std::int32_t* xTable, const std::int32_t* yTable, int width, int height,
                              ChromaGrid output, ChromaGrid source) {
    ChromaPositions positions;
    positions.width = ChromaSize(width, output.shiftX);
    positions.height = ChromaSize(height, output.shiftY);
    const std::size_t count = static_cast<std::size_t>(positions.width) * positions.height;
    positions.x.resize(count);
    positions.y.resize(count);
    ChromaSitePositions(xTable, yTable, width, width, height, output, source, 0, positions.height,
                        positions.x.data(), positions.y.data());
    return positions;
}

// Both kernels come from the same interpolation and reference choice, so single planes and
// interleaved pairs are sampled in the same way.
template <>
SamplingKernels<std::uint8_t> ChooseSamplingKernels<std::uint8_t>(Interpolation interpolation, bool reference) {
    return {ResampleRow8Kernel(interpolation, reference), ResamplePairRow8Kernel(interpolation, reference)};
}
template <>
SamplingKernels<std::uint16_t> ChooseSamplingKernels<std::uint16_t>(Interpolation interpolation, bool reference) {
    return {ResampleRow16Kernel(interpolation, reference), ResamplePairRow16Kernel(interpolation, reference)};
}

// `firstRow` is an absolute output row that indexes both the tables and the output plane, so
// separate row ranges write separate rows. `tableStride` counts table entries, while the plane
// strides count bytes.
template <typename T>
void SampleLumaRows(const SamplingKernels<T>& kernels, const EyePlanes<const T>& in, const std::int32_t* xTable,
                    const std::int32_t* yTable, std::ptrdiff_t tableStride, const EyePlanes<T>& out, int firstRow,
                    int rows, SampleCodes codes) {
    const SourcePlane<T> source{in.luma, in.lumaStride, in.width, in.height, 1};
    for (int r = firstRow; r < firstRow + rows; ++r) {
        const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(r) * tableStride;
        CallRow(kernels.row, source, xTable + e, yTable + e, RowAt(out.luma, out.lumaStride, r), 1, out.width, codes);
    }
}

// The rows here are chroma rows of the output, and `positions` must have been made for this
// source's chroma grid, as its entries are used directly as positions in the source's chroma
// planes.
template <typename T>
void SampleChromaRows(const SamplingKernels<T>& kernels, const EyePlanes<const T>& in,
                      const ChromaPositions& positions, const EyePlanes<T>& out, int firstRow, int rows,
                      SampleCodes codes) {
    // The source chroma size rounds up, so an odd luma width keeps its last sample: 1921 columns
    // at shift 1 give 961.
    const int sourceWidth = ChromaSize(in.width, in.grid.shiftX);
    const int sourceHeight = ChromaSize(in.height, in.grid.shiftY);
    // An interleaved source is read as a pair, from whichever of V and U comes first in memory.
    const bool pair = in.chromaStep == 2 && in.vStride == in.uStride && (in.u - in.v == 1 || in.v - in.u == 1);
    // Tells the two interleaved orders apart: V first as in NV21, U first as in NV12.
    const bool vFirst = in.v < in.u;
    const SourcePlane<T> sourceV{in.v, in.vStride, sourceWidth, sourceHeight, in.chromaStep};
    const SourcePlane<T> sourceU{in.u, in.uStride, sourceWidth, sourceHeight, in.chromaStep};
    for (int r = firstRow; r < firstRow + rows; ++r) {
        const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(r) * positions.width;
        const std::int32_t* x = positions.x.data() + e;
        const std::int32_t* y = positions.y.data() + e;
        T* dstV = RowAt(out.v, out.vStride, r);
        T* dstU = RowAt(out.u, out.uStride, r);
        if (pair) {
            // The destinations are swapped together with the source, so each component reaches its
            // own plane whatever the memory order. With U first, the pair kernel reads from
            // `sourceU` and writes `dstU`, then `dstV`. The output's own order and step may differ
            // from the source's.
            CallPair(kernels.pair, vFirst ? sourceV : sourceU, x, y, vFirst ? dstV : dstU, vFirst ? dstU : dstV,
                     out.chromaStep, positions.width, codes);
        } else {
            // Separate planes, or layouts that fail the pair test, take one pass for each
            // component at the same positions.
            CallRow(kernels.row, sourceV, x, y, dstV, out.chromaStep, positions.width, codes);
            CallRow(kernels.row, sourceU, x, y, dstU, out.chromaStep, positions.width, codes);
        }
    }
}

// The template bodies are in this file, so other files can link only to the types instantiated
// here: 8-bit and 16-bit samples.
template void SampleLumaRows<std::uint8_t>(const SamplingKernels<std::uint8_t>&, const EyePlanes<const std::uint8_t>&,
                                           const std::int32_t*, const std::int32_t*, std::ptrdiff_t,
                                           const EyePlanes<std::uint8_t>&, int, int, SampleCodes);
template void SampleLumaRows<std::uint16_t>(const SamplingKernels<std::uint16_t>&,
                                            const EyePlanes<const std::uint16_t>&, const std::int32_t*,
                                            const std::int32_t*, std::ptrdiff_t, const EyePlanes<std::uint16_t>&, int,
                                            int, SampleCodes);
template void SampleChromaRows<std::uint8_t>(const SamplingKernels<std::uint8_t>&,
                                             const EyePlanes<const std::uint8_t>&, const ChromaPositions&,
                                             const EyePlanes<std::uint8_t>&, int, int, SampleCodes);
template void SampleChromaRows<std::uint16_t>(const SamplingKernels<std::uint16_t>&,
                                              const EyePlanes<const std::uint16_t>&, const ChromaPositions&,
                                              const EyePlanes<std::uint16_t>&, int, int, SampleCodes);

}  // namespace nuvrel
