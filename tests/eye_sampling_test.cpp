// An eye's planes through the resampling kernels (kernels/eye_sampling.h): layouts in and out,
// bands, and 16-bit samples, on tables whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernels/eye_sampling.h"

namespace {

using nuvrel::EyePlanes;
using nuvrel::Interpolation;

// The two interleaved layouts differ only in which of V and U comes first in each pair; kI420
// keeps two separate planes, U ahead of V.
enum class Layout { kNV21, kNV12, kI420 };

// A width x height 4:2:0 image in one buffer with its planes described for `layout`.
template <typename T>
struct Image {
    int width, height;
    std::vector<T> samples;
    EyePlanes<T> planes;
    // The buffer holds twice the luma size: luma fills the first half and chroma starts at the
    // second, with room to spare. The planes point into `samples`, so a copied Image would still
    // describe the original's buffer.
    Image(int w, int h, Layout layout, int pad) : width(w), height(h), samples(static_cast<std::size_t>(w + pad) * h * 2) {
        // Strides are in bytes, while the plane pointers and chromaStep count samples of T.
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w + pad) * sizeof(T);
        T* chroma = samples.data() + static_cast<std::size_t>(w + pad) * h;
        planes.luma = samples.data();
        planes.lumaStride = stride;
        planes.width = w;
        planes.height = h;
        if (layout == Layout::kI420) {
            planes.u = chroma;
            planes.v = chroma + static_cast<std::size_t>(w + pad) * h / 2;
            // Halving the stride needs an even w + pad: 80 + 6 gives 86 bytes a luma row and 43 a
            // chroma row.
            planes.uStride = planes.vStride = stride / 2;
            planes.chromaStep = 1;
        } else {
            planes.v = layout == Layout::kNV21 ? chroma : chroma + 1;
            planes.u = layout == Layout::kNV21 ? chroma + 1 : chroma;
            planes.vStride = planes.uStride = stride;
            planes.chromaStep = 2;
        }
    }
    T& V(int column, int row) { return At(planes.v, planes.vStride, column, row); }
    T& U(int column, int row) { return At(planes.u, planes.uStride, column, row); }
    T& Y(int column, int row) { return At(planes.luma, planes.lumaStride, column, row); }
    // Copied field by field, so a field added to EyePlanes has to be added here too. The view
    // borrows this image's buffer.
    EyePlanes<const T> Const() const {
        EyePlanes<const T> c;
        c.luma = planes.luma, c.lumaStride = planes.lumaStride, c.v = planes.v, c.u = planes.u;
        c.vStride = planes.vStride, c.uStride = planes.uStride, c.chromaStep = planes.chromaStep;
        c.width = planes.width, c.height = planes.height, c.grid = planes.grid;
        return c;
    }

private:
    // Rows advance in bytes and columns in samples. The luma plane is told apart by its pointer,
    // which no chroma plane shares. With stride 86 and NV21, U(3, 2) lies 2 * 86 + 3 * 2 = 178
    // bytes past planes.u.
    T& At(T* plane, std::ptrdiff_t stride, int column, int row) {
        return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(plane) + row * stride +
                                     static_cast<std::ptrdiff_t>(column) * (plane == planes.luma ? 1 : planes.chromaStep) * sizeof(T));
    }
};

// Identity tables shifted by whole chroma samples: output (c, r) looks at source (c + 2 dx, r + 2 dy).
struct Tables {
    std::vector<std::int32_t> x, y;
    Tables(int w, int h, int dx, int dy) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Positions are fixed point, 1024 to a luma sample: with dx = 3, column 0 gets
                // 6144, which is luma column 6 and chroma column 3. The factor 2 keeps chroma on
                // whole samples.
                x.push_back((c + 2 * dx) * 1024);
                y.push_back((r + 2 * dy) * 1024);
            }
    }
};

