// The kernels on planes (remap/remap_planes.h): the vector kernels against the reference kernels,
// byte for byte, on every instruction set compiled in that this CPU runs, for every pairing of the
// three chroma layouts, padded strides, and outputs whose size differs from the source's; and the
// planes reference against the library's own reference kernel on NV21 at one stride.
//
// Tables are random, a third of the entries out of range (the clamps), the rest anywhere in the
// source. Every plane has padding past its rows, which must come back untouched.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "remap/compact_table.h"
#include "remap/remap_kernel.h"
#include "remap/remap_planes.h"

namespace {

using nuvrel::KernelDestination;
using nuvrel::KernelSource;

// The two interleaved layouts keep both chroma samples in one plane, V first in NV21 and U first
// in NV12, while I420 has a U plane and a V plane. Image::Chroma turns a layout into pointers and
// a step.
enum class Layout { kNV21, kNV12, kI420 };

const char* Name(Layout layout) {
    return layout == Layout::kNV21 ? "NV21" : layout == Layout::kNV12 ? "NV12" : "I420";
}

// An image of width x height in a layout, every plane with `pad` bytes past its rows.
struct Image {
    // Interleaved chroma rows are as wide as luma rows, I420 ones half that: 66 x 10 with pad 1 in
    // I420 gives strides 67 and 34 and two chroma planes of 34 x 5 = 170 bytes. Interleaved
    // layouts still give chroma1 one byte, so that its data() can be passed along.
    Image(Layout layout, int width, int height, int pad, std::uint8_t fill)
        : layout(layout), width(width), height(height), lumaStride(width + pad),
          chromaStride(layout == Layout::kI420 ? width / 2 + pad : width + pad),
          luma(static_cast<std::size_t>(lumaStride) * height, fill),
          chroma0(static_cast<std::size_t>(chromaStride) * (height / 2), fill),
          chroma1(layout == Layout::kI420 ? static_cast<std::size_t>(chromaStride) * (height / 2) : 1, fill) {}

    // The view points into this image's vectors, so the image must outlive it. The casts only let
    // Chroma serve both views; the pointers come back const.
    KernelSource Source() const {
        KernelSource s;
        s.luma = luma.data();
        s.lumaStride = lumaStride;
        Chroma(const_cast<std::uint8_t*>(chroma0.data()), const_cast<std::uint8_t*>(chroma1.data()), &s.v, &s.u,
               &s.chromaStep);
        s.vStride = s.uStride = chromaStride;
        s.width = width;
        s.height = height;
        return s;
    }

    // Chroma has one row per two luma rows, so firstRow must be even. For I420, width 130, pad 7
    // and firstRow 4, luma starts at 4 x 137 = 548 and each chroma plane at 2 x 72 = 144.
    KernelDestination Destination(int firstRow) {
        KernelDestination d;
        d.luma = luma.data() + static_cast<std::size_t>(firstRow) * lumaStride;
        d.lumaStride = lumaStride;
        const std::size_t chromaOffset = static_cast<std::size_t>(firstRow / 2) * chromaStride;
        const std::uint8_t* v = nullptr;
        const std::uint8_t* u = nullptr;
        // chroma1 moves only for I420; in the other layouts it holds a single byte, and the offset
        // would leave the array.
        Chroma(chroma0.data() + chromaOffset, chroma1.data() + (layout == Layout::kI420 ? chromaOffset : 0), &v, &u,
               &d.chromaStep);
        d.v = const_cast<std::uint8_t*>(v);
        d.u = const_cast<std::uint8_t*>(u);
        d.vStride = d.uStride = chromaStride;
        return d;
    }

    // The step is the distance between neighbouring samples of one component. Interleaved layouts
    // ignore plane1 and set V and U one byte apart in plane0.
    void Chroma(std::uint8_t* plane0, std::uint8_t* plane1, const std::uint8_t** v, const std::uint8_t** u,
                int* step) const {
        switch (layout) {
            case Layout::kNV21: *v = plane0; *u = plane0 + 1; *step = 2; break;
            case Layout::kNV12: *u = plane0; *v = plane0 + 1; *step = 2; break;
            case Layout::kI420: *u = plane0; *v = plane1; *step = 1; break;
        }
    }

