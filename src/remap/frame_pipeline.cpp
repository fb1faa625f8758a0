// The per-frame entry: split the side-by-side frame, then resample both eyes on four band workers.
//
// The frame's luma rows are rows 0 .. frameHeight - 1 (rowStride bytes apart); its chroma rows
// start at row chromaRowOffset. The left eye is the first frameWidth / 2 bytes of every row, the
// right eye the next frameWidth / 2. With all four tables present the halves go to the staging
// images and are remapped into the host's buffers; otherwise they go straight to the buffers.
//
// The split is shared by the band workers: each first copies its own band's rows (luma, and the
// chroma rows that serve them) into the staging images, then waits until every band's rows are
// there, because a band samples the whole source image, and then remaps its band. So the split
// runs on four threads instead of ahead of them on the calling one. The workers write disjoint
// rows: in the split, their own bands' rows of the staging images; in the remap, their own bands'
// rows of both destinations. Values reach them through the per-frame variables and their job,
// written before the threads are created; the split's completion through a mutex and condition
// variable local to the frame; results through the joins. A worker that cannot be started has its
// split and its band done on the calling thread, so a frame is always complete, and the call
// returns only when the split and every band are done.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>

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

// One frame's source and the split's progress, on nuvrel_main's stack for the frame's duration.
struct FrameSplit {
    FrameSplit(const unsigned char* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset)
        : frame(frame), frameWidth(frameWidth), frameHeight(frameHeight), rowStride(rowStride),
          chromaRowOffset(chromaRowOffset) {}
    const unsigned char* frame;
    int frameWidth;
    int frameHeight;
    int rowStride;
    int chromaRowOffset;
    std::mutex mutex;
    std::condition_variable finished;
    int bandsLeft = nuvrel::kBandCount;  // bands whose rows are not yet in the staging images
};

struct BandJob {
    FrameSplit* split;
    int band;
};

// Copies the rows of `band` (its luma rows and the chroma rows serving them) of both halves into
// the staging images img_l and img_r, then counts the band as split.
void SplitBand(FrameSplit& split, int band) {
    const nuvrel::Band rows = nuvrel::BandOf(split.frameHeight, band);
    const std::size_t halfWidth = static_cast<std::size_t>(split.frameWidth / 2);
    const std::size_t stride = static_cast<std::size_t>(split.rowStride);
    const std::size_t lumaSize = halfWidth * static_cast<std::size_t>(split.frameHeight);
    for (int r = rows.firstRow; r < rows.firstRow + rows.rows; ++r) {
        const unsigned char* source = split.frame + static_cast<std::size_t>(r) * stride;
        std::memcpy(img_l + r * halfWidth, source, halfWidth);
        std::memcpy(img_r + r * halfWidth, source + halfWidth, halfWidth);
    }
    for (int c = rows.firstRow / 2; c < (rows.firstRow + rows.rows) / 2; ++c) {
        const unsigned char* source = split.frame + (static_cast<std::size_t>(split.chromaRowOffset) + c) * stride;
        std::memcpy(img_l + lumaSize + c * halfWidth, source, halfWidth);
        std::memcpy(img_r + lumaSize + c * halfWidth, source + halfWidth, halfWidth);
    }
    std::lock_guard<std::mutex> lock(split.mutex);
    if (--split.bandsLeft == 0) {
        split.finished.notify_all();
    }
}

void WaitForSplit(FrameSplit& split) {
    std::unique_lock<std::mutex> lock(split.mutex);
    split.finished.wait(lock, [&split] { return split.bandsLeft == 0; });
}

// A band worker of nuvrel_main: its band's share of the split, then its band of both eyes.
void* BandWorker(void* argument) {
    const BandJob& job = *static_cast<const BandJob*>(argument);
    SplitBand(*job.split, job.band);
    WaitForSplit(*job.split);
    DoRemap_NV21(job.band);
    return nullptr;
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

    gSrc_L = img_l;
    gSrc_R = img_r;
    gDst_L = left;
    gDst_R = right;
    gMapxx_L = lmap_yx;
    gMapyy_L = lmap_yy;
    gMapxx_R = rmap_yx;
    gMapyy_R = rmap_yy;

    FrameSplit split(source, frameWidth, frameHeight, rowStride, chromaRowOffset);
    BandJob jobs[nuvrel::kBandCount];
    bool started[nuvrel::kBandCount];
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        thread_index[k] = k;
        jobs[k] = BandJob{&split, k};
        started[k] = pthread_create(&t[k], nullptr, BandWorker, &jobs[k]) == 0;
        if (!started[k]) {
            SplitBand(split, k);
        }
    }
    // The bands whose workers did not start, once every band's rows are in the staging images.
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        if (!started[k]) {
            WaitForSplit(split);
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
