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
//
// With the vector kernel active the workers remap through the compact tables (remap/
// compact_table.h) instead of the exported ones: the same bytes from half the table traffic.
// Before the workers start, the calling thread checks that each compact eye was derived from the
// exported table variables as they are now; an eye whose tables were replaced is marked for
// derivation, and each worker derives its own band of it (after its share of the split, while the
// others still split) before it remaps. A band that cannot be derived is remapped through the
// exported tables.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "nuvrel.h"
#include "remap/bands.h"
#include "remap/compact_table.h"
#include "remap/remap_kernel.h"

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
    FrameSplit(const unsigned char* frame, int frameWidth, int frameHeight, int rowStride, int chromaRowOffset,
               bool compact)
        : frame(frame), frameWidth(frameWidth), frameHeight(frameHeight), rowStride(rowStride),
          chromaRowOffset(chromaRowOffset), compact(compact) {}
    const unsigned char* frame;
    int frameWidth;
    int frameHeight;
    int rowStride;
    int chromaRowOffset;
    bool compact;  // remap through the compact tables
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

// Makes each compact eye stand for its eye's exported tables as they are now. An eye whose
// tables changed is reassigned (its bands then derive on the workers); a host that swapped the
// eyes' tables gets the two compact eyes swapped. False when this frame does not use them.
bool PrepareCompactTables() {
    if (nuvrel::ActiveRemapKernel() != nuvrel::remap_NV21_hwy || !nuvrel::CompactServes(width, height)) {
        return false;
    }
    nuvrel::CompactEye* eyes = nuvrel::LibraryCompactTables().eyes;
    const int* const x[2] = {lmap_yx, rmap_yx};
    const int* const y[2] = {lmap_yy, rmap_yy};
    if (!eyes[0].DerivedFrom(x[0], y[0], width, height) && eyes[1].DerivedFrom(x[0], y[0], width, height)) {
        std::swap(eyes[0], eyes[1]);
    }
    for (int e = 0; e < 2; ++e) {
        if (!eyes[e].DerivedFrom(x[e], y[e], width, height)) {
            nuvrel::AssignCompactEye(eyes[e], x[e], y[e], width, height);
        }
    }
    return true;
}

// Derives the band of each compact eye that is still to derive.
void DeriveCompactBands(int band) {
    for (nuvrel::CompactEye& eye : nuvrel::LibraryCompactTables().eyes) {
        if (eye.xSource != nullptr && !eye.bandDerived[band]) {
            nuvrel::DeriveCompactBand(eye, band);
        }
    }
}

// One band of one eye: through its compact table where that band is derived, else through the
// eye's exported tables as published for the frame.
void RemapEyeBand(const nuvrel::CompactEye* compact, int band, unsigned char* source, unsigned char* destination,
                  int* xTable, int* yTable) {
    const nuvrel::Band rows = nuvrel::BandOf(height, band);
    if (rows.rows == 0) {
        return;
    }
    const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
    const std::size_t lumaOffset = static_cast<std::size_t>(rows.firstRow) * width;
    const std::size_t chromaOffset = lumaSize + static_cast<std::size_t>(rows.firstRow / 2) * width;
    if (compact != nullptr && compact->bandDerived[band]) {
        nuvrel::RemapCompact_hwy(source, source + lumaSize, destination + lumaOffset, destination + chromaOffset,
                                 compact->Band(band), width, rows.rows);
        return;
    }
    remap_NV21(source, source + lumaSize, destination + lumaOffset, destination + chromaOffset, xTable + lumaOffset,
               yTable + lumaOffset, width, rows.rows);
}

// Both eyes of one band of the frame in progress, left first.
void RemapBand(const FrameSplit& split, int band) {
    const nuvrel::CompactEye* eyes = split.compact ? nuvrel::LibraryCompactTables().eyes : nullptr;
    RemapEyeBand(eyes != nullptr ? &eyes[0] : nullptr, band, gSrc_L, gDst_L, gMapxx_L, gMapyy_L);
    RemapEyeBand(eyes != nullptr ? &eyes[1] : nullptr, band, gSrc_R, gDst_R, gMapxx_R, gMapyy_R);
}

// A band worker of nuvrel_main: its band's share of the split, its band of any compact eye still
// to derive, then its band of both eyes.
void* BandWorker(void* argument) {
    const BandJob& job = *static_cast<const BandJob*>(argument);
    SplitBand(*job.split, job.band);
    if (job.split->compact) {
        DeriveCompactBands(job.band);
    }
    WaitForSplit(*job.split);
    RemapBand(*job.split, job.band);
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

// The exported band worker body reads the published tables themselves, never the compact ones.
void DoRemap_NV21(int band) {
    RemapEyeBand(nullptr, band, gSrc_L, gDst_L, gMapxx_L, gMapyy_L);
    RemapEyeBand(nullptr, band, gSrc_R, gDst_R, gMapxx_R, gMapyy_R);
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

    FrameSplit split(source, frameWidth, frameHeight, rowStride, chromaRowOffset, PrepareCompactTables());
    BandJob jobs[nuvrel::kBandCount];
    bool started[nuvrel::kBandCount];
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        thread_index[k] = k;
        jobs[k] = BandJob{&split, k};
        started[k] = pthread_create(&t[k], nullptr, BandWorker, &jobs[k]) == 0;
        if (!started[k]) {
            SplitBand(split, k);
            if (split.compact) {
                DeriveCompactBands(k);
            }
        }
    }
    // The bands whose workers did not start, once every band's rows are in the staging images.
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        if (!started[k]) {
            WaitForSplit(split);
            RemapBand(split, k);
        }
    }
    for (int k = 0; k < nuvrel::kBandCount; ++k) {
        if (started[k]) {
            pthread_join(t[k], nullptr);
        }
    }
    return 0;
}
