// What the resampling kernels compute, on the reference (resample_simd_test holds the vector
// kernels to it): the weights, the fixed-point bounds, interpolation at whole positions, flat
// areas, the edges, 16-bit codes; and the chroma sites' positions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "kernels/chroma_sites.h"
#include "kernels/resample.h"
#include "kernels/resample_weights.h"

namespace {

using nuvrel::Interpolation;

const Interpolation kInterpolations[] = {Interpolation::kBilinear, Interpolation::kBicubic, Interpolation::kLanczos};

TEST(ResampleWeights, EveryFractionsWeightsSumToOneAndWholePositionsPickTheirSample) {
    for (Interpolation interpolation : kInterpolations) {
        SCOPED_TRACE(nuvrel::InterpolationName(interpolation));
        const nuvrel::FilterWeights& filter = nuvrel::WeightsFor(interpolation);
        EXPECT_EQ(filter.taps, nuvrel::FilterTaps(interpolation));
        for (int t = 0; t < 1024; ++t) {
            int sum = 0;
            for (int k = 0; k < filter.taps; ++k) sum += filter.weights[k * 1024 + t];
            ASSERT_EQ(sum, nuvrel::kWeightOne) << "fraction " << t;
        }
        // At fraction 0 the tap on the integer part takes everything.
        for (int k = 0; k < filter.taps; ++k) {
            EXPECT_EQ(filter.weights[k * 1024], k == filter.taps / 2 - 1 ? nuvrel::kWeightOne : 0) << "tap " << k;
        }
    }
    // Catmull-Rom halfway: -1/16, 9/16, 9/16, -1/16.
    const nuvrel::FilterWeights& cubic = nuvrel::WeightsFor(Interpolation::kBicubic);
    EXPECT_EQ(cubic.weights[0 * 1024 + 512], -1024);
    EXPECT_EQ(cubic.weights[1 * 1024 + 512], 9216);
}

TEST(ResampleWeights, SixteenBitSumsStayWithin32Bits) {
    for (Interpolation interpolation : kInterpolations) {
        SCOPED_TRACE(nuvrel::InterpolationName(interpolation));
        // Along a row: 16-bit samples, 14-bit weights; the largest sum has every positive tap at 65535.
        const long long positive = nuvrel::LargestPositiveSum(interpolation, nuvrel::kWeightBits);
        const long long rowMax = 65535 * positive + (1 << 11);
        const long long rowMin = -65535 * (positive - nuvrel::kWeightOne);
        EXPECT_LT(rowMax, INT_MAX);
        // Down the column: intermediates in quarters, 12-bit weights.
        const long long intermediateMax = (rowMax >> 12) + 1, intermediateMin = (rowMin >> 12) - 1;
        const long long positive12 = nuvrel::LargestPositiveSum(interpolation, 12);
        const long long columnMax = positive12 * intermediateMax - (positive12 - 4096) * intermediateMin + (1 << 13);
        EXPECT_LT(columnMax, INT_MAX);
        // 8-bit: 1/128 of a sample, 14-bit weights both ways.
        const long long intermediate8 = ((255 * positive) >> 7) + 1;
        EXPECT_LT(positive * intermediate8 * 2, INT_MAX);
    }
}

std::vector<std::uint8_t> Plane8(int width, int height) {
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>((i * 37 + i / 7 * 11) & 255);
    return plane;
}

TEST(Resample, WholePositionsGiveTheSourceSampleAndFarOnesTheEdge) {
    const int width = 9, height = 7;
    const auto plane = Plane8(width, height);
    const nuvrel::SourcePlane8 source{plane.data(), width, width, height, 1};
    struct Probe {
        std::int32_t x, y;
        int column, row;  // the source sample expected
    };
    const Probe probes[] = {
        {0, 0, 0, 0},           {4 * 1024, 3 * 1024, 4, 3},   {8 * 1024, 6 * 1024, 8, 6},
        {-5000, 2 * 1024, 0, 2}, {INT_MAX, INT_MIN, 8, 0},    {20 * 1024 + 700, 1024, 8, 1},
        {3 * 1024, -1, 3, 0},    // between row -1 (the edge repeated) and row 0
    };
    for (Interpolation interpolation : kInterpolations) {
        for (const Probe& p : probes) {
            std::uint8_t out = 0;
            nuvrel::ResampleRow8_c(interpolation, source, &p.x, &p.y, &out, 1, 1);
            EXPECT_EQ(out, plane[p.row * width + p.column])
                << nuvrel::InterpolationName(interpolation) << " at " << p.x << ", " << p.y;
        }
    }
}

TEST(Resample, FlatStaysFlatAndRampsInterpolate) {
    const int width = 16, height = 8;
    std::vector<std::uint8_t> flat(width * height, 200);
    std::vector<std::uint16_t> ramp(width * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) ramp[r * width + c] = static_cast<std::uint16_t>(c * 60);
    for (Interpolation interpolation : kInterpolations) {
        SCOPED_TRACE(nuvrel::InterpolationName(interpolation));
        std::vector<std::int32_t> x, y;
        for (int i = 0; i < 200; ++i) {
            x.push_back(4 * 1024 + i * 29 % 7168);  // columns 4 .. 11: the ramp's taps are all inside
            y.push_back(i * 37 % (8 * 1024));
        }
        std::vector<std::uint8_t> out8(x.size());
        nuvrel::ResampleRow8_c(interpolation, {flat.data(), width, width, height, 1}, x.data(), y.data(), out8.data(),
                               1, static_cast<int>(x.size()));
        for (std::uint8_t v : out8) ASSERT_EQ(v, 200);
        // A linear ramp comes out on the line, within one code (bilinear is exact on lines, the others
        // reproduce them up to their weights' rounding).
        std::vector<std::uint16_t> out16(x.size());
        nuvrel::ResampleRow16_c(interpolation, {ramp.data(), width * 2, width, height, 1}, x.data(), y.data(),
                                out16.data(), 1, static_cast<int>(x.size()), {1023, 0});
        // Lanczos-3 is not exact on lines: its normalised lobes move a position by up to 0.02 of a
        // sample (1.2 codes on this slope), plus the rounding.
        const double tolerance = interpolation == Interpolation::kLanczos ? 1.8 : 0.75;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double expected = x[i] * 60.0 / 1024.0;
            ASSERT_NEAR(out16[i], expected, tolerance) << "at x " << x[i];
        }
    }
}

