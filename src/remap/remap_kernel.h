// Internal interface of the NV21 resampling kernels.
//
// Every kernel resamples one band: `rows` output rows of `rowLength` pixels, luma bilinear in
// 10-bit fixed point, one V/U pair per 2x2 output block taken from the source block that holds the
// block's top-left sample. The clamp bounds (the source image's width and height) are explicit
// parameters, so a kernel reads no library state. remap_NV21_c is the definition; any fast kernel
// must produce the same bytes for every input and is tested against it.
#ifndef NUVREL_REMAP_REMAP_KERNEL_H
#define NUVREL_REMAP_REMAP_KERNEL_H

namespace nuvrel {

using RemapKernel = void (*)(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY,
                             unsigned char* dstVU, const int* xTable, const int* yTable, int rowLength, int rows,
                             int srcWidth, int srcHeight);

// The scalar reference kernel.
void remap_NV21_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                  const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight);

// The reference kernel's two row loops, from column `first` to the end of the row: the first row
// of a pair with its chroma row (`first` even), and the second row, luma only. remap_NV21_c is
// these two over every row pair; a vector kernel does a prefix of each row and hands the rest to
// them, so the scalar code stays the definition of every byte.
void RemapRowWithChroma_c(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstYRow,
                          unsigned char* dstVURow, const int* xRow, const int* yRow, int first, int rowLength,
                          int srcWidth, int srcHeight);
void RemapRow_c(const unsigned char* srcY, unsigned char* dstYRow, const int* xRow, const int* yRow, int first,
                int rowLength, int srcWidth, int srcHeight);

// The vector kernel (Google Highway), dispatched once to the best instruction set this CPU has
// among those compiled in. Same bytes as remap_NV21_c for every input.
void remap_NV21_hwy(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU,
                    const int* xTable, const int* yTable, int rowLength, int rows, int srcWidth, int srcHeight);

// The instruction sets remap_NV21_hwy runs on are those of platform/cpu_features.h
// (RunnableTargets); tests pin each in turn with hwy::SetSupportedTargetsForTest.

// The kernel that remap_NV21 and the band workers use: the vector kernel, or the reference when
// platform/cpu_features.h says the reference is forced (NUVREL_KERNEL=c).
RemapKernel ActiveRemapKernel();

// For tests and benchmarks: route remap_NV21 through `kernel` (nullptr restores the choice above).
void SetActiveRemapKernel(RemapKernel kernel);

}  // namespace nuvrel

#endif  // NUVREL_REMAP_REMAP_KERNEL_H