    // The V and U sample of chroma block (row, column), whatever the layout.
    std::pair<int, int> VU(int row, int column) const {
        const KernelSource s = Source();
        // One offset serves both components because their strides and steps are equal. In NV12
        // with stride 66, block (1, 3) gives 66 + 6 = 72: U is byte 72 and V, whose pointer starts
        // one later, byte 73.
        const std::size_t offset = static_cast<std::size_t>(row) * chromaStride + static_cast<std::size_t>(column) * s.chromaStep;
        return {s.v[offset], s.u[offset]};
    }

    Layout layout;
    // These must stay declared ahead of the vectors: members are initialised in declaration order,
    // and the vector sizes are computed from the strides.
    int width, height, lumaStride, chromaStride;
    std::vector<std::uint8_t> luma, chroma0, chroma1;
};

// Fills whole planes, padding included, so a source sample wrongly taken from the padding is
// unlikely to match the right one.
void Randomise(std::mt19937& rng, std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
}

// Tables for an output of w x h over a source of sw x sh.
void RandomTables(std::mt19937& rng, int w, int h, int sw, int sh, std::vector<int>& x, std::vector<int>& y) {
    auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    // An entry is a position times 1024, and its integer part may reach size - 2 so that a next
    // sample exists to blend with. For size 40, four draws in six fall in 0 .. 39935, one is
    // negative and one starts at 39936.
    auto entry = [&](int size) {
        switch (uniform(0, 5)) {
            case 0: return uniform(INT_MIN, -1);
            case 1: return uniform((size - 1) * 1024, INT_MAX);
            default: return uniform(0, (size - 2) * 1024 + 1023);
        }
    };
    x.resize(static_cast<std::size_t>(w) * h);
    y.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = entry(sw);
        y[i] = entry(sh);
    }
}

// Compact tables derived from x and y in one band of all rows.
struct Compact {
    std::vector<std::uint32_t> offsets, tiles;
    std::vector<std::int32_t> full;
    // The tables cover the whole output even when a case remaps only some rows; Band picks those
    // out later. The full vector goes in empty, its length left to the derivation.
    Compact(const std::vector<int>& x, const std::vector<int>& y, int w, int h, int sw, int sh)
        : offsets(static_cast<std::size_t>(w) * h), tiles(static_cast<std::size_t>(nuvrel::TilesPerRow(w)) * h) {
        nuvrel::DeriveCompactRows(x.data(), y.data(), w, sw, sh, 0, h, offsets.data(), tiles.data(), full);
    }
    // Offsets and tiles have a fixed count per row and advance to firstRow. The full vector has no
    // such count, so every band gets its start. The pointers are valid only while this object
    // lives.
    nuvrel::CompactBand Band(int firstRow, int w) const {
        return nuvrel::CompactBand{offsets.data() + static_cast<std::size_t>(firstRow) * w,
                                   tiles.data() + static_cast<std::size_t>(firstRow) * nuvrel::TilesPerRow(w),
                                   full.data()};
    }
};

// Returns an empty string when the images are equal. Both must share layout, size and pad, since
// offsets computed from one are used to index the other.
std::string FirstDifference(const Image& expected, const Image& actual) {
    for (int r = 0; r < expected.height; ++r) {
        for (int c = 0; c < expected.width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * expected.lumaStride + c;
            if (expected.luma[i] != actual.luma[i]) {
                return "luma at row " + std::to_string(r) + ", column " + std::to_string(c);
            }
        }
    }
    for (int r = 0; r < expected.height / 2; ++r) {
        for (int c = 0; c < expected.width / 2; ++c) {
            if (expected.VU(r, c) != actual.VU(r, c)) {
                return "chroma at chroma row " + std::to_string(r) + ", column " + std::to_string(c);
            }
        }
    }
    // Every pixel and chroma pair has matched by now, so a difference left in the whole vectors
    // must lie outside the visible samples.
    if (expected.luma != actual.luma || expected.chroma0 != actual.chroma0 || expected.chroma1 != actual.chroma1) {
        return "bytes outside the image (stride padding)";
    }
    return "";
}

