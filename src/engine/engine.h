// The engine: plans of a stereo dewarp, and instances that run frames through them.
//
// A Plan is a value. It is built once from the two cameras' records (read from the calibration
// file by the caller, once), the input eye size, the output eye size and the view options, and
// holds what a frame needs: per output eye its fixed-point remap tables (the library's
// arithmetic: with the output size equal to the input's and no swap or turn they are the tables
// nuvrel_init_mapping builds, bit for bit), the compact copy the vector kernel reads, and the
// outside mask. It is immutable once built and shared as std::shared_ptr<const Plan> by every
// frame and instance that uses it. It is built on several threads in row bands.
//
// An Instance runs frames: it holds the current plan and a pool of worker threads of its own, kept
// (parked) between frames. A frame reads each input eye's planes where they lie, at any stride and
// in any of the three formats, and writes each output eye's planes at any stride, in any of the
// formats (NV21 in, I420 out is one pass). There is no staging copy and nothing is allocated per
// frame. Instances share nothing: a process may hold any number of them, on any threads.
//
// Replacing the plan: build the new one anywhere (Plan::Build on any thread, or
// Instance::RequestPlan, which builds on the instance's planner thread) and hand it in with
// SetPlan. Frames in progress finish with the plan they started with; every frame takes the
// current plan once, at its start, and uses it whole. So the first frame that starts after SetPlan
// returns uses the new plan, and no frame ever mixes two plans' tables.
//
// Output geometry. The output eye is a latitude/longitude grid of the output size spanning
// 180 x 180 degrees whatever its size (a non-square output has non-square pixels). Each output
// pixel's direction is projected through the camera records, which are scaled to the input eye,
// and clamped to the input eye (0 .. size - 2 on each axis): the source clamp is the input's size,
// the grid the output's.
//
// A per-frame turn of the view (stabilisation, Python's dewarp(rotate=...)) is a plan of its own,
// built from the turned settings (stereo::TurnedPlanSettings) and handed in with SetPlan for that
// frame; a plan used once may leave out its compact tables (PlanSettings::compactTables). An
// interpolated coarse grid of exact positions was measured no faster per pixel than the vector
// table builder, so there is none.
//
// Fork: a child of fork() has no worker threads. Each instance notices on its next frame (a
// pthread_atfork handler counts forks) and starts new workers in the child, so the child may go on
// using instances it inherited, and create new ones, as long as no frame and no plan build of that
// instance was in progress in the parent at the moment of fork (a frame in progress on another
// thread of the parent is not carried into the child: its instance is not usable there).
#ifndef NUVREL_ENGINE_ENGINE_H
#define NUVREL_ENGINE_ENGINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frame_planes.h"
#include "engine/view_rotation.h"
#include "kernels/eye_sampling.h"
#include "kernels/eye_sampling.h"
#include "mapping/fisheye_tables.h"
#include "nuvrel.h"

namespace nuvrel {

struct CalibrationValues;

namespace engine {

struct EyeSize {
    int width = 0;
    int height = 0;
    bool operator==(const EyeSize& other) const { return width == other.width && height == other.height; }
    bool operator!=(const EyeSize& other) const { return !(*this == other); }
};

// One camera's records, scaled to the input eye image as nuvrel_read_param scales them.
struct EyeCamera {
    CameraModel model{};
    CameraDistort distort{};
};

// The calibration's two cameras as they are: [Left] is the left eye, [Right] the right eye.
struct StereoCameras {
    EyeCamera left;
    EyeCamera right;
};

// The records nuvrel_read_param makes from the file's values, for an input eye of `inputEye`:
// the same arithmetic, from values the caller read once.
StereoCameras CamerasFromValues(const CalibrationValues& values, EyeSize inputEye);

// What a view shows where it looks past the fisheye image: the image's edge stretched outwards
// (the library's own output), or black.
enum class Outside { kEdge, kBlack };
// The output's sample range, for the level of black: luma 16 in limited range, 0 in full range.
enum class Range { kLimited, kFull };
std::uint8_t BlackLuma(Range range);

struct PlanSettings {
    StereoCameras cameras;  // scaled to inputEye (CamerasFromValues)
    EyeSize inputEye;       // each half of the input: even sides of at least 2
    EyeSize outputEye;      // each output eye; {0, 0}: the input eye's size
    // The input's left half holds the right eye's image (dual-fisheye lenses on one sensor): the
    // output's left eye is then read from the input's right half, through the left camera.
    bool swapEyes = false;
    ViewRotation rotation;
    // How frames sample the input (kernels/eye_sampling.h): the library's own bytes by default;
    // sited chroma or another interpolation resamples each band's planes after the exact kernel,
    // with kernels and chroma positions the plan chooses and derives once.
    Sampling sampling;
    int buildThreads = 4;  // threads a build uses (row bands); 1 builds on the calling thread only
    // Whether the plan derives the compact tables the faster kernel reads. A plan used for one
    // frame only (a stabilised frame's turn) costs less without: deriving them takes longer than
    // the compact kernel saves on one frame. The frames are the same either way.
    bool compactTables = true;

