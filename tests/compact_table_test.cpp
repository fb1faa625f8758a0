// The frame path's compact table: its derivation holds exactly the integers the reference kernel
// takes from the exported tables, the compact kernels (scalar, and vector on every instruction set
// this CPU runs) give the reference kernel's bytes on the exported tables, and nuvrel_main follows
// the exported table variables as they are at each call.
//
// Tables are random: smooth lens-like ones (every tile fits), the same with spikes (some tiles do
// not fit: far entries, negative ones, INT_MIN and INT_MAX), entries clamped on the border, and
// entries anywhere. Widths that are not a multiple of the tile width leave a partial tile on the
// right edge of every row.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nuvrel.h"
#include "platform/cpu_features.h"
#include "remap/bands.h"
#include "remap/bilinear.h"
#include "remap/compact_table.h"
#include "remap/remap_kernel.h"
#include "support/guarded_buffer.h"

namespace {

using nuvrel::test::GuardedBuffer;

enum class Kind {
    kSmooth,    // a lens-like mapping: every tile fits
    kSpiked,    // smooth, with one entry in about 200 far off: those tiles do not fit
    kBorder,    // every entry past an edge of the image, clamped onto the border
    kAnywhere,  // uniformly anywhere in and around the image: most tiles do not fit
};

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::kSmooth: return "smooth";
        case Kind::kSpiked: return "spiked";
        case Kind::kBorder: return "border";
        case Kind::kAnywhere: return "anywhere";
    }
    return "?";
}

struct Tables {
    int width, height;
    std::vector<int> x, y;
};

int Far(std::mt19937& rng, int size) {
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0: return INT_MIN + std::uniform_int_distribution<int>(0, 1023)(rng);
        case 1: return INT_MAX - std::uniform_int_distribution<int>(0, 1023)(rng);
        case 2: return std::uniform_int_distribution<int>(-5000000, -1)(rng);
        case 3: return std::uniform_int_distribution<int>(size * 1024, size * 4096)(rng);
        case 4: return (size - 1) * 1024 + std::uniform_int_distribution<int>(0, 1023)(rng);  // past the last sample
        default: return std::uniform_int_distribution<int>(0, (size - 1) * 1024)(rng);
    }
}

Tables MakeTables(int width, int height, Kind kind, unsigned seed) {
    std::mt19937 rng(seed);
    Tables t{width, height, std::vector<int>(static_cast<std::size_t>(width) * height),
             std::vector<int>(static_cast<std::size_t>(width) * height)};
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const double scale = std::uniform_real_distribution<double>(0.3, 1.4)(rng);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const std::size_t e = static_cast<std::size_t>(r) * width + c;
            const double u = (c - width / 2.0) / width, v = (r - height / 2.0) / height;
            const double sx = width / 2.0 + scale * width * u * (1 - 0.3 * v * v) + jitter(rng);
            const double sy = height / 2.0 + scale * height * v * (1 - 0.3 * u * u) + jitter(rng);
            int x = static_cast<int>(std::lround(sx * 1024));
            int y = static_cast<int>(std::lround(sy * 1024));
            if (kind == Kind::kSpiked && std::uniform_int_distribution<int>(0, 199)(rng) == 0) {
                (std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? x : y) =
                    Far(rng, std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? width : height);
            } else if (kind == Kind::kBorder) {
                x = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? Far(rng, width) % 1024 - 4096
                                                                       : (width + 3) * 1024 + (x & 1023);
                y = -std::uniform_int_distribution<int>(1, 3000)(rng);
            } else if (kind == Kind::kAnywhere) {
                x = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? Far(rng, width)
                                                                       : std::uniform_int_distribution<int>(-3072, (width + 2) * 1024)(rng);
                y = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? Far(rng, height)
                                                                       : std::uniform_int_distribution<int>(-3072, (height + 2) * 1024)(rng);
            }
            t.x[e] = x;
            t.y[e] = y;
        }
    }
    return t;
}

nuvrel::CompactEye Derive(const Tables& t) {
    nuvrel::CompactEye eye;
    EXPECT_TRUE(nuvrel::AssignCompactEye(eye, t.x.data(), t.y.data(), t.width, t.height));
    for (int band = 0; band < nuvrel::kBandCount; ++band) {
        EXPECT_TRUE(nuvrel::DeriveCompactBand(eye, band));
    }
    return eye;
}

// Tiles of the derived table that fit and that do not.
struct TileCount {
    long fit = 0, full = 0;
};
TileCount CountTiles(const nuvrel::CompactEye& eye) {
    TileCount n;
    for (std::uint32_t header : eye.tiles) ((header & nuvrel::kFullWidthTile) != 0 ? n.full : n.fit) += 1;
    return n;
}

