// Outside mask: read once from the tables, applied per frame as byte runs (see outside_mask.h).
#include "mapping/outside_mask.h"

#include <cstring>

#include "mapping/fixed_point.h"

namespace nuvrel {
// Flags each output pixel whose table entry sits on a clamp bound, then joins neighbouring flags
// of a row into runs over the packed NV21 image, luma runs before chroma runs. All of that happens
// in the constructors, so PaintBlack only walks the finished list. This form takes the source to
// be as large as the output.
OutsideMask::OutsideMask(const int* xTable, const int* yTable, int width, int height)
    : OutsideMask(xTable, yTable, width, height, width, height) {}

OutsideMask::OutsideMask(const int* xTable, const int* yTable, int width, int height, int sourceWidth,
                         int sourceHeight)
    : width_(width), height_(height) {
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    outside_.assign(static_cast<std::size_t>(pixels), 0);
    for (std::int64_t e = 0; e < pixels; ++e) {
        // One clamped axis is enough to mark the pixel. The bounds come from the source size: a
        // source width of 1920 puts the upper x bound at 1918 * 1024 = 1964032.
        if (OnClampBound(xTable[e], sourceWidth) || OnClampBound(yTable[e], sourceHeight)) {
            outside_[static_cast<std::size_t>(e)] = 1;
            ++outsideCount_;
        }
    }

    // Luma: one run per stretch of outside pixels in a row.
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* line = outside_.data() + static_cast<std::int64_t>(row) * width;
        ForEachOutsideRun(line, width, 1, [&](int start, int end) {
            AddRun(static_cast<std::int64_t>(row) * width + start, end - start, true);
        });
    }
    // Chroma: a V/U pair per 2 x 2 block, painted when the block's top-left pixel is outside.
    const std::int64_t chromaPlane = pixels;
    for (int blockRow = 0; blockRow < height / 2; ++blockRow) {
        const std::uint8_t* line = outside_.data() + static_cast<std::int64_t>(2 * blockRow) * width;
        ForEachOutsideRun(line, width, 2, [&](int start, int end) {
            // A chroma row also holds width bytes, so an even luma column is the byte position of
            // its V/U pair: in an 8 x 4 image, block row 1 and column 2 give 32 + 8 + 2 = 42.
            AddRun(chromaPlane + static_cast<std::int64_t>(blockRow) * width + start, end - start, false);
        });
    }
}

void OutsideMask::AddRun(std::int64_t offset, std::int32_t length, bool luma) {
    runs_.push_back(Run{offset, length, luma});
}

bool OutsideMask::IsOutside(int row, int column) const {
    return outside_[static_cast<std::size_t>(static_cast<std::int64_t>(row) * width_ + column)] != 0;
}

// A default-constructed mask has no pixels and reports 0 instead of dividing 0 by 0.
double OutsideMask::InsideShare() const {
    const double pixels = static_cast<double>(width_) * height_;
    return pixels > 0 ? (pixels - static_cast<double>(outsideCount_)) / pixels : 0.0;
}

void OutsideMask::PaintBlack(std::uint8_t* nv21, std::uint8_t blackLuma) const {
    for (const Run& run : runs_) {
        std::memset(nv21 + run.offset, run.luma ? blackLuma : kNeutralChroma, static_cast<std::size_t>(run.length));
    }
}

}  // namespace nuvrel
