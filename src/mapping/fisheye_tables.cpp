// One eye's remap tables: nuvrel_fisheye, on the builder of table_builder_select.cpp.
//
// The builders (fisheye_tables_c.cpp, fisheye_tables_hwy.cpp) give the same entries bit for bit;
// set-up runs the vector one unless platform/cpu_features.h forces the reference.
#include "mapping/fisheye_tables.h"

#include <memory>
#include <new>

int nuvrel_fisheye(CameraModel& model, CameraDistort& distort, int outWidth, int outHeight, int** mapX, int** mapY,
                   int offsetX, int offsetY, double /*reserved: accepted, has no effect*/) {
    // A size of 1 has no angle step and no 2 x 2 neighbourhood to sample.
    if (outWidth == 1 || outHeight == 1) {
        return -1;
    }
    const nuvrel::FisheyeLens lens = nuvrel::FisheyeLensOf(model, distort);

    // The element count is a 32-bit product; a negative count throws std::bad_array_new_length
    // (a std::bad_alloc), which propagates to the caller with neither out-pointer written. It is
    // thrown here rather than left to array-new, whose handling of a negative count differs between
    // compilers (gcc throws, clang asks the allocator for SIZE_MAX bytes, which a sanitizer's
    // allocator treats as a fatal error). The x table is released if the y table cannot be had.
    const int count = static_cast<int>(static_cast<unsigned>(outWidth) * static_cast<unsigned>(outHeight));
    if (count < 0) {
        throw std::bad_array_new_length();
    }
    std::unique_ptr<int[]> xTable(new int[count]);
    std::unique_ptr<int[]> yTable(new int[count]);
    int* const previousX = *mapX;
    int* const previousY = *mapY;
    *mapX = xTable.get();
    *mapY = yTable.get();
    if (outHeight >= 1) {
        // The builder of the active path: the reference's entries, bit for bit. It may take
        // memory of its own; should that fail, the half-filled tables must not be left behind the
        // out-pointers as if they were built: they are released and the pointers put back, so a
        // failure here looks like a failure to allocate the tables.
        try {
            nuvrel::ActiveTableBuilder()(lens, outWidth, outHeight, offsetX, offsetY, *mapX, *mapY);
        } catch (...) {
            *mapX = previousX;
            *mapY = previousY;
            throw;
        }
    }
    xTable.release();
    yTable.release();
    return 0;
}
