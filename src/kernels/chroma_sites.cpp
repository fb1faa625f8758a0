// Source chroma positions of output chroma sites (chroma_sites.h).
//
// A site's offset inside its block is counted in half luma samples: 1 on a subsampled axis where
// the site lies between two luma samples, 0 where it is co-sited with the first. The output site's
// luma position is the mean of the n = 1, 2 or 4 table entries around it (their sum S over n); the
// source's site offset o (in half samples, 512 table units each) is taken off and the result
// divided by the source's subsampling 2^s: (S - n o 512) / (n 2^s), rounded to nearest, in 64 bits
// so that no entry, however far out, overflows.
#include "kernels/chroma_sites.h"

#include <algorithm>
#include <cstring>

#include "mapping/fixed_point.h"

namespace nuvrel {
namespace {

int SiteOffsetX(ChromaGrid grid) { return grid.shiftX != 0 && grid.siting == ChromaSiting::kCenter ? 1 : 0; }
int SiteOffsetY(ChromaGrid grid) { return grid.shiftY != 0 && grid.siting != ChromaSiting::kTopLeft ? 1 : 0; }

// Nearest integer to numerator / denominator (denominator > 0), halves upwards.
std::int64_t RoundedQuotient(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t twice = 2 * numerator + denominator;
    const std::int64_t quotient = twice / (2 * denominator);
    return (twice % (2 * denominator) < 0) ? quotient - 1 : quotient;
}

std::int32_t ToEntry(std::int64_t value) {
    // Far enough outside any plane that the kernels' clamps see it as outside, and far from
    // overflowing their tap arithmetic.
    constexpr std::int64_t kLimit = std::int64_t{1} << 30;
    return static_cast<std::int32_t>(std::min(std::max(value, -kLimit), kLimit));
}

}  // namespace

const char* ChromaSitingName(ChromaSiting siting) {
    switch (siting) {
        case ChromaSiting::kLeft: return "left";
        case ChromaSiting::kCenter: return "center";
        case ChromaSiting::kTopLeft: return "topleft";
    }
    return "?";
}

bool ParseChromaSiting(const char* text, ChromaSiting* out) {
    for (ChromaSiting candidate : {ChromaSiting::kLeft, ChromaSiting::kCenter, ChromaSiting::kTopLeft}) {
        if (std::strcmp(text, ChromaSitingName(candidate)) == 0) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

void ChromaSitePositions(const std::int32_t* xTable, const std::int32_t* yTable, std::ptrdiff_t tableStride,
                         int width, int height, ChromaGrid output, ChromaGrid source, int firstRow, int rows,
                         std::int32_t* chromaX, std::int32_t* chromaY) {
    const int chromaWidth = ChromaSize(width, output.shiftX);
    const int spanX = SiteOffsetX(output) + 1;  // luma columns whose entries are averaged
    const int spanY = SiteOffsetY(output) + 1;
    const std::int64_t halfSample = kFractionOne / 2;
    for (int r = firstRow; r < firstRow + rows; ++r) {
        const int lumaRow = r << output.shiftY;
        const int lumaRows[2] = {lumaRow, std::min(lumaRow + 1, height - 1)};
        std::int32_t* outX = chromaX + static_cast<std::ptrdiff_t>(r - firstRow) * chromaWidth;
        std::int32_t* outY = chromaY + static_cast<std::ptrdiff_t>(r - firstRow) * chromaWidth;
        for (int k = 0; k < chromaWidth; ++k) {
            const int lumaColumn = k << output.shiftX;
            const int lumaColumns[2] = {lumaColumn, std::min(lumaColumn + 1, width - 1)};
            std::int64_t sumX = 0;
            std::int64_t sumY = 0;
            for (int j = 0; j < spanY; ++j) {
                for (int i = 0; i < spanX; ++i) {
                    const std::ptrdiff_t e = lumaRows[j] * tableStride + lumaColumns[i];
                    sumX += xTable[e];
                    sumY += yTable[e];
                }
            }
            const std::int64_t n = spanX * spanY;
            outX[k] = ToEntry(RoundedQuotient(sumX - n * SiteOffsetX(source) * halfSample, n << source.shiftX));
            outY[k] = ToEntry(RoundedQuotient(sumY - n * SiteOffsetY(source) * halfSample, n << source.shiftY));
        }
    }
}

}  // namespace nuvrel
