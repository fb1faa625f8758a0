// Which output pixels look outside the fisheye image, and painting them black.
//
// The table builder clamps every source point to the eye image, so a direction that falls outside
// the image (beyond the lens circle of a full-frame fisheye, or past the sensor's edge) samples the
// image border: the output shows the edge stretched outwards. An entry that sits on a clamp bound
// (x at or below 0 or at or above (width - 2) x 1024, likewise y) marks such a pixel. The mask is
// read once from an eye's two tables at set-up; per frame, painting is a list of byte runs to fill.
//
// Chroma follows the kernel: the V/U pair of a 2 x 2 block comes from the block's top-left sample,
// so a pair is painted when that pixel is outside.
//
// Stateless and internal: the tool and the GStreamer element link it next to the shared library.
#ifndef NUVREL_MAPPING_OUTSIDE_MASK_H
#define NUVREL_MAPPING_OUTSIDE_MASK_H

#include <cstdint>
#include <vector>

namespace nuvrel {

// Video black in limited range: luma 16, both chroma bytes 128.
inline constexpr std::uint8_t kBlackLuma = 16;
inline constexpr std::uint8_t kNeutralChroma = 128;

// An entry on or beyond either clamp bound of its axis, 0 and (size - 2) x 1024, with `size` the
// source's width (x entries) or height (y entries).
inline bool OnClampBound(int entry, int size) {
    const long long upper = static_cast<long long>(size - 2) * 1024;
    return entry <= 0 || entry >= upper;
}

// Calls run(start, end) for every stretch of outside pixels of one row of the mask (1 = outside):
// luma runs with step 1; chroma runs with step 2, the pixels at even columns standing for their
// blocks (a V/U pair comes from its block's top-left pixel). `end` is one past the run.
template <typename RunFunction>
void ForEachOutsideRun(const std::uint8_t* line, int width, int step, RunFunction run) {
    for (int column = 0; column + step - 1 < width;) {
        if (!line[column]) {
            column += step;
            continue;
        }
        const int start = column;
        while (column + step - 1 < width && line[column]) {
            column += step;
        }
        run(start, column);
    }
}

class OutsideMask {
public:
    OutsideMask() = default;
    // One eye's tables of width x height entries (width and height even, at least 2), whose
    // source points lie in a source of the same size.
    OutsideMask(const int* xTable, const int* yTable, int width, int height);
    // The same for tables whose source is sourceWidth x sourceHeight (the clamp bounds).
    OutsideMask(const int* xTable, const int* yTable, int width, int height, int sourceWidth, int sourceHeight);

    int width() const { return width_; }
    int height() const { return height_; }

    // True when output pixel (row, column) samples a clamped source point.
    bool IsOutside(int row, int column) const;
    // Share of the output's luma pixels that see the inside of the image, 0 to 1.
    double InsideShare() const;
    // Outside luma pixels in all.
    long long OutsideCount() const { return outsideCount_; }

    // Paints the outside pixels of one eye's packed NV21 image (width x height x 3 / 2 bytes) black:
    // luma `blackLuma` (16 in limited range, 0 in full range), chroma 128.
    void PaintBlack(std::uint8_t* nv21, std::uint8_t blackLuma = kBlackLuma) const;

private:
    struct Run {
        std::int64_t offset;  // into the packed NV21 image
        std::int32_t length;  // bytes
        bool luma;            // a luma run takes the black level, a chroma run the neutral value
    };

    void AddRun(std::int64_t offset, std::int32_t length, bool luma);

    int width_ = 0;
    int height_ = 0;
    long long outsideCount_ = 0;
    std::vector<std::uint8_t> outside_;  // one byte per luma pixel, 1 = outside
    std::vector<Run> runs_;
};

}  // namespace nuvrel

#endif  // NUVREL_MAPPING_OUTSIDE_MASK_H