TEST(Resample, P010KeepsItsPaddingZeroAndCodesStayInRange) {
    const int width = 8, height = 4;
    std::vector<std::uint16_t> plane(width * height);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint16_t>(((i % 2) ? 1023 : 0) << 6);
    std::vector<std::int32_t> x, y;
    for (int i = 0; i < 64; ++i) {
        x.push_back(i * 113);
        y.push_back(i * 59);
    }
    for (Interpolation interpolation : kInterpolations) {
        std::vector<std::uint16_t> out(x.size());
        nuvrel::ResampleRow16_c(interpolation, {plane.data(), width * 2, width, height, 1}, x.data(), y.data(),
                                out.data(), 1, static_cast<int>(out.size()), {1023, 6});
        for (std::uint16_t v : out) {
            ASSERT_EQ(v & 63, 0) << nuvrel::InterpolationName(interpolation);
        }
    }
    // An alternating 0/1023 row overshoots under Lanczos: the result is clamped, not wrapped.
    std::vector<std::uint16_t> lsb(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) lsb[i] = static_cast<std::uint16_t>(plane[i] >> 6);
    const std::int32_t px = 3 * 1024 + 512, py = 1024;
    std::uint16_t out = 0;
    nuvrel::ResampleRow16_c(Interpolation::kLanczos, {lsb.data(), width * 2, width, height, 1}, &px, &py, &out, 1, 1,
                            {1023, 0});
    EXPECT_LE(out, 1023);
}