struct Geometry {
    int width, height;
};
const Geometry kGeometries[] = {{2, 2}, {6, 4}, {30, 8}, {32, 6}, {34, 10}, {64, 14}, {98, 30}, {190, 48}, {256, 64}};
const Kind kKinds[] = {Kind::kSmooth, Kind::kSpiked, Kind::kBorder, Kind::kAnywhere};

TEST(CompactTable, DecodesToTheClampedIntegersOfTheExportedTables) {
    unsigned seed = 1;
    for (const Geometry g : kGeometries) {
        for (const Kind kind : kKinds) {
            SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << ", " << Name(kind));
            const Tables t = MakeTables(g.width, g.height, kind, seed++);
            const nuvrel::CompactEye eye = Derive(t);
            const int tilesPerRow = nuvrel::TilesPerRow(g.width);
            for (int band = 0; band < nuvrel::kBandCount; ++band) {
                const nuvrel::Band rows = nuvrel::BandOf(g.height, band);
                const nuvrel::CompactBand view = eye.Band(band);
                for (int r = 0; r < rows.rows; ++r) {
                    for (int c = 0; c < g.width; ++c) {
                        const std::size_t e = static_cast<std::size_t>(rows.firstRow + r) * g.width + c;
                        const nuvrel::CompactSample s =
                            nuvrel::DecodeCompact(view.offsets + static_cast<std::size_t>(r) * g.width,
                                                  view.tiles + static_cast<std::size_t>(r) * tilesPerRow, view.full, c);
                        ASSERT_EQ(s.column, nuvrel::ClampedIntegerPart(t.x[e], g.width)) << "row " << r << " col " << c;
                        ASSERT_EQ(s.row, nuvrel::ClampedIntegerPart(t.y[e], g.height)) << "row " << r << " col " << c;
                        ASSERT_EQ(s.fx, t.x[e] & 1023);
                        ASSERT_EQ(s.fy, t.y[e] & 1023);
                    }
                }
            }
        }
    }
}

TEST(CompactTable, TilesFitExactlyWhenTheirSpanIsWithinSixteenBits) {
    // One row of one tile: x entries from a base to base + span (1/1024 pixels), y constant.
    struct Case {
        int baseColumn;
        int span;
        bool fits;
    };
    const Case cases[] = {{0, 0, true}, {3, 65535, true}, {3, 65536, false}, {0, 64 * 1024, false},
                          {5, 63 * 1024 + 1023, true}, {100, 20000, true}};
    for (const Case& c : cases) {
        // The base is the tile's lowest whole position: an entry with a fraction below it counts.
        const int first = c.baseColumn * 1024 + 7;
        Tables t{200, 2, std::vector<int>(400, 2048), std::vector<int>(400, 0)};
        for (int i = 0; i < nuvrel::kTileWidth; ++i) t.x[i] = first + (c.span - 7) * i / (nuvrel::kTileWidth - 1);
        t.x[nuvrel::kTileWidth - 1] = c.baseColumn * 1024 + c.span;
        t.x[0] = first;
        for (int i = nuvrel::kTileWidth; i < 400; ++i) t.x[i] = 2048;
        const nuvrel::CompactEye eye = Derive(t);
        EXPECT_EQ((eye.tiles[0] & nuvrel::kFullWidthTile) == 0, c.fits)
            << "base " << c.baseColumn << ", span " << c.span;
    }
}

void ExpectSameImages(const GuardedBuffer& expected, const GuardedBuffer& actual, const char* plane) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected.data()[i], actual.data()[i]) << plane << " byte " << i;
    }
}