TEST(EyeSampling, SitedChromaOnWholeChromaShiftsIsTheSourceChromaInEveryLayout) {
    const int w = 80, h = 12, dx = 3, dy = 1;
    const Tables tables(w, h, dx, dy);
    const auto positions =
        nuvrel::ChromaSitesOf(tables.x.data(), tables.y.data(), w, h, nuvrel::kChroma420Left, nuvrel::kChroma420Left);
    // On a whole sample position the centre tap carries all the weight in each of these filters,
    // so exact equality can be asked of all three.
    for (Interpolation interpolation : {Interpolation::kBilinear, Interpolation::kBicubic, Interpolation::kLanczos}) {
        for (Layout in : {Layout::kNV21, Layout::kNV12, Layout::kI420}) {
            for (Layout out : {Layout::kNV21, Layout::kI420}) {
                SCOPED_TRACE(testing::Message() << nuvrel::InterpolationName(interpolation) << ", layout "
                                                << int(in) << " to " << int(out));
                // Different paddings give strides of 86 and 82, so using one image's stride for
                // the other would show.
                Image<std::uint8_t> source(w, h, in, 6), result(w, h, out, 2);
                for (int r = 0; r < h / 2; ++r)
                    for (int c = 0; c < w / 2; ++c) {
                        // The largest value is 39 * 5 + 5 = 200, so nothing wraps; U stays between
                        // 146 and 200.
                        source.V(c, r) = static_cast<std::uint8_t>(c * 5 + r);
                        source.U(c, r) = static_cast<std::uint8_t>(200 - c - 3 * r);
                    }
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) source.Y(c, r) = static_cast<std::uint8_t>(c + r * 7);
                const auto kernels = nuvrel::ChooseSamplingKernels<std::uint8_t>(interpolation, false);
                // Two bands, as a frame's workers would run them.
                nuvrel::SampleChromaRows(kernels, source.Const(), positions, result.planes, 0, 2);
                // The last two arguments are first row and row count, in chroma rows: 2 and 4
                // here, finishing the 6 rows.
                nuvrel::SampleChromaRows(kernels, source.Const(), positions, result.planes, 2, h / 2 - 2);
                nuvrel::SampleLumaRows(kernels, source.Const(), tables.x.data(), tables.y.data(), w, result.planes,
                                       0, h);
                for (int r = 0; r < h / 2; ++r)
                    for (int c = 0; c < w / 2; ++c) {
                        // Past the source the edge repeats.
                        const int sc = std::min(c + dx, w / 2 - 1), sr = std::min(r + dy, h / 2 - 1);
                        ASSERT_EQ(result.V(c, r), source.V(sc, sr)) << c << ", " << r;
                        ASSERT_EQ(result.U(c, r), source.U(sc, sr)) << c << ", " << r;
                    }
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        // Both shifts are positive, so only the right and bottom edges need
                        // clamping: column 75 looks at 81 and gets 79. A negative shift would need
                        // a lower bound too.
                        const int sc = std::min(c + 2 * dx, w - 1), sr = std::min(r + 2 * dy, h - 1);
                        ASSERT_EQ(result.Y(c, r), source.Y(sc, sr)) << c << ", " << r;
                    }
            }
        }
    }
}

TEST(EyeSampling, SixteenBitPlanesKeepEveryLevel) {
    // A 10-bit ramp through the 16-bit kernel: every one of the 1024 levels comes out, none rounded
    // to 8 bits.
    const int w = 1030, h = 4;
    Image<std::uint16_t> source(w, h, Layout::kNV12, 0), result(w, h, Layout::kNV12, 0);
    // Levels sit in the top ten bits, and 1023 << 6 = 65472 still fits. The last six columns
    // repeat level 1023.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) source.Y(c, r) = static_cast<std::uint16_t>(std::min(c, 1023) << 6);
    Tables tables(w, h, 0, 0);
    const auto kernels = nuvrel::ChooseSamplingKernels<std::uint16_t>(Interpolation::kBilinear, false);
    nuvrel::SampleLumaRows(kernels, source.Const(), tables.x.data(), tables.y.data(), w, result.planes, 0, h,
                           {1023, 6});
    std::vector<bool> seen(1024, false);
    for (int c = 0; c < w; ++c) {
        // The low six bits must stay clear, so a result finer than a 10-bit level fails here.
        ASSERT_EQ(result.Y(c, 1) & 63, 0);
        seen[result.Y(c, 1) >> 6] = true;
    }
    int levels = 0;
    for (bool s : seen) levels += s;
    // Samples rounded to 8 bits could show at most 256 distinct levels.
    EXPECT_EQ(levels, 1024);
}

}  // namespace
