// How a frame's rows are shared among the four band workers.
//
// The band height is height / 4 rounded up, then rounded up to an even number: every band then
// starts on an even row and holds an even number of rows, so each chroma row belongs to exactly one
// band for every even height (10, 1004, ...), not only for multiples of 8. Trailing bands may be
// shorter or empty.
#ifndef NUVREL_REMAP_BANDS_H
#define NUVREL_REMAP_BANDS_H

namespace nuvrel {

inline constexpr int kBandCount = 4;

struct Band {
    int firstRow;
    int rows;  // 0 for a band that starts at or past the last row
};

inline Band BandOf(int imageHeight, int band) {
    int bandHeight = imageHeight / kBandCount + (imageHeight % kBandCount != 0 ? 1 : 0);
    bandHeight += bandHeight & 1;
    const int firstRow = band * bandHeight;
    int end = firstRow + bandHeight;
    if (end > imageHeight) {
        end = imageHeight;
    }
    const int rows = end - firstRow;
    return Band{firstRow, rows > 0 ? rows : 0};
}

}  // namespace nuvrel

#endif  // NUVREL_REMAP_BANDS_H
