// Set-up: the per-eye geometry, the calibration, the staging images and both eyes' remap tables.
//
// The two eyes' tables are built at the same time on two threads, left eye first, each running
// nuvrel_fisheye on a FisheyeJob of its own (copies of the eye's records plus the addresses of the
// eye's two table variables), as nuvrel_fisheye_pthread does, and then deriving the frame path's
// compact copy of its eye's tables (remap/compact_table.h). The jobs live on set-up's stack; the
// joins keep them valid for as long as the threads read them, and the joins are also how the
// tables come back.
//
// Set-up either leaves the library fully set up and returns 0, or returns -1 with nothing of its
// own allocated: a failure after the first allocation releases everything through nuvrel_deinit.
// A builder thread reports a failed allocation by leaving its eye's table variables null, or by
// reporting its compact copy underived.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "nuvrel.h"
#include "calibration/camera_log.h"
#include "remap/compact_table.h"

namespace {

// The geometries the frame pipeline can serve: each eye at least 2 x 2 (a sample reads a 2 x 2
// neighbourhood), even in both directions (a V/U pair covers 2 x 2 pixels and must not straddle
// the middle of a frame row), and small enough that every byte count fits 32-bit signed
// arithmetic. The largest of those is a table's, width x height entries of 4 bytes.
bool EyeGeometryServable(int eyeWidth, int eyeHeight) {
    if (eyeWidth < 2 || eyeWidth % 2 != 0 || eyeHeight < 2 || eyeHeight % 2 != 0) {
        return false;
    }
    const std::int64_t tableBytes = static_cast<std::int64_t>(eyeWidth) * eyeHeight * 4;
    return tableBytes <= INT32_MAX;
}

bool AnythingSetUp() {
    return lmap_yx != nullptr || lmap_yy != nullptr || rmap_yx != nullptr || rmap_yy != nullptr ||
           img_l != nullptr || img_r != nullptr;
}

bool AllTablesBuilt() {
    return lmap_yx != nullptr && lmap_yy != nullptr && rmap_yx != nullptr && rmap_yy != nullptr;
}

FisheyeJob JobFor(const CameraModel& model, const CameraDistort& distort, int** mapX, int** mapY) {
    FisheyeJob job;
    job.model = model;
    job.distort = distort;
    job.outWidth = width;
    job.outHeight = height;
    job.mapX = mapX;
    job.mapY = mapY;
    job.offsetX = 0;
    job.offsetY = 0;
    job.reserved = 1.0;
    return job;
}

// Calibration reading must not throw to the host either; anything thrown counts as a rejection.
int ReadCameraRecords(char const* path, CameraModel& leftModel, CameraDistort& leftDistort, CameraModel& rightModel,
                    CameraDistort& rightDistort) {
    try {
        return nuvrel_read_param(path, leftModel, leftDistort, rightModel, rightDistort, width, height);
    } catch (const std::exception&) {
        return -1;
    }
}

// Releases what this set-up allocated; the earlier state was already released before it began.
int Fail() {
    nuvrel_deinit();
    return -1;
}

// The table builder of one job. Kept out of the thread body on purpose: pthread_exit ends the
// thread by a forced unwind through the body's frame, and a frame with a landing pad (this
// try/catch) makes that unwind call the C++ personality routine. In a process that also has the
// other libunwind (libunwind.so.8, which GStreamer links) loaded ahead of libgcc_s, the
// personality's _Unwind_* calls bind to that library and corrupt the unwind: the builder thread
// crashes as it exits. A body without landing pads unwinds through libgcc_s alone.
__attribute__((noinline)) void BuildTables(FisheyeJob* job) {
    try {
        nuvrel_fisheye(job->model, job->distort, job->outWidth, job->outHeight, job->mapX, job->mapY, job->offsetX,
                       job->offsetY, job->reserved);
    } catch (const std::bad_alloc&) {
        // The tables could not be allocated. nuvrel_fisheye then writes neither out-pointer, so the
        // eye's table variables stay null and set-up sees the failure after the join.
    }
}

}  // namespace

void* nuvrel_fisheye_pthread(void* job) {
    BuildTables(static_cast<FisheyeJob*>(job));
    pthread_exit(nullptr);
}

namespace {

// One eye of set-up: the table builder's job, then the frame path's compact copy of the eye's
// tables derived from them on the same thread.
struct EyeJob {
    FisheyeJob tables;
    int eye;  // 0 left, 1 right
    bool compactDerived;
};

void* BuildEye(void* argument) {
    EyeJob& job = *static_cast<EyeJob*>(argument);
    BuildTables(&job.tables);
    job.compactDerived = *job.tables.mapX != nullptr && *job.tables.mapY != nullptr &&
                         nuvrel::DeriveLibraryCompactEye(job.eye, *job.tables.mapX, *job.tables.mapY);
    return nullptr;
}

}  // namespace

int nuvrel_init_mapping(char const* path, int frameWidth, int frameHeight) {
    width = frameWidth / 2;
    height = frameHeight;
    // A second set-up replaces the first one's tables and images instead of leaking them. They go
    // before anything can fail: tables sized for the old geometry must never outlive the new one,
    // or a frame of the new size would be remapped through them out of bounds.
    if (AnythingSetUp()) {
        nuvrel_deinit();
    }
    if (!EyeGeometryServable(width, height)) {
        return -1;
    }

    CameraModel leftModel;
    CameraDistort leftDistort;
    CameraModel rightModel;
    CameraDistort rightDistort;
    if (ReadCameraRecords(path, leftModel, leftDistort, rightModel, rightDistort) < 0) {
        return -1;
    }

    const int imageBytes = height * width * 3 / 2;
    img_l = static_cast<unsigned char*>(std::calloc(imageBytes, 1));
    img_r = static_cast<unsigned char*>(std::calloc(imageBytes, 1));
    if (img_l == nullptr || img_r == nullptr) {
        return Fail();
    }

    nuvrel::LogCameraLines(leftModel, rightModel);

    EyeJob leftEye{JobFor(leftModel, leftDistort, &lmap_yx, &lmap_yy), 0, false};
    EyeJob rightEye{JobFor(rightModel, rightDistort, &rmap_yx, &rmap_yy), 1, false};

    pthread_t leftThread;
    pthread_t rightThread;
    if (pthread_create(&leftThread, nullptr, BuildEye, &leftEye) != 0) {
        return Fail();
    }
    if (pthread_create(&rightThread, nullptr, BuildEye, &rightEye) != 0) {
        pthread_join(leftThread, nullptr);
        return Fail();
    }
    const bool leftJoined = pthread_join(leftThread, nullptr) == 0;
    const bool rightJoined = pthread_join(rightThread, nullptr) == 0;
    if (!leftJoined || !rightJoined || !AllTablesBuilt()) {
        return Fail();
    }
    if (!leftEye.compactDerived || !rightEye.compactDerived) {
        return Fail();
    }
    return 0;
}