    EyeSize OutputEye() const { return outputEye.width > 0 ? outputEye : inputEye; }
    // Whether two settings give the same plan (a face that is told the current value again need
    // not build anything). buildThreads does not count.
    bool SamePlanAs(const PlanSettings& other) const;
};

// Why settings cannot be planned ("" when they can): a size that is odd, below 2 or beyond the
// 32-bit sizes of one eye's tables, a rotation that is not a finite angle within a full turn.
std::string PlanSettingsProblem(const PlanSettings& settings);

enum Eye { kLeftEye = 0, kRightEye = 1 };

class Plan {
public:
    // Builds a plan; nullptr with *error (PlanSettingsProblem's words, or memory or threads).
    static std::shared_ptr<const Plan> Build(const PlanSettings& settings, std::string* error);

    const PlanSettings& Settings() const { return settings_; }
    EyeSize InputEye() const { return settings_.inputEye; }
    EyeSize OutputEye() const { return output_; }

    // Output eye `eye` reads this half of the input: 0 the left half, 1 the right one.
    int SourceHalf(Eye eye) const { return eyes_[eye].sourceHalf; }
    // The camera output eye `eye` is built from, after the turn.
    const EyeCamera& Camera(Eye eye) const { return eyes_[eye].camera; }
    // Its lens as the projection reads it (rotation included).
    const FisheyeLens& Lens(Eye eye) const { return eyes_[eye].lens; }

    // The fixed-point tables of output eye `eye`: OutputEye() entries row-major, each a source
    // column (x) or row (y) of the input eye times 1024, clamped to 0 .. size - 2.
    const int* XTable(Eye eye) const { return eyes_[eye].x.data(); }
    const int* YTable(Eye eye) const { return eyes_[eye].y.data(); }
    // The exact, unclamped source point (input eye pixels) of output pixel (row, column): what
    // the tables hold before clamping and rounding, for kernels that want more than 10 bits.
    SourcePoint SourcePointOf(Eye eye, int row, int column) const;

    // Which output pixels look past the fisheye image (their source point sits on a clamp bound).
    bool IsOutside(Eye eye, int row, int column) const;
    double InsideShare(Eye eye) const;

    // Storage filled once by the build's band threads: not zeroed first (each band writes its own
    // rows, so the pages are first touched, and faulted in, on the threads that fill them).
    template <typename T>
    class Buffer {
    public:
        void Allocate(std::size_t count) {
            data_.reset(new T[count]);
            size_ = count;
        }
        T* data() { return data_.get(); }
        const T* data() const { return data_.get(); }
        std::size_t size() const { return size_; }
        T& operator[](std::size_t i) { return data_[i]; }
        const T& operator[](std::size_t i) const { return data_[i]; }

    private:
        std::unique_ptr<T[]> data_;
        std::size_t size_ = 0;
    };

    // Internals the instance reads.
    struct Run {
        std::int32_t row;     // luma row, or chroma row for a chroma run
        std::int32_t column;  // first luma column (even for a chroma run)
        std::int32_t length;  // luma columns
    };
    struct EyeTables {
        int sourceHalf = 0;
        EyeCamera camera;
        FisheyeLens lens;
        Buffer<int> x, y;
        // The compact table (remap/compact_table.h), one block of full-width tiles for the eye.
        bool compact = false;
        Buffer<std::uint32_t> offsets, tiles;
        std::vector<std::int32_t> full;
        Buffer<std::uint8_t> outside;  // per output pixel, 1 = outside
        long long outsideCount = 0;
        std::vector<Run> lumaRuns;    // ordered by row
        std::vector<Run> chromaRuns;  // ordered by chroma row
        std::vector<std::int32_t> lumaRunStart;    // per row + 1: index of its first run
        std::vector<std::int32_t> chromaRunStart;  // per chroma row + 1
        ChromaPositions chroma;  // sited chroma: each output chroma sample's source chroma position
    };
    const EyeTables& Tables(Eye eye) const { return eyes_[eye]; }
    // The resampling kernels of Settings().sampling, chosen when the plan was built.
    const SamplingKernels<std::uint8_t>& Kernels() const { return kernels_; }
    const SamplingKernels<std::uint16_t>& Kernels16() const { return kernels16_; }

