// The per-frame entry: split the side-by-side frame, then resample both eyes on four band workers.
//
// The frame's luma rows are rows 0 .. frameHeight - 1 (rowStride bytes apart); its chroma rows
// start at row chromaRowOffset. The left eye is the first frameWidth / 2 bytes of every row, the
// right eye the next frameWidth / 2. With all four tables present the halves go to the staging
// images and are remapped into the host's buffers; otherwise they go straight to the buffers.
//
// The workers share nothing they write: each writes its own band's luma and chroma rows of both
// destinations. Values reach them through the per-frame variables, written before the threads are
// created; results come back through the joins. A worker that cannot be started runs on the
// calling thread, so a frame is always complete.
#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "nuvrel.h"
#include "remap/bands.h"

namespace {

bool TablesPresent() {
    return lmap_yx != nullptr && lmap_yy != nullptr && rmap_yx != nullptr && rmap_yy != nullptr;
}

// Copies every frame row's two halves into the two eye images, rows of halfWidth bytes.
void SplitFrame(const unsigned char* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset,
                unsigned char* left, unsigned char* right) {
    const std::size_t halfWidth = static_cast<std::size_t>(frameWidth / 2);
    const int rowCount = (3 * frameHeight) / 2;
    for (int i = 0; i < rowCount; ++i) {
        const std::size_t sourceRow = i < frameHeight ? static_cast<std::size_t>(i)
                                                      : static_cast<std::size_t>(chromaRowOffset) + (i - frameHeight);
        const unsigned char* source = frame + sourceRow * static_cast<std::size_t>(rowStride);
        std::memcpy(left + i * halfWidth, source, halfWidth);
        std::memcpy(right + i * halfWidth, source + halfWidth, halfWidth);
    }
}

// The checks that keep every read inside the frame and every write inside the buffers.
bool FrameArgumentsValid(const void* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset,
                         const void* dstLeft, const void* dstRight) {
    if (frame == nullptr || dstLeft == nullptr || dstRight == nullptr) {
        return false;
    }
    if (frameWidth <= 0 || frameHeight <= 0) {
        return false;
    }
    return rowStride >= 2 * (frameWidth / 2) && chromaRowOffset >= frameHeight;
}

}  // namespace

void DoRemap_NV21(int band) {
    const nuvrel::Band rows = nuvrel::BandOf(height, band);
    if (rows.rows == 0) {
        return;
    }
    const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
    const std::size_t lumaOffset = static_cast<std::size_t>(rows.firstRow) * width;
    const std::size_t chromaOffset = lumaSize + static_cast<std::size_t>(rows.firstRow / 2) * width;
    remap_NV21(gSrc_L, gSrc_L + lumaSize, gDst_L + lumaOffset, gDst_L + chromaOffset, gMapxx_L + lumaOffset,
               gMapyy_L + lumaOffset, width, rows.rows);
    remap_NV21(gSrc_R, gSrc_R + lumaSize, gDst_R + lumaOffset, gDst_R + chromaOffset, gMapxx_R + lumaOffset,
               gMapyy_R + lumaOffset, width, rows.rows);
}

void* Remap_Thread_NV21(void* bandNumber) {
    DoRemap_NV21(*static_cast<int*>(bandNumber));
    return nullptr;
}

int nuvrel_main(void* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset, void* dstLeft,
                void* dstRight) {
    if (!FrameArgumentsValid(frame, frameWidth, frameHeight, rowStride, chromaRowOffset, dstLeft, dstRight)) {
        return -1;
    }
    auto* source = static_cast<const unsigned char*>(frame);
    auto* left = static_cast<unsigned char*>(dstLeft);
    auto* right = static_cast<unsigned char*>(dstRight);

    if (!TablesPresent()) {
        SplitFrame(source, frameWidth, frameHeight, rowStride, chromaRowOffset, left, right);
        return 0;
    }
    // The tables and staging images are sized for set-up's geometry only.
    if (frameWidth / 2 != width || frameHeight != height) {
        return -1;
    }

    SplitFrame(source, frameWidth, frameHeight, rowStride, chromaRowOffset, img_l, img_r);
    gSrc_L = img_l;
    gSrc_R = img_r;
    gDst_L = left;
    gDst_R = right;
    gMapxx_L = lmap_yx;
    gMapyy_L = lmap_yy;
    gMapxx_R = rmap_yx;
    gMapyy_R = rmap_yy;

    bool started[nuvrel::kBandCount];
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        thread_index[k] = k;
        started[k] = pthread_create(&t[k], nullptr, Remap_Thread_NV21, &thread_index[k]) == 0;
        if (!started[k]) {
            DoRemap_NV21(k);
        }
    }
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        if (started[k]) {
            pthread_join(t[k], nullptr);
        }
    }
    return 0;
}