TEST(Resample, InterleavedChannelsAreReadAndWrittenAtTheirStep) {
    // V/U pairs: V = 10 * column, U = 200 - column; a whole position reads its own pair.
    const int width = 6, height = 2;
    std::vector<std::uint8_t> pairs(width * 2 * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            pairs[(r * width + c) * 2] = static_cast<std::uint8_t>(10 * c);
            pairs[(r * width + c) * 2 + 1] = static_cast<std::uint8_t>(200 - c);
        }
    const std::int32_t x[2] = {2 * 1024, 5 * 1024};
    const std::int32_t y[2] = {1024, 0};
    std::uint8_t out[4] = {1, 1, 1, 1};
    nuvrel::ResampleRow8_c(Interpolation::kBicubic, {pairs.data(), width * 2, width, height, 2}, x, y, out, 2, 2);
    nuvrel::ResampleRow8_c(Interpolation::kBicubic, {pairs.data() + 1, width * 2, width, height, 2}, x, y, out + 1, 2,
                           2);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 198);
    EXPECT_EQ(out[2], 50);
    EXPECT_EQ(out[3], 195);
}

// Chroma sites on the identity tables (output pixel (c, r) looks at source (c, r)).
struct SiteCase {
    const char* name;
    nuvrel::ChromaGrid output, source;
    std::int32_t x, y;  // expected chroma position of output chroma sample (1, 1), in 1/1024
};

TEST(ChromaSites, IdentityTablesPutEachSiteWhereTheSourceGridHasIt) {
    const int width = 8, height = 6;
    std::vector<std::int32_t> xTable, yTable;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            xTable.push_back(c * 1024);
            yTable.push_back(r * 1024);
        }
    const SiteCase cases[] = {
        // Same siting on both sides: the chroma sample's own position.
        {"420 left from 420 left", nuvrel::kChroma420Left, nuvrel::kChroma420Left, 1024, 1024},
        {"420 center from 420 center", nuvrel::kChroma420Center, nuvrel::kChroma420Center, 1024, 1024},
        // A centred site (luma 2.5, 2.5) on a left-sited source: chroma column 2.5 / 2, row (2.5 - 0.5) / 2.
        {"420 center from 420 left", nuvrel::kChroma420Center, nuvrel::kChroma420Left, 1280, 1024},
        // A left site (luma 2, 2.5) on a 4:2:2 source: column 1, row 2.5.
        {"420 left from 422", nuvrel::kChroma420Left, nuvrel::kChroma422, 1024, 2560},
        // A 4:4:4 output sample (1, 1) from 4:2:0 left: column 0.5, row (1 - 0.5) / 2.
        {"444 from 420 left", nuvrel::kChroma444, nuvrel::kChroma420Left, 512, 256},
        {"420 topleft from 420 left", {1, 1, nuvrel::ChromaSiting::kTopLeft}, nuvrel::kChroma420Left, 1024, 768},
    };
    for (const SiteCase& c : cases) {
        const int cw = nuvrel::ChromaSize(width, c.output.shiftX), ch = nuvrel::ChromaSize(height, c.output.shiftY);
        std::vector<std::int32_t> cx(cw * ch), cy(cw * ch);
        nuvrel::ChromaSitePositions(xTable.data(), yTable.data(), width, width, height, c.output, c.source, 0, ch,
                                    cx.data(), cy.data());
        EXPECT_EQ(cx[cw + 1], c.x) << c.name;
        EXPECT_EQ(cy[cw + 1], c.y) << c.name;
    }
}

TEST(ChromaSites, BandsGiveTheRowsOfTheWhole) {
    const int width = 10, height = 8;
    std::vector<std::int32_t> xTable, yTable;
    for (int i = 0; i < width * height; ++i) {
        xTable.push_back(i * 977 - 30000);
        yTable.push_back(INT_MAX - i * 12345);
    }
    const int cw = 5, ch = 4;
    std::vector<std::int32_t> wholeX(cw * ch), wholeY(cw * ch), bandX(cw * 2), bandY(cw * 2);
    nuvrel::ChromaSitePositions(xTable.data(), yTable.data(), width, width, height, nuvrel::kChroma420Left,
                                nuvrel::kChroma420Left, 0, ch, wholeX.data(), wholeY.data());
    nuvrel::ChromaSitePositions(xTable.data(), yTable.data(), width, width, height, nuvrel::kChroma420Left,
                                nuvrel::kChroma420Left, 2, 2, bandX.data(), bandY.data());
    for (int i = 0; i < cw * 2; ++i) {
        EXPECT_EQ(bandX[i], wholeX[2 * cw + i]);
        EXPECT_EQ(bandY[i], wholeY[2 * cw + i]);
    }
}

}  // namespace