TEST(CompactTable, KernelsGiveTheReferenceBytesOnTheExportedTables) {
    const long long targets = nuvrel::RunnableTargets();
    ASSERT_NE(targets, 0);
    TileCount seen;
    unsigned seed = 100;
    for (const Geometry g : kGeometries) {
        for (const Kind kind : kKinds) {
            const Tables t = MakeTables(g.width, g.height, kind, seed++);
            const nuvrel::CompactEye eye = Derive(t);
            const TileCount n = CountTiles(eye);
            seen.fit += n.fit;
            seen.full += n.full;
            const std::size_t luma = static_cast<std::size_t>(g.width) * g.height;
            GuardedBuffer srcY(luma), srcVU(luma / 2);
            std::mt19937 rng(seed);
            for (std::size_t i = 0; i < luma; ++i) srcY[i] = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0; i < luma / 2; ++i) srcVU[i] = static_cast<std::uint8_t>(rng());
            GuardedBuffer expectedY(luma, 0x5A), expectedVU(luma / 2, 0x5A);
            nuvrel::remap_NV21_c(srcY.data(), srcVU.data(), expectedY.data(), expectedVU.data(), t.x.data(),
                                 t.y.data(), g.width, g.height, g.width, g.height);

            struct Kernel {
                std::string name;
                long long target;  // 0: the scalar compact kernel
            };
            std::vector<Kernel> kernels{{"scalar compact", 0}};
            for (long long r = targets; r != 0; r &= r - 1) kernels.push_back({hwy::TargetName(r & -r), r & -r});
            for (const Kernel& k : kernels) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << g.width << "x" << g.height << ", " << Name(kind));
                if (k.target != 0) hwy::SetSupportedTargetsForTest(k.target);
                GuardedBuffer actualY(luma, 0x5A), actualVU(luma / 2, 0x5A);
                for (int band = 0; band < nuvrel::kBandCount; ++band) {
                    const nuvrel::Band rows = nuvrel::BandOf(g.height, band);
                    if (rows.rows == 0) continue;
                    unsigned char* dstY = actualY.data() + static_cast<std::size_t>(rows.firstRow) * g.width;
                    unsigned char* dstVU = actualVU.data() + static_cast<std::size_t>(rows.firstRow / 2) * g.width;
                    (k.target == 0 ? nuvrel::RemapCompact_c : nuvrel::RemapCompact_hwy)(
                        srcY.data(), srcVU.data(), dstY, dstVU, eye.Band(band), g.width, rows.rows);
                }
                hwy::SetSupportedTargetsForTest(0);
                ExpectSameImages(expectedY, actualY, "luma");
                ExpectSameImages(expectedVU, actualVU, "chroma");
                EXPECT_TRUE(actualY.GuardsIntact() && actualVU.GuardsIntact());
            }
        }
    }
    // Both kinds of tile were exercised.
    EXPECT_GT(seen.fit, 100);
    EXPECT_GT(seen.full, 100);
}

// ---- The frame path: the exported table variables as they are at each call ----------------

constexpr int kEyeWidth = 98, kEyeHeight = 30;  // a partial tile at the right edge of every row
constexpr std::size_t kEyeBytes = static_cast<std::size_t>(kEyeWidth) * kEyeHeight * 3 / 2;

int* NewTable(const std::vector<int>& entries) {
    int* table = new int[entries.size()];
    std::copy(entries.begin(), entries.end(), table);
    return table;
}

class CompactFramePath : public ::testing::Test {
protected:
    void SetUp() override {
        width = kEyeWidth;
        height = kEyeHeight;
        img_l = static_cast<unsigned char*>(std::calloc(kEyeBytes, 1));
        img_r = static_cast<unsigned char*>(std::calloc(kEyeBytes, 1));
        left_ = MakeTables(kEyeWidth, kEyeHeight, Kind::kSpiked, 7);
        right_ = MakeTables(kEyeWidth, kEyeHeight, Kind::kSmooth, 8);
        lmap_yx = NewTable(left_.x);
        lmap_yy = NewTable(left_.y);
        rmap_yx = NewTable(right_.x);
        rmap_yy = NewTable(right_.y);
        std::mt19937 rng(9);
        frame_.resize(2 * kEyeBytes);
        for (auto& b : frame_) b = static_cast<std::uint8_t>(rng());
    }
    void TearDown() override { nuvrel_deinit(); }

    // The frame's eye `eye` through tables (x, y) with the reference kernel.
    std::vector<std::uint8_t> Expected(int eye, const std::vector<int>& x, const std::vector<int>& y) const {
        std::vector<std::uint8_t> source(kEyeBytes), out(kEyeBytes);
        for (int i = 0; i < kEyeHeight * 3 / 2; ++i) {
            std::memcpy(source.data() + static_cast<std::size_t>(i) * kEyeWidth,
                        frame_.data() + static_cast<std::size_t>(i) * 2 * kEyeWidth + eye * kEyeWidth, kEyeWidth);
        }
        const std::size_t luma = static_cast<std::size_t>(kEyeWidth) * kEyeHeight;
        nuvrel::remap_NV21_c(source.data(), source.data() + luma, out.data(), out.data() + luma, x.data(), y.data(),
                             kEyeWidth, kEyeHeight, kEyeWidth, kEyeHeight);
        return out;
    }

    void ExpectFrame(const Tables& leftTables, const Tables& rightTables, const char* what) {
        std::vector<std::uint8_t> left(kEyeBytes, 1), right(kEyeBytes, 2);
        ASSERT_EQ(nuvrel_main(frame_.data(), 2 * kEyeWidth, kEyeHeight, 2 * kEyeWidth, kEyeHeight, left.data(),
                              right.data()),
                  0);
        EXPECT_TRUE(left == Expected(0, leftTables.x, leftTables.y)) << what << ": left eye";
        EXPECT_TRUE(right == Expected(1, rightTables.x, rightTables.y)) << what << ": right eye";
        EXPECT_EQ(gMapxx_L, lmap_yx);
        EXPECT_EQ(gMapyy_R, rmap_yy);
    }

