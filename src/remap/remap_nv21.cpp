// The exported kernel entry: one band of one eye through the active kernel, clamped to the
// library's eye geometry (width x height).
#include "nuvrel.h"
#include "remap/remap_kernel.h"

void remap_NV21(unsigned char* srcY, unsigned char* srcVU, unsigned char* dstY, unsigned char* dstVU, int* xTable,
                int* yTable, int rowLength, int rows) {
    if (rows < 1 || rowLength < 1) {
        return;
    }
    nuvrel::ActiveRemapKernel()(srcY, srcVU, dstY, dstVU, xTable, yTable, rowLength, rows, width, height);
}