// Bands must start on an even row and fit the output: firstRow + rows may not exceed height.
struct Case {
    int width, height;        // output
    int srcWidth, srcHeight;  // source
    int firstRow, rows;       // the band
    int pad;
};

// Some bands leave rows out: the 66 x 10 case writes rows 2 to 7, so rows 0, 1, 8 and 9 must keep
// their prefill.
const Case kCases[] = {
    {2, 2, 2, 2, 0, 2, 0},          {64, 8, 64, 8, 0, 8, 3},         {66, 10, 40, 30, 2, 6, 1},
    {130, 20, 300, 100, 4, 16, 7},  {32, 32, 16, 16, 0, 32, 0},      {194, 12, 194, 12, 0, 12, 64},
    {254, 24, 130, 60, 8, 10, 2},   {1026, 6, 2000, 1000, 0, 6, 5},
};

const Layout kLayouts[] = {Layout::kNV21, Layout::kNV12, Layout::kI420};

TEST(RemapPlanes, VectorKernelsMatchTheReferencesForEveryLayoutPairing) {
    std::string compared;
    // Walks the set bits from the lowest up: for 1100 in binary the target is 0100, then remaining
    // - 1 clears that bit and leaves 1000.
    for (long long remaining = nuvrel::RunnableTargets(); remaining != 0; remaining &= remaining - 1) {
        const long long target = remaining & -remaining;
        // Limits Highway's dynamic dispatch to this one target, so the _hwy kernels below run the
        // instruction set under test.
        hwy::SetSupportedTargetsForTest(target);
        compared += std::string(" ") + hwy::TargetName(target);
        // Restarting the seed for each target gives all of them the same 72 inputs: 8 cases times
        // 9 layout pairings.
        int seed = 0;
        for (const Case& c : kCases) {
            for (Layout in : kLayouts) {
                for (Layout out : kLayouts) {
                    SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << " " << Name(in) << " " << c.srcWidth
                                                    << "x" << c.srcHeight << " to " << Name(out) << " " << c.width
                                                    << "x" << c.height << ", rows " << c.firstRow << "+" << c.rows
                                                    << ", pad " << c.pad);
                    std::mt19937 rng(static_cast<std::uint32_t>(++seed));
                    Image source(in, c.srcWidth, c.srcHeight, c.pad, 0);
                    Randomise(rng, source.luma);
                    Randomise(rng, source.chroma0);
                    Randomise(rng, source.chroma1);
                    std::vector<int> x, y;
                    RandomTables(rng, c.width, c.height, c.srcWidth, c.srcHeight, x, y);
                    // The tables start at the image's row 0, so they must advance to the band just
                    // as Destination does.
                    const std::size_t first = static_cast<std::size_t>(c.firstRow) * c.width;

                    // Both outputs start from the same marker, so a byte that only one kernel
                    // writes outside the band shows up as a difference.
                    Image expected(out, c.width, c.height, c.pad, 0x5A);
                    Image actual(out, c.width, c.height, c.pad, 0x5A);
                    nuvrel::RemapPlanes_c(source.Source(), expected.Destination(c.firstRow), x.data() + first,
                                          y.data() + first, c.width, c.width, c.rows);
                    nuvrel::RemapPlanes_hwy(source.Source(), actual.Destination(c.firstRow), x.data() + first,
                                            y.data() + first, c.width, c.width, c.rows);
                    EXPECT_EQ(FirstDifference(expected, actual), "") << "tables";

                    // The compact kernels on the same tables give the same bytes again.
                    const Compact compact(x, y, c.width, c.height, c.srcWidth, c.srcHeight);
                    Image compactC(out, c.width, c.height, c.pad, 0x5A);
                    Image compactV(out, c.width, c.height, c.pad, 0x5A);
                    nuvrel::RemapCompactPlanes_c(source.Source(), compactC.Destination(c.firstRow),
                                                 compact.Band(c.firstRow, c.width), c.width, c.rows);
                    nuvrel::RemapCompactPlanes_hwy(source.Source(), compactV.Destination(c.firstRow),
                                                   compact.Band(c.firstRow, c.width), c.width, c.rows);
                    // Both compact results are held against the plain tables' reference, not
                    // against each other, so a failure tells which kernel departs from it.
                    EXPECT_EQ(FirstDifference(expected, compactC), "") << "compact reference";
                    EXPECT_EQ(FirstDifference(expected, compactV), "") << "compact vector";
                }
            }
        }
    }
    // Zero lifts the restriction; otherwise later tests in this process would stay on the last
    // target. The EXPECT checks above do not return early, so a mismatch still gets here.
    hwy::SetSupportedTargetsForTest(0);
    std::printf("compared with the reference:%s\n", compared.c_str());
}

