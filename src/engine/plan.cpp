// Building a plan: both output eyes' tables, compact tables and outside masks, in row bands on
// several threads (engine.h).
//
// Each band thread builds its rows of both eyes' tables with the active table builder (the vector
// one unless the reference is forced), derives the same rows of the compact tables, and marks and
// collects the outside runs of those rows. The full-width blocks of the compact tables and the
// runs are collected per band and joined in band order after the threads have been joined, so
// the plan is the same whatever the number of threads. The threads share only the
// sines and cosines of the grid, which they read.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "calibration/calibration_reader.h"
#include "calibration/camera_scaling.h"
#include "engine/engine.h"
#include "platform/cpu_features.h"
#include "mapping/outside_mask.h"
#include "remap/compact_table.h"

namespace nuvrel::engine {

// Both eyes are scaled from the one size pair in `values.size` to the same input eye size, so the
// left and right records are treated as describing images of equal size.
StereoCameras CamerasFromValues(const CalibrationValues& values, EyeSize inputEye) {
    StereoCameras cameras;
    ScaleCameraRecords(values.left, values.size[0], values.size[1], inputEye.width, inputEye.height,
                       cameras.left.model, cameras.left.distort);
    ScaleCameraRecords(values.right, values.size[0], values.size[1], inputEye.width, inputEye.height,
                       cameras.right.model, cameras.right.distort);
    return cameras;
}

// Full range puts black at luma 0; any other range value gets `kBlackLuma`.
std::uint8_t BlackLuma(Range range) {
    return range == Range::kFull ? 0 : kBlackLuma;
}

namespace {

// Compares the records byte for byte, not by numeric value: orientations of 0.0 and -0.0 count as
// different, while equal NaN bits count as the same.
bool SameCamera(const EyeCamera& a, const EyeCamera& b) {
    return std::memcmp(&a.model, &b.model, sizeof a.model) == 0 &&
           std::memcmp(&a.distort, &b.distort, sizeof a.distort) == 0;
}

std::string SizeText(EyeSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Even sides of at least 2 (a V/U pair covers 2 x 2 pixels, a sample reads a 2 x 2
// neighbourhood), and one eye's table (4 bytes a pixel) within 32-bit sizes.
std::string EyeSizeProblem(EyeSize size, const char* which) {
    // Zero and negative sides fail the first two tests. For example, 1919x1080 is refused for its
    // odd width, while 2x2 is the smallest size that passes.
    if (size.width < 2 || size.height < 2 || size.width % 2 != 0 || size.height % 2 != 0) {
        return std::string("the ") + which + " eye size " + SizeText(size) +
               " is not even in both directions and at least 2x2";
    }
    // The width is widened before multiplying, so the product itself cannot overflow an int. For
    // example, 32768x16384 needs 2^31 bytes, one more than INT32_MAX, and is refused.
    if (static_cast<long long>(size.width) * size.height * 4 > INT32_MAX) {
        return std::string("the ") + which + " eye size " + SizeText(size) + " is too large for 32-bit tables";
    }
    return "";
}

}  // namespace

// Output sizes are compared through `OutputEye()`, so the size in effect counts, not how it was
// set. The thread count is left out because it changes how the bands are cut, not the tables that
// result.
bool PlanSettings::SamePlanAs(const PlanSettings& other) const {
    return SameCamera(cameras.left, other.cameras.left) && SameCamera(cameras.right, other.cameras.right) &&
           inputEye == other.inputEye && OutputEye() == other.OutputEye() && swapEyes == other.swapEyes &&
           rotation == other.rotation && sampling == other.sampling;
}

// Checks the input size, the output size and then the rotation, and returns the first problem
// found. An empty string means the settings can be built; `Plan::Build` relies on this before it
// allocates any table.
std::string PlanSettingsProblem(const PlanSettings& settings) {
    std::string problem = EyeSizeProblem(settings.inputEye, "input");
    if (problem.empty()) {
        problem = EyeSizeProblem(settings.OutputEye(), "output");
    }
    if (problem.empty()) {
        problem = ViewRotationProblem(settings.rotation);
        if (!problem.empty()) {
            problem = "rotation: " + problem;
        }
    }
    return problem;
}

// The builder of one plan: its storage and its bands.
class PlanBuilder {
public:
    // Keeps only a reference to the plan and allocates nothing. The plan must outlive the builder,
    // and the calls must come in the order `Prepare`, `BuildBand` for each band, `Finish`.
    PlanBuilder(Plan& plan, int bands) : plan_(plan), bands_(bands) {}

    // Must finish on the calling thread before any band starts. It gives the per-pixel tables
    // their full size here, so the bands later write to separate rows of storage that no longer
    // moves and need no lock.
    bool Prepare() {
        const PlanSettings& s = plan_.settings_;
        plan_.output_ = s.OutputEye();
        const EyeSize out = plan_.output_;
        const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
        // Decided once for the whole plan, so both eyes and all bands agree on whether offsets and
        // tiles exist. The setting alone is not enough: the input size must also suit the compact
        // form.
        compact_ = s.compactTables && CompactServes(s.inputEye.width, s.inputEye.height) && out.width % 2 == 0;
        for (int e = 0; e < 2; ++e) {
            Plan::EyeTables& eye = plan_.eyes_[e];
            // With `swapEyes`, output eye 0 reads source half 1 and output eye 1 reads half 0. The
            // camera chosen next still follows the output eye, not the half it reads from.
            eye.sourceHalf = s.swapEyes ? 1 - e : e;
            eye.camera = e == kLeftEye ? s.cameras.left : s.cameras.right;
            // The turn has to come before the lens is derived, since the lens takes the
            // orientation from this record. Only the eye's copy is turned; `settings_` keeps the
            // caller's cameras, which is what `SamePlanAs` compares.
            TurnOrientation(eye.camera.distort.orientation, s.rotation);
            eye.lens = FisheyeLensOf(eye.camera.model, eye.camera.distort);
            eye.x.Allocate(pixels);
            eye.y.Allocate(pixels);
            eye.outside.Allocate(pixels);
            eye.compact = compact_;
            // Only sited chroma gets position tables of its own, one entry per 2x2 block: a
            // 1920x1080 eye gets 960x540. Otherwise the vectors stay empty, and `BuildBandRows`
            // takes that as the sign to skip them.
            if (s.sampling.chroma == ChromaSampling::kSited) {
                eye.chroma.width = ChromaSize(out.width, 1);
                eye.chroma.height = ChromaSize(out.height, 1);
                eye.chroma.x.resize(static_cast<std::size_t>(eye.chroma.width) * eye.chroma.height);
                eye.chroma.y.resize(eye.chroma.x.size());
            }
            if (compact_) {
                eye.offsets.Allocate(pixels);
                eye.tiles.Allocate(static_cast<std::size_t>(TilesPerRow(out.width)) * out.height);
            }
        }
        grid_.reset(new GridTrigonometry(out.width, out.height));
        // All parts exist before the first thread starts, so the vector never reallocates while
        // bands hold references into it.
        parts_.resize(static_cast<std::size_t>(bands_));
        return true;
    }

    // Rows of band `band`: an even number, the last band the shorter.
    void BandRows(int band, int* firstRow, int* rows) const {
        const int height = plan_.output_.height;
        // Rounded up so that the bands together cover every row. With height 1080 and 7 bands this
        // gives 155, made 156 below: six bands of 156 rows and a last one of 144.
        int bandHeight = (height + bands_ - 1) / bands_;
        // An even height keeps both luma rows of a chroma row in one band, so no two threads share
        // a chroma row. Rounding up can leave late bands empty: height 10 in 4 bands gives 4, 4, 2
        // and 0 rows.
        bandHeight += bandHeight & 1;
        *firstRow = std::min(height, band * bandHeight);
        *rows = std::min(height, *firstRow + bandHeight) - *firstRow;
    }

    void BuildBand(int band) {
        // An exception that left a thread's start function would end the process, so running out
        // of memory is noted in the band's own part and reported by `Finish` after the joins.
        try {
            BuildBandRows(band);
        } catch (const std::bad_alloc&) {
            parts_[static_cast<std::size_t>(band)].failed = true;
        }
    }

    // Call only when every band has been built and its thread joined, as it reads all parts
    // without a lock. It returns false if a band ran out of memory, before joining anything.
    bool Finish() {
        for (const Part& part : parts_) {
            if (part.failed) {
                return false;
            }
        }
        const EyeSize out = plan_.output_;
        const int tilesPerRow = TilesPerRow(out.width);
        for (int e = 0; e < 2; ++e) {
            Plan::EyeTables& eye = plan_.eyes_[e];
            // One entry more than there are rows, so that the runs of row r are those from entry r
            // up to entry r + 1, for the last row too.
            eye.lumaRunStart.assign(static_cast<std::size_t>(out.height) + 1, 0);
            eye.chromaRunStart.assign(static_cast<std::size_t>(out.height / 2) + 1, 0);
            for (int band = 0; band < bands_; ++band) {
                Part& part = parts_[static_cast<std::size_t>(band)];
                int firstRow = 0;
                int rows = 0;
                BandRows(band, &firstRow, &rows);
                // The band's full-width blocks follow those of the bands before it.
                const std::uint32_t base = static_cast<std::uint32_t>(eye.full.size() / kFullBlockWords);
                // Each band numbers its full-width blocks from 0, so its tiles must be moved past
                // the blocks already joined. If earlier bands left 40 blocks, a tile that names
                // block 3 becomes 43. Tiles without the flag hold no such number and stay as they
                // are.
                if (compact_ && base != 0) {
                    for (int r = firstRow; r < firstRow + rows; ++r) {
                        std::uint32_t* tileRow = eye.tiles.data() + static_cast<std::size_t>(r) * tilesPerRow;
                        for (int t = 0; t < tilesPerRow; ++t) {
                            if ((tileRow[t] & kFullWidthTile) != 0) {
                                tileRow[t] += base;
                            }
                        }
                    }
                }
                // Appending comes after the shift, because `base` is the block count before this
                // band's blocks are added. Bands cover rising rows, so appending in band order
                // also leaves the runs sorted by row, which the start tables depend on.
                eye.full.insert(eye.full.end(), part.full[e].begin(), part.full[e].end());
                eye.lumaRuns.insert(eye.lumaRuns.end(), part.lumaRuns[e].begin(), part.lumaRuns[e].end());
                eye.chromaRuns.insert(eye.chromaRuns.end(), part.chromaRuns[e].begin(), part.chromaRuns[e].end());
                eye.outsideCount += part.outsideCount[e];
            }
            // Counts the runs of row r in entry r + 1; the partial sums below turn the counts into
            // starts. With 2, 0 and 1 runs in three rows, the entries 0, 2, 0, 1 become 0, 2, 2,
            // 3, so row 1 is the empty range from 2 to 2.
            for (const Plan::Run& run : eye.lumaRuns) {
                ++eye.lumaRunStart[static_cast<std::size_t>(run.row) + 1];
            }
            for (const Plan::Run& run : eye.chromaRuns) {
                ++eye.chromaRunStart[static_cast<std::size_t>(run.row) + 1];
            }
            std::partial_sum(eye.lumaRunStart.begin(), eye.lumaRunStart.end(), eye.lumaRunStart.begin());
            std::partial_sum(eye.chromaRunStart.begin(), eye.chromaRunStart.end(), eye.chromaRunStart.begin());
        }
        return true;
    }

private:
    // What a band cannot write straight into the plan, because its place there depends on how much
    // the earlier bands produced. The arrays are indexed by output eye.
    struct Part {
        std::vector<std::int32_t> full[2];
        std::vector<Plan::Run> lumaRuns[2];
        std::vector<Plan::Run> chromaRuns[2];
        long long outsideCount[2] = {0, 0};
        bool failed = false;
    };

    // The position tables come first for each eye, since the compact rows, outside marks and
    // chroma positions are all derived from them. Each step stays within the band's own rows, so
    // no band waits for another.
    void BuildBandRows(int band) {
        int firstRow = 0;
        int rows = 0;
        BandRows(band, &firstRow, &rows);
        // Rounding the band height up can leave the last bands without rows.
        if (rows <= 0) {
            return;
        }
        const PlanSettings& s = plan_.settings_;
        const EyeSize out = plan_.output_;
        const TableRows part{out.width, out.height, s.inputEye.width, s.inputEye.height, firstRow, rows};
        const TableRowsBuilder build = ActiveTableRowsBuilder();
        Part& mine = parts_[static_cast<std::size_t>(band)];
        for (int e = 0; e < 2; ++e) {
            Plan::EyeTables& eye = plan_.eyes_[e];
            build(eye.lens, *grid_, part, eye.x.data(), eye.y.data());
            if (compact_) {
                DeriveCompactRows(eye.x.data(), eye.y.data(), out.width, s.inputEye.width, s.inputEye.height, firstRow,
                                  rows, eye.offsets.data(), eye.tiles.data(), mine.full[e]);
            }
            MarkOutside(eye, firstRow, rows, mine.lumaRuns[e], mine.chromaRuns[e], &mine.outsideCount[e]);
            if (!eye.chroma.x.empty()) {
                // The band's chroma rows: their sites lie on its own (even-aligned) rows.
                const std::size_t first = static_cast<std::size_t>(firstRow / 2) * eye.chroma.width;
                // A band of 156 rows from row 156 fills chroma rows 78 to 155 and reads luma rows
                // 156 to 311, all built by this thread. The output pointers are advanced by
                // `first` because the function writes its first row at the pointer it is given.
                ChromaSitePositions(eye.x.data(), eye.y.data(), out.width, out.width, out.height,
                                    Grid420(s.sampling.output), s.sampling.SourceGrid(), firstRow / 2, rows / 2,
                                    eye.chroma.x.data() + first, eye.chroma.y.data() + first);
            }
        }
    }

    // The outside pixels of rows firstRow .. firstRow + rows - 1 (an even first row and count), as
    // luma runs per row and chroma runs per chroma row: a block's pair is outside when its top-left
    // pixel is, as the kernels take a block's chroma from that pixel.
    void MarkOutside(Plan::EyeTables& eye, int firstRow, int rows, std::vector<Plan::Run>& lumaRuns,
                     std::vector<Plan::Run>& chromaRuns, long long* count) const {
        const int width = plan_.output_.width;
        const EyeSize in = plan_.settings_.inputEye;
        for (int r = firstRow; r < firstRow + rows; ++r) {
            const std::size_t rowStart = static_cast<std::size_t>(r) * width;
            std::uint8_t* line = eye.outside.data() + rowStart;
            for (int c = 0; c < width; ++c) {
                // The mask is read off the finished tables: being on a clamp bound on either axis
                // is enough to mark the pixel 1, otherwise it is 0.
                line[c] = OnClampBound(eye.x[rowStart + c], in.width) || OnClampBound(eye.y[rowStart + c], in.height);
            }
            ForEachOutsideRun(line, width, 1, [&](int start, int end) {
                // The end is exclusive: a run covering columns 10 to 14 arrives as 10 and 15 and
                // is stored as start 10, length 5.
                lumaRuns.push_back(Plan::Run{r, start, end - start});
                *count += end - start;
            });
            if (r % 2 == 0) {
                ForEachOutsideRun(line, width, 2, [&](int start, int end) {
                    chromaRuns.push_back(Plan::Run{r / 2, start, end - start});
                });
            }
        }
    }

    Plan& plan_;
    int bands_;
    bool compact_ = false;
    std::unique_ptr<GridTrigonometry> grid_;
    std::vector<Part> parts_;
};

namespace {

// The argument of one band thread. It is passed by address, so it must stay in place until that
// thread has been joined.
struct BandThread {
    PlanBuilder* builder;
    int band;
};

// Adapts `BuildBand` to the signature pthread_create needs. The null result carries nothing;
// failure travels through the band's part.
void* RunBand(void* argument) {
    const BandThread& job = *static_cast<const BandThread*>(argument);
    job.builder->BuildBand(job.band);
    return nullptr;
}

}  // namespace

// On failure returns null with the reason in `*error`; on success `*error` is left untouched.
std::shared_ptr<const Plan> Plan::Build(const PlanSettings& settings, std::string* error) {
    const std::string problem = PlanSettingsProblem(settings);
    if (!problem.empty()) {
        *error = problem;
        return nullptr;
    }
    const EyeSize out = settings.OutputEye();
    const std::string memory = "out of memory for the tables of " + SizeText(out) + " eyes";
    try {
        auto plan = std::make_shared<Plan>();
        plan->settings_ = settings;
        // A thread count of zero or less becomes one band, and there are never more bands than
        // pairs of rows: height 1080 allows at most 540.
        const int bands = std::max(1, std::min(settings.buildThreads, std::max(1, out.height / 2)));
        PlanBuilder builder(*plan, bands);
        builder.Prepare();
        // Bands 1 .. bands - 1 on threads of their own, band 0 on the calling thread; a band whose
        // thread cannot be started is built here too.
        std::vector<BandThread> jobs(static_cast<std::size_t>(bands));
        // These vectors are allocated before the first thread starts, so if memory runs out here,
        // no running thread is left using the builder.
        std::vector<pthread_t> threads(static_cast<std::size_t>(bands));
        std::vector<bool> started(static_cast<std::size_t>(bands), false);
        for (int band = 1; band < bands; ++band) {
            jobs[band] = BandThread{&builder, band};
            // The thread handle is only valid when pthread_create returns 0, so the outcome is
            // kept to decide between joining and building the band here.
            started[band] = pthread_create(&threads[band], nullptr, RunBand, &jobs[band]) == 0;
        }
        builder.BuildBand(0);
        // Every started thread must be joined before `Finish` reads the parts, and before
        // `builder` and `jobs` go out of scope.
        for (int band = 1; band < bands; ++band) {
            if (started[band]) {
                pthread_join(threads[band], nullptr);
            } else {
                builder.BuildBand(band);
            }
        }
        if (!builder.Finish()) {
            *error = memory;
            return nullptr;
        }
        // Kernels for both sample widths are chosen now, so one plan can serve 8-bit and 16-bit
        // frames.
        plan->kernels_ = ChooseSamplingKernels<std::uint8_t>(settings.sampling.interpolation, ReferenceForced());
        plan->kernels16_ = ChooseSamplingKernels<std::uint16_t>(settings.sampling.interpolation, ReferenceForced());
        return plan;
    } catch (const std::bad_alloc&) {
        *error = memory;
        return nullptr;
    }
}

// Worked out afresh from the eye's lens, which already includes the view's turn, instead of being
// read from the tables.
SourcePoint Plan::SourcePointOf(Eye eye, int row, int column) const {
    return FisheyeSourcePoint(eyes_[eye].lens, output_.width, output_.height, row, column, 0, 0);
}

// The row and column are not checked: they must lie within the output eye, as a column equal to
// the width would read the next row's first pixel.
bool Plan::IsOutside(Eye eye, int row, int column) const {
    return eyes_[eye].outside[static_cast<std::size_t>(row) * output_.width + column] != 0;
}

// A million pixels with 250,000 outside give 0.75; a plan without pixels gives 0 instead of
// dividing by zero.
double Plan::InsideShare(Eye eye) const {
    const double pixels = static_cast<double>(output_.width) * output_.height;
    return pixels > 0 ? (pixels - static_cast<double>(eyes_[eye].outsideCount)) / pixels : 0.0;
}

StereoViews SideBySide(const FrameView& frame, EyeSize eye) {
    return StereoViews{{SubView(frame, 0, 0), SubView(frame, eye.width, 0)}};
}

// Both views start as copies of the whole frame, strides included; only the second eye's plane
// pointers move.
StereoViews16 SideBySide16(const FrameView16& frame, EyeSize eye) {
    StereoViews16 views{{frame, frame}};
    const bool interleaved = frame.format == Format16::kP010;
    views.eye[1].plane[0] += eye.width;
    // An interleaved row holds a U and a V sample for every two luma columns, so skipping one eye
    // skips `eye.width` samples. Planar chroma skips half: at eye width 1920 the steps are 1920
    // and 960.
    views.eye[1].plane[1] += interleaved ? eye.width : eye.width / 2;
    if (!interleaved) {
        views.eye[1].plane[2] += eye.width / 2;
    }
    return views;
}

// The second eye starts `eye.height` rows down in the same column.
StereoViews TopBottom(const FrameView& frame, EyeSize eye) {
    return StereoViews{{SubView(frame, 0, 0), SubView(frame, 0, eye.height)}};
}

}  // namespace nuvrel::engine