    Tables left_, right_;
    std::vector<std::uint8_t> frame_;
};

TEST_F(CompactFramePath, FollowsReplacedTablePointers) {
    ASSERT_EQ(nuvrel::ActiveRemapKernel(), nuvrel::remap_NV21_hwy);
    ExpectFrame(left_, right_, "tables as installed");
    const nuvrel::CompactEye* eyes = nuvrel::LibraryCompactTables().eyes;
    EXPECT_EQ(eyes[0].xSource, lmap_yx);
    EXPECT_EQ(eyes[1].ySource, rmap_yy);

    // A stereo layer's replacement: new tables built while the old ones live, the old ones
    // deleted, the new pointers stored.
    const Tables turned = MakeTables(kEyeWidth, kEyeHeight, Kind::kAnywhere, 21);
    int* x = NewTable(turned.x);
    int* y = NewTable(turned.y);
    delete[] lmap_yx;
    delete[] lmap_yy;
    lmap_yx = x;
    lmap_yy = y;
    ExpectFrame(turned, right_, "left tables replaced");
    ExpectFrame(turned, right_, "the frame after");

    // Exchanged eyes.
    std::swap(lmap_yx, rmap_yx);
    std::swap(lmap_yy, rmap_yy);
    ExpectFrame(right_, turned, "eyes exchanged");

    // One table of one eye replaced, paired with the other eye's table.
    int* const old = rmap_yy;
    rmap_yy = NewTable(right_.y);
    delete[] old;
    ExpectFrame(right_, Tables{kEyeWidth, kEyeHeight, turned.x, right_.y}, "one table replaced");

    // Both eyes on the same pair of tables.
    int* const oldX = rmap_yx;
    int* const oldY = rmap_yy;
    rmap_yx = lmap_yx;
    rmap_yy = lmap_yy;
    ExpectFrame(right_, right_, "both eyes on one pair");
    rmap_yx = oldX;
    rmap_yy = oldY;
}

TEST_F(CompactFramePath, InPlaceEditsAreSeenOnlyWithANewPointer) {
    ExpectFrame(left_, right_, "tables as installed");
    // Contents changed in place, pointer kept: frames go on with the contents of the derivation.
    Tables edited = left_;
    for (std::size_t e = 0; e < edited.x.size(); e += 3) edited.x[e] = (kEyeWidth - 1) * 1024 - edited.x[e] / 2;
    std::copy(edited.x.begin(), edited.x.end(), lmap_yx);
    ExpectFrame(left_, right_, "edited in place");
    // The same contents at a new pointer are seen.
    int* const fresh = NewTable(edited.x);
    delete[] lmap_yx;
    lmap_yx = fresh;
    ExpectFrame(edited, right_, "edited table at a new pointer");
    // The exported kernel path reads the tables themselves.
    nuvrel::SetActiveRemapKernel(nuvrel::remap_NV21_c);
    ExpectFrame(edited, right_, "reference kernel");
    nuvrel::SetActiveRemapKernel(nullptr);
}

TEST_F(CompactFramePath, TearDownReleasesTheCompactTables) {
    ExpectFrame(left_, right_, "tables as installed");
    ASSERT_FALSE(nuvrel::LibraryCompactTables().eyes[0].offsets.empty());
    nuvrel_deinit();
    for (const nuvrel::CompactEye& eye : nuvrel::LibraryCompactTables().eyes) {
        EXPECT_EQ(eye.xSource, nullptr);
        EXPECT_EQ(eye.ySource, nullptr);
        EXPECT_EQ(eye.offsets.capacity(), 0u);
        EXPECT_EQ(eye.tiles.capacity(), 0u);
        for (const auto& full : eye.full) EXPECT_EQ(full.capacity(), 0u);
    }
}

TEST(CompactSetUp, SetUpDerivesBothEyesFromTheirTables) {
    const std::string calibration = std::string(NUVREL_TEST_DATA_DIR) + "/example.txt";
    ASSERT_EQ(nuvrel_init_mapping(calibration.c_str(), 256, 96), 0);
    const nuvrel::CompactEye* eyes = nuvrel::LibraryCompactTables().eyes;
    EXPECT_TRUE(eyes[0].DerivedFrom(lmap_yx, lmap_yy, width, height));
    EXPECT_TRUE(eyes[1].DerivedFrom(rmap_yx, rmap_yy, width, height));
    for (int band = 0; band < nuvrel::kBandCount; ++band) {
        EXPECT_TRUE(eyes[0].bandDerived[band] && eyes[1].bandDerived[band]) << band;
    }
    nuvrel_deinit();
}

}  // namespace