// The planes reference is the library's reference kernel where both can run: NV21 at one stride,
// the output the source's size; and its chroma in any other layout is the same samples.
TEST(RemapPlanes, ReferenceIsTheLibrarysKernelOnNV21AndMovesTheSameChromaInEveryLayout) {
    const int w = 98;
    const int h = 40;
    std::mt19937 rng(7);
    // No padding, because the library kernel takes a single row length for luma and chroma; here
    // both strides are 98.
    Image source(Layout::kNV21, w, h, 0, 0);
    Randomise(rng, source.luma);
    Randomise(rng, source.chroma0);
    std::vector<int> x, y;
    RandomTables(rng, w, h, w, h, x, y);
    std::vector<std::uint8_t> libraryY(static_cast<std::size_t>(w) * h), libraryVU(libraryY.size() / 2);
    nuvrel::remap_NV21_c(source.luma.data(), source.chroma0.data(), libraryY.data(), libraryVU.data(), x.data(),
                         y.data(), w, h, w, h);
    for (Layout out : kLayouts) {
        SCOPED_TRACE(Name(out));
        Image planes(out, w, h, 0, 0);
        nuvrel::RemapPlanes_c(source.Source(), planes.Destination(0), x.data(), y.data(), w, w, h);
        EXPECT_EQ(planes.luma, libraryY);
        for (int r = 0; r < h / 2; ++r) {
            for (int c = 0; c < w / 2; ++c) {
                // The library's output is NV21, so V sits at this index and U right after it, in
                // the order VU returns them: block (1, 3) is at 98 + 6 = 104.
                const std::size_t pair = static_cast<std::size_t>(r) * w + 2 * c;
                ASSERT_EQ(planes.VU(r, c), std::make_pair(int(libraryVU[pair]), int(libraryVU[pair + 1])))
                    << "chroma row " << r << ", column " << c;
            }
        }
    }
}

TEST(RemapPlanes, PairsAreCopiedWholeOnlyBetweenInterleavedLayoutsOfOneOrder) {
    const Image nv21(Layout::kNV21, 4, 4, 0, 0), nv12(Layout::kNV12, 4, 4, 0, 0), i420(Layout::kI420, 4, 4, 0, 0);
    Image nv21Out(Layout::kNV21, 4, 4, 0, 0), nv12Out(Layout::kNV12, 4, 4, 0, 0), i420Out(Layout::kI420, 4, 4, 0, 0);
    EXPECT_TRUE(nuvrel::ChromaPairsCopy(nv21.Source(), nv21Out.Destination(0)));
    EXPECT_TRUE(nuvrel::ChromaPairsCopy(nv12.Source(), nv12Out.Destination(0)));
    // The same bytes in swapped order: a pair copied whole would exchange V and U.
    EXPECT_FALSE(nuvrel::ChromaPairsCopy(nv21.Source(), nv12Out.Destination(0)));
    // Equal layouts are not enough: I420 keeps V and U in separate planes, so there is no adjacent
    // pair to copy.
    EXPECT_FALSE(nuvrel::ChromaPairsCopy(i420.Source(), i420Out.Destination(0)));
    EXPECT_FALSE(nuvrel::ChromaPairsCopy(nv21.Source(), i420Out.Destination(0)));
}

}  // namespace