    Plan() = default;
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

private:
    PlanSettings settings_;
    EyeSize output_;
    EyeTables eyes_[2];
    SamplingKernels<std::uint8_t> kernels_;
    SamplingKernels<std::uint16_t> kernels16_;
    friend class PlanBuilder;
};

// 16-bit images: P010 (NV12's layout in 16-bit words, 10-bit codes in the high bits), yuv420p10
// and yuv422p10 (planar, 10-bit codes in the low bits; 4:2:2 as input only). Strides in bytes.
enum class Format16 { kP010, kYuv420p10, kYuv422p10 };
struct FrameView16 {
    Format16 format = Format16::kP010;
    std::uint16_t* plane[3] = {nullptr, nullptr, nullptr};  // luma, then UV (P010) or U, V
    std::ptrdiff_t stride[3] = {0, 0, 0};
};
struct StereoViews16 {
    FrameView16 eye[2];
};
// The two halves of a side-by-side 16-bit frame whose eyes are eye.width x eye.height.
StereoViews16 SideBySide16(const FrameView16& frame, EyeSize eye);

// One stereo input or output: the two eyes' images. A side-by-side frame is two SubViews of one
// view; separate eye buffers are two views.
struct StereoViews {
    FrameView eye[2];  // input: the left and right half; output: the left and right eye
};

// The two halves of a side-by-side frame whose eyes are eye.width x eye.height.
StereoViews SideBySide(const FrameView& frame, EyeSize eye);
// The two eyes of a top/bottom frame (left above right).
StereoViews TopBottom(const FrameView& frame, EyeSize eye);

class Instance {
public:
    // threads: workers of the frame path (the calling thread is one of them); at least 1.
    explicit Instance(int threads = 4);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    int Threads() const { return threads_; }

    // What frames show past the fisheye image (the plan's outside mask painted black, or not):
    // taken by each frame at its start, like the plan. Any thread, any time.
    void SetOutside(Outside outside, Range range);

    // The plan the next frame uses (nullptr: none; Run then refuses). Any thread, any time.
    void SetPlan(std::shared_ptr<const Plan> plan);
    std::shared_ptr<const Plan> CurrentPlan() const;

    // Builds a plan from `settings` on the instance's planner thread, off the caller's and the
    // frames' path, then makes it current (SetPlan) and calls `done` on the planner thread with
    // the plan (nullptr and the error when it could not be built; the current plan then stays).
    // A request made while another is building replaces any request still waiting: the latest
    // settings win, and a request that was overtaken calls its `done` with nullptr and "".
    using PlanDone = std::function<void(std::shared_ptr<const Plan> plan, const std::string& error)>;
    void RequestPlan(const PlanSettings& settings, PlanDone done = PlanDone());
    // Waits until no request is building or waiting.
    void WaitForPlans();

    // One frame through the current plan: both input halves into both output eyes. False, with
    // nothing written, when there is no plan or a view does not fit the plan's sizes
    // (FrameProblem says which). `used`, when not null, receives the plan the frame used.
    bool Run(const StereoViews& in, const StereoViews& out, std::shared_ptr<const Plan>* used = nullptr);

    // Why `in` and `out` cannot run through `plan` ("" when they can).
    static std::string FrameProblem(const Plan& plan, const StereoViews& in, const StereoViews& out);

    // One 16-bit frame through the current plan, every plane through the resampling kernels with
    // the plan's sampling (its chroma sited: the library has no 16-bit bytes to keep), on the
    // instance's workers. In and out keep their codes' alignment: P010 to P010, yuv420p10 or
    // yuv422p10 (a plan with Sampling::source422) to yuv420p10. False, with nothing written, as Run.
    bool Run16(const StereoViews16& in, const StereoViews16& out, std::shared_ptr<const Plan>* used = nullptr);
    static std::string FrameProblem16(const Plan& plan, const StereoViews16& in, const StereoViews16& out);

    struct Pool;
    struct Planner;

private:
    // The plan and the outside choice a frame takes at its start (also into *used).
    std::shared_ptr<const Plan> FramePlan(Outside* outside, Range* range, std::shared_ptr<const Plan>* used) const;

    int threads_;
    mutable std::mutex planMutex_;
    std::shared_ptr<const Plan> plan_;
    Outside outside_ = Outside::kEdge;
    Range range_ = Range::kLimited;
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<Planner> planner_;
};

}  // namespace engine
}  // namespace nuvrel

#endif  // NUVREL_ENGINE_ENGINE_H
