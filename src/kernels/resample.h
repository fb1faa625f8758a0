// Resampling kernels for one plane of an image through per-sample source positions: the kernels
// behind sited chroma, bicubic and Lanczos sampling, for 8-bit and 16-bit samples.
//
// A kernel makes one output row: for each output sample i it reads the source position (x[i],
// y[i]) in the fixed point of mapping/fixed_point.h (1/1024 of a source sample of the plane it
// reads, on that plane's own grid) and filters the source plane around it with a separable
// filter of N x N taps:
//   bilinear   N = 2, weights (1 - t, t);
//   bicubic    N = 4, Catmull-Rom, i.e. Keys' cubic convolution with a = -0.5: interpolating,
//              exact on quadratics, the kernel most image tools call "bicubic";
//   lanczos    N = 6, Lanczos-3: sinc(d) sinc(d / 3) for |d| < 3.
// The taps of a position with integer part i are columns i - N/2 + 1 .. i + N/2 (and rows
// likewise), each clamped to the plane on its own: the edge sample repeats outwards, so any
// position, however far outside, reads only the plane's samples. Bilinear clamps the position
// itself instead, to within 1/1024 of the last sample (the same samples but for that last 1/1024),
// so that its two taps are always inside and its vector kernels need no clamp per tap.
//
// Fixed point (one definition, kernels/resample_weights.h): weights are integers per fraction
// summing to exactly a power of two, so a flat input stays flat. A row of taps is summed first
// (32-bit), rounded to an intermediate with a few fractional bits, then the rows are summed with
// the vertical weights and rounded to the nearest sample, clamped to the sample range. 8-bit:
// 14-bit weights, intermediate 1/128 of a sample; 16-bit: 14-bit weights along the row, 1/4 of a
// sample, 12-bit weights down the column (all within 32 bits, checked in resample_test).
//
// The 16-bit kernel takes its codes as `SampleCodes`: the value range and where the bits sit in
// the word, so one kernel serves MSB-aligned P010 (10 bits << 6: the result is rounded to a
// multiple of 64 and the padding stays zero) and LSB-aligned yuv420p10 (values 0 .. 1023).
//
// Source and destination samples may be interleaved with other channels (an NV21 or P010 chroma
// pair): a plane view gives the step between one sample and the next in samples. A kernel writes
// exactly `count` samples at dst, dst + step, ...; nothing else.
//
// The scalar kernels (suffix _c) are the definition; the vector ones (_hwy, Google Highway, the
// instruction set chosen once at the first call) give the same samples for every input and are
// tested against them on every compiled target.
#ifndef NUVREL_KERNELS_RESAMPLE_H
#define NUVREL_KERNELS_RESAMPLE_H

#include <cstddef>
#include <cstdint>

namespace nuvrel {

enum class Interpolation { kBilinear, kBicubic, kLanczos };

// Taps along one axis: 2, 4, 6.
int FilterTaps(Interpolation interpolation);
// "bilinear", "bicubic", "lanczos".
const char* InterpolationName(Interpolation interpolation);
bool ParseInterpolation(const char* text, Interpolation* out);

// One plane to read: `width` x `height` samples of T, rows `stride` bytes apart, sample k of a row
// at row + k * step (step 1 planar, 2 for one channel of an interleaved pair).
template <typename T>
struct SourcePlane {
    const T* data = nullptr;
    std::ptrdiff_t stride = 0;  // bytes
    int width = 0;
    int height = 0;
    int step = 1;
};
using SourcePlane8 = SourcePlane<std::uint8_t>;
using SourcePlane16 = SourcePlane<std::uint16_t>;

// Codes of 16-bit samples: values 0 .. maxCode, stored shifted left by `shift` (P010: 1023, 6;
// yuv420p10: 1023, 0; plain 16-bit: 65535, 0).
struct SampleCodes {
    int maxCode = 1023;
    int shift = 0;
};

using ResampleRow8 = void (*)(const SourcePlane8& source, const std::int32_t* x, const std::int32_t* y,
                              std::uint8_t* dst, int dstStep, int count);
using ResampleRow16 = void (*)(const SourcePlane16& source, const std::int32_t* x, const std::int32_t* y,
                               std::uint16_t* dst, int dstStep, int count, SampleCodes codes);

// Both channels of an interleaved pair at once (the chroma of NV21, NV12, P010): `pairs` views the
// pair's first channel (step 2), the second is the sample after it; the first channel's results go
// to dstFirst, the second's to dstSecond, each dstStep samples apart (interleaved again, or into
// two planes). The same samples as the one-channel kernel on each channel.
using ResamplePairRow8 = void (*)(const SourcePlane8& pairs, const std::int32_t* x, const std::int32_t* y,
                                  std::uint8_t* dstFirst, std::uint8_t* dstSecond, int dstStep, int count);
using ResamplePairRow16 = void (*)(const SourcePlane16& pairs, const std::int32_t* x, const std::int32_t* y,
                                   std::uint16_t* dstFirst, std::uint16_t* dstSecond, int dstStep, int count,
                                   SampleCodes codes);

// The references.
void ResampleRow8_c(Interpolation interpolation, const SourcePlane8& source, const std::int32_t* x,
                    const std::int32_t* y, std::uint8_t* dst, int dstStep, int count);
void ResampleRow16_c(Interpolation interpolation, const SourcePlane16& source, const std::int32_t* x,
                     const std::int32_t* y, std::uint16_t* dst, int dstStep, int count, SampleCodes codes);
void ResamplePairRow8_c(Interpolation interpolation, const SourcePlane8& pairs, const std::int32_t* x,
                        const std::int32_t* y, std::uint8_t* dstFirst, std::uint8_t* dstSecond, int dstStep,
                        int count);
void ResamplePairRow16_c(Interpolation interpolation, const SourcePlane16& pairs, const std::int32_t* x,
                         const std::int32_t* y, std::uint16_t* dstFirst, std::uint16_t* dstSecond, int dstStep,
                         int count, SampleCodes codes);

// The row kernel for an interpolation, chosen once by a plan: the vector one, or the reference
// when `reference` is true (tests; a plan passes platform/cpu_features.h's ReferenceForced()).
ResampleRow8 ResampleRow8Kernel(Interpolation interpolation, bool reference);
ResampleRow16 ResampleRow16Kernel(Interpolation interpolation, bool reference);
ResamplePairRow8 ResamplePairRow8Kernel(Interpolation interpolation, bool reference);
ResamplePairRow16 ResamplePairRow16Kernel(Interpolation interpolation, bool reference);

}  // namespace nuvrel

#endif  // NUVREL_KERNELS_RESAMPLE_H
