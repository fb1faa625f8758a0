// Fuzz target: the table builder on arbitrary camera records and small output sizes.
//
// Every field of both records may be any double (NaN, infinities, huge, tiny, negative zero), or
// a moderate value near a real lens so that the projection's ordinary paths are reached as well;
// the offsets may be any int. Whatever the lens, every x entry must lie in 0 .. (outWidth - 2) x
// 1024 and every y entry in 0 .. (outHeight - 2) x 1024, because the kernel clamps only the
// integer part and a table from set-up is trusted to need no clamping. Sizes of 1, which have no
// sample neighbourhood, must be refused with nothing allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "nuvrel.h"

namespace {

// A field of a record: raw bits (any double at all) or a value in a lens's usual range.
double Field(nuvrel::fuzz::FuzzInput& input, double scale) {
    const std::uint8_t how = input.Byte();
    if (how < 96) {
        return input.RawDouble();
    }
    return scale * (static_cast<double>(input.Int()) / 2147483648.0);
}

[[noreturn]] void Fail(const char* table, int outWidth, int outHeight, long index, int entry) {
    std::fprintf(stderr, "fisheye_tables_fuzzer: %s entry %ld of a %d x %d table is %d, outside 0 .. %d\n", table,
                 index, outWidth, outHeight, entry, (table[0] == 'x' ? outWidth - 2 : outHeight - 2) * 1024);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvrel::fuzz::FuzzInput input(data, size);
    const int outWidth = input.Range(1, 48);
    const int outHeight = input.Range(1, 48);

    CameraModel model{};
    model.fx = Field(input, 2000.0);
    model.fy = Field(input, 2000.0);
    model.cx = Field(input, 2.0 * outWidth);
    model.cy = Field(input, 2.0 * outHeight);
    model.size_x = input.Int();
    model.size_y = input.Int();
    CameraDistort distort{};
    distort.k1 = Field(input, 1.0);
    distort.k2 = Field(input, 1.0);
    distort.k3 = Field(input, 1.0);
    distort.p1 = Field(input, 0.1);
    distort.p2 = Field(input, 0.1);
    for (double& angle : distort.orientation) angle = Field(input, 4.0);
    const bool offsets = input.Byte() % 4 == 0;
    const int offsetX = offsets ? input.Int() : 0;
    const int offsetY = offsets ? input.Int() : 0;
    const double reserved = input.RawDouble();

    int* mapX = nullptr;
    int* mapY = nullptr;
    const int result = nuvrel_fisheye(model, distort, outWidth, outHeight, &mapX, &mapY, offsetX, offsetY, reserved);
    if (outWidth == 1 || outHeight == 1) {
        if (result != -1 || mapX != nullptr || mapY != nullptr) {
            std::fprintf(stderr, "fisheye_tables_fuzzer: a size of 1 gave %d and tables\n", result);
            std::abort();
        }
        return 0;
    }
    if (result != 0 || mapX == nullptr || mapY == nullptr) {
        std::fprintf(stderr, "fisheye_tables_fuzzer: %d x %d gave %d and no tables\n", outWidth, outHeight, result);
        std::abort();
    }
    const long count = static_cast<long>(outWidth) * outHeight;
    for (long i = 0; i < count; ++i) {
        if (mapX[i] < 0 || mapX[i] > (outWidth - 2) * 1024) Fail("x", outWidth, outHeight, i, mapX[i]);
        if (mapY[i] < 0 || mapY[i] > (outHeight - 2) * 1024) Fail("y", outWidth, outHeight, i, mapY[i]);
    }
    delete[] mapX;
    delete[] mapY;
    return 0;
}
