// An instance: the current plan, the worker pool of the frame path and the planner thread
// (engine.h).
//
// The pool. Threads() - 1 workers are started at the first frame and then parked on a condition
// variable between frames. A frame is cut into Threads() bands of even output rows; the calling
// thread publishes the frame (a FrameJob on its stack) and the frame number under the pool's
// mutex and wakes the workers; worker k does band k + 1 and the calling thread band 0; each
// worker reports its band done under the mutex, and the calling thread waits for all of them
// before it returns. So a frame's job reaches the workers through the mutex and their writes reach
// the caller through it, and the job's storage outlives every use. Bands write disjoint rows of
// both destinations and only read the source and the plan.
//
// The plan a frame uses is taken once, under the instance's plan mutex, when the frame starts, and
// held (a shared_ptr copy) until it ends: SetPlan only changes which plan the next frame takes.
//
// Fork. Threads do not survive fork(); a pthread_atfork handler counts the forks of the process
// and a pool started before the latest one forgets its workers (their handles refer to threads
// that do not exist in the child), initialises its mutex and condition variables anew (one may
// have been held by a thread that is not in the child) and starts new workers. The planner thread
// is handled the same way.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "mapping/outside_mask.h"
#include "remap/remap_planes.h"

namespace nuvrel::engine {
namespace {

std::atomic<unsigned> g_forks{0};

void CountFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

void RegisterForkHandler() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, CountFork); });
}

// Where a view's V and U samples of chroma row `chromaRow` start, their strides and the step
// between two blocks: NV21 and NV12 interleave them in one plane (V first, or U first), I420 has
// a plane for each.
struct ChromaPlanes {
    std::uint8_t* v;
    std::uint8_t* u;
    std::ptrdiff_t vStride;
    std::ptrdiff_t uStride;
    int step;
};

ChromaPlanes ChromaOf(const FrameView& view, std::ptrdiff_t chromaRow) {
    if (view.format == PixelFormat::kI420) {
        return ChromaPlanes{view.plane[2] + chromaRow * view.stride[2], view.plane[1] + chromaRow * view.stride[1],
                            view.stride[2], view.stride[1], 1};
    }
    std::uint8_t* const pairs = view.plane[1] + chromaRow * view.stride[1];
    const bool vFirst = view.format == PixelFormat::kNV21;
    return ChromaPlanes{vFirst ? pairs : pairs + 1, vFirst ? pairs + 1 : pairs, view.stride[1], view.stride[1], 2};
}

// The kernel's view of one input eye.
KernelSource SourceOf(const FrameView& view, EyeSize size) {
    const ChromaPlanes c = ChromaOf(view, 0);
    return KernelSource{view.plane[0], view.stride[0], c.v, c.u, c.vStride, c.uStride, c.step, size.width, size.height};
}

// The kernel's view of one output eye from row `firstRow` (even) on.
KernelDestination DestinationOf(const FrameView& view, int firstRow) {
    const ChromaPlanes c = ChromaOf(view, firstRow / 2);
    return KernelDestination{view.plane[0] + firstRow * view.stride[0], view.stride[0], c.v, c.u, c.vStride,
                             c.uStride, c.step};
}

std::string ViewProblem(const FrameView& view, EyeSize size, const char* which) {
    const bool planar = view.format == PixelFormat::kI420;
    const int planes = planar ? 3 : 2;
    for (int p = 0; p < planes; ++p) {
        if (view.plane[p] == nullptr) {
            return std::string(which) + ": a plane is missing";
        }
        const long long rowBytes = p == 0 || !planar ? size.width : size.width / 2;
        const long long rows = p == 0 ? size.height : size.height / 2;
        const long long stride = view.stride[p] < 0 ? -static_cast<long long>(view.stride[p]) : view.stride[p];
        if (rows > 1 && stride < rowBytes) {
            return std::string(which) + ": a plane's stride of " + std::to_string(view.stride[p]) +
                   " bytes is shorter than its rows of " + std::to_string(rowBytes) + " bytes";
        }
        // The kernels address a plane with 32-bit offsets.
        if (stride * (rows + 1) > INT32_MAX) {
            return std::string(which) + ": a plane is larger than 2 GiB";
        }
    }
    return "";
}

// One frame as the bands see it: 8-bit (source, destination) or 16-bit (the *16 members).
struct FrameJob {
    const Plan* plan;
    KernelSource source[2];      // per output eye: the input half it reads
    FrameView destination[2];    // per output eye
    bool black;
    std::uint8_t blackLuma;
    int bands;
    bool sixteenBit = false;
    EyePlanes<const std::uint16_t> source16[2];
    EyePlanes<std::uint16_t> destination16[2];
    SampleCodes codes;
};

void PaintBand(const Plan::EyeTables& eye, const FrameView& view, int firstRow, int rows, std::uint8_t blackLuma) {
    const int lastRow = firstRow + rows;
    for (std::int32_t i = eye.lumaRunStart[firstRow]; i < eye.lumaRunStart[lastRow]; ++i) {
        const Plan::Run& run = eye.lumaRuns[i];
        std::memset(view.plane[0] + run.row * view.stride[0] + run.column, blackLuma, run.length);
    }
    for (std::int32_t i = eye.chromaRunStart[firstRow / 2]; i < eye.chromaRunStart[lastRow / 2]; ++i) {
        const Plan::Run& run = eye.chromaRuns[i];
        if (view.format == PixelFormat::kI420) {
            std::memset(view.plane[1] + run.row * view.stride[1] + run.column / 2, kNeutralChroma, run.length / 2);
            std::memset(view.plane[2] + run.row * view.stride[2] + run.column / 2, kNeutralChroma, run.length / 2);
        } else {
            std::memset(view.plane[1] + run.row * view.stride[1] + run.column, kNeutralChroma, run.length);
        }
    }
}

// An eye's planes as the resampling kernels read and write them, from the plane kernels' view of
// them (KernelSource, KernelDestination: the same fields).
template <typename T, typename KernelPlanes>
EyePlanes<T> ResamplingPlanes(const KernelPlanes& planes, EyeSize size, ChromaSiting siting) {
    EyePlanes<T> eye;
    eye.luma = planes.luma, eye.lumaStride = planes.lumaStride;
    eye.v = planes.v, eye.u = planes.u, eye.vStride = planes.vStride, eye.uStride = planes.uStride;
    eye.chromaStep = planes.chromaStep;
    eye.width = size.width, eye.height = size.height;
    eye.grid = Grid420(siting);
    return eye;
}

// The band's planes again with the plan's sampling, over what the exact kernel wrote: luma with
// another interpolation, chroma at its sites.
void ResampleBand(const Plan& plan, const Plan::EyeTables& eye, const KernelSource& source, const FrameView& view,
                  int firstRow, int rows) {
    const Sampling& sampling = plan.Settings().sampling;
    const EyeSize out = plan.OutputEye();
    auto in = ResamplingPlanes<const std::uint8_t>(source, EyeSize{source.width, source.height}, sampling.source);
    in.grid = sampling.SourceGrid();
    const auto destination = ResamplingPlanes<std::uint8_t>(DestinationOf(view, 0), out, sampling.output);
    if (sampling.interpolation != Interpolation::kBilinear) {
        SampleLumaRows(plan.Kernels(), in, eye.x.data(), eye.y.data(), out.width, destination, firstRow, rows);
    }
    if (sampling.chroma == ChromaSampling::kSited) {
        SampleChromaRows(plan.Kernels(), in, eye.chroma, destination, firstRow / 2, rows / 2);
    }
}

// A 16-bit band: every plane through the kernels, then black.
void RunBand16(const FrameJob& job, int firstRow, int rows) {
    const Plan& plan = *job.plan;
    const EyeSize out = plan.OutputEye();
    for (int e = 0; e < 2; ++e) {
        const Plan::EyeTables& eye = plan.Tables(static_cast<Eye>(e));
        const EyePlanes<std::uint16_t>& destination = job.destination16[e];
        SampleLumaRows(plan.Kernels16(), job.source16[e], eye.x.data(), eye.y.data(), out.width, destination,
                       firstRow, rows, job.codes);
        SampleChromaRows(plan.Kernels16(), job.source16[e], eye.chroma, destination, firstRow / 2, rows / 2,
                         job.codes);
        if (!job.black) {
            continue;
        }
        // Black in 10-bit codes: luma 64 (limited range) or 0, chroma 512, in the word's place.
        const std::uint16_t blackLuma = static_cast<std::uint16_t>((job.blackLuma == 0 ? 0 : 64) << job.codes.shift);
        const std::uint16_t neutral = static_cast<std::uint16_t>(512 << job.codes.shift);
        auto row = [](std::uint16_t* plane, std::ptrdiff_t stride, int r) {
            return reinterpret_cast<std::uint16_t*>(reinterpret_cast<unsigned char*>(plane) + r * stride);
        };
        for (std::int32_t i = eye.lumaRunStart[firstRow]; i < eye.lumaRunStart[firstRow + rows]; ++i) {
            const Plan::Run& run = eye.lumaRuns[i];
            std::fill_n(row(destination.luma, destination.lumaStride, run.row) + run.column, run.length, blackLuma);
        }
        for (std::int32_t i = eye.chromaRunStart[firstRow / 2]; i < eye.chromaRunStart[(firstRow + rows) / 2]; ++i) {
            const Plan::Run& run = eye.chromaRuns[i];
            for (int k = run.column / 2; k < (run.column + run.length) / 2; ++k) {
                row(destination.v, destination.vStride, run.row)[k * destination.chromaStep] = neutral;
                row(destination.u, destination.uStride, run.row)[k * destination.chromaStep] = neutral;
            }
        }
    }
}

void RunBand(const FrameJob& job, int band) {
    const EyeSize out = job.plan->OutputEye();
    int bandHeight = (out.height + job.bands - 1) / job.bands;
    bandHeight += bandHeight & 1;
    const int firstRow = std::min(out.height, band * bandHeight);
    const int rows = std::min(out.height, firstRow + bandHeight) - firstRow;
    if (rows <= 0) {
        return;
    }
    if (job.sixteenBit) {
        RunBand16(job, firstRow, rows);
        return;
    }
    for (int e = 0; e < 2; ++e) {
        const Plan::EyeTables& eye = job.plan->Tables(static_cast<Eye>(e));
        const KernelDestination destination = DestinationOf(job.destination[e], firstRow);
        if (eye.compact) {
            const CompactBand compact{eye.offsets.data() + static_cast<std::size_t>(firstRow) * out.width,
                                      eye.tiles.data() + static_cast<std::size_t>(firstRow) * TilesPerRow(out.width),
                                      eye.full.data()};
            ActiveCompactPlanesKernel()(job.source[e], destination, compact, out.width, rows);
        } else {
            const std::size_t first = static_cast<std::size_t>(firstRow) * out.width;
            ActivePlanesKernel()(job.source[e], destination, eye.x.data() + first, eye.y.data() + first, out.width,
                                 out.width, rows);
        }
        if (!job.plan->Settings().sampling.IsExact()) {
            ResampleBand(*job.plan, eye, job.source[e], job.destination[e], firstRow, rows);
        }
        if (job.black) {
            PaintBand(eye, job.destination[e], firstRow, rows, job.blackLuma);
        }
    }
}

}  // namespace

struct Instance::Pool {
    explicit Pool(int workers) : workers(workers) { Initialise(); }

    ~Pool() {
        if (forks != g_forks.load(std::memory_order_relaxed)) {
            return;  // a fork child: the workers are the parent's
        }
        pthread_mutex_lock(&mutex);
        stopping = true;
        pthread_cond_broadcast(&start);
        pthread_mutex_unlock(&mutex);
        for (pthread_t thread : threads) {
            pthread_join(thread, nullptr);
        }
        pthread_mutex_destroy(&mutex);
        pthread_cond_destroy(&start);
        pthread_cond_destroy(&finished);
    }

    void Initialise() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&start, nullptr);
        pthread_cond_init(&finished, nullptr);
        threads.clear();
        job = nullptr;
        frame = 0;
        pending = 0;
        stopping = false;
        forks = g_forks.load(std::memory_order_relaxed);
    }

    struct WorkerStart {
        Pool* pool;
        int index;
        unsigned long frame;  // the last frame published before the worker was started
    };

    static void* Work(void* argument) {
        const WorkerStart start = *static_cast<WorkerStart*>(argument);
        delete static_cast<WorkerStart*>(argument);
        start.pool->Loop(start.index, start.frame);
        return nullptr;
    }

    // A worker: waits for a frame after `seen`, runs its band, reports it.
    void Loop(int index, unsigned long seen) {
        pthread_mutex_lock(&mutex);
        for (;;) {
            while (!stopping && frame == seen) {
                pthread_cond_wait(&start, &mutex);
            }
            if (stopping) {
                break;
            }
            seen = frame;
            const FrameJob* mine = job;
            pthread_mutex_unlock(&mutex);
            if (index + 1 < mine->bands) {
                RunBand(*mine, index + 1);
            }
            pthread_mutex_lock(&mutex);
            if (--pending == 0) {
                pthread_cond_signal(&finished);
            }
        }
        pthread_mutex_unlock(&mutex);
    }

    // Starts the workers when none run in this process. Returns the workers running.
    int EnsureStarted() {
        if (forks != g_forks.load(std::memory_order_relaxed)) {
            Initialise();  // a fork child: start afresh
        }
        while (static_cast<int>(threads.size()) < workers) {
            // Only the calling thread of a frame publishes frames, so `frame` is read here unlocked.
            auto* start = new WorkerStart{this, static_cast<int>(threads.size()), frame};
            pthread_t thread;
            if (pthread_create(&thread, nullptr, Work, start) != 0) {
                delete start;
                break;
            }
            threads.push_back(thread);
        }
        return static_cast<int>(threads.size());
    }

    void Run(FrameJob& frameJob) {
        const int running = EnsureStarted();
        frameJob.bands = running + 1;
        if (running > 0) {
            pthread_mutex_lock(&mutex);
            job = &frameJob;
            pending = running;
            ++frame;
            pthread_cond_broadcast(&start);
            pthread_mutex_unlock(&mutex);
        }
        RunBand(frameJob, 0);
        if (running > 0) {
            pthread_mutex_lock(&mutex);
            while (pending > 0) {
                pthread_cond_wait(&finished, &mutex);
            }
            job = nullptr;
            pthread_mutex_unlock(&mutex);
        }
    }

    const int workers;
    pthread_mutex_t mutex;
    pthread_cond_t start;
    pthread_cond_t finished;
    std::vector<pthread_t> threads;
    const FrameJob* job = nullptr;
    unsigned long frame = 0;
    int pending = 0;
    bool stopping = false;
    unsigned forks = 0;
    // One frame at a time per instance: a second caller waits here.
    std::mutex frames;
};

struct Instance::Planner {
    explicit Planner(Instance& owner) : owner(owner) { Initialise(); }

    ~Planner() {
        if (forks != g_forks.load(std::memory_order_relaxed) || !started) {
            return;
        }
        pthread_mutex_lock(&mutex);
        stopping = true;
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&mutex);
        pthread_join(thread, nullptr);
    }

    void Initialise() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&changed, nullptr);
        started = false;
        stopping = false;
        building = false;
        waiting.clear();
        overtaken.clear();
        forks = g_forks.load(std::memory_order_relaxed);
    }

    struct Request {
        PlanSettings settings;
        PlanDone done;
    };

    static void* Work(void* argument) {
        static_cast<Planner*>(argument)->Loop();
        return nullptr;
    }

    // Builds the request's plan, makes it current when it could be built, and reports.
    void Carry(const Request& request) {
        std::string error;
        std::shared_ptr<const Plan> plan = Plan::Build(request.settings, &error);
        if (plan != nullptr) {
            owner.SetPlan(plan);
        }
        if (request.done) {
            request.done(plan, error);
        }
    }

    void Loop() {
        pthread_mutex_lock(&mutex);
        for (;;) {
            while (!stopping && waiting.empty() && overtaken.empty()) {
                pthread_cond_wait(&changed, &mutex);
            }
            std::vector<PlanDone> dropped;
            dropped.swap(overtaken);
            if (!dropped.empty()) {
                pthread_mutex_unlock(&mutex);
                for (PlanDone& done : dropped) {
                    if (done) {
                        done(nullptr, "");
                    }
                }
                pthread_mutex_lock(&mutex);
                continue;
            }
            if (stopping) {
                break;
            }
            Request request = std::move(waiting.front());
            waiting.clear();
            building = true;
            pthread_mutex_unlock(&mutex);
            Carry(request);
            pthread_mutex_lock(&mutex);
            building = false;
            pthread_cond_broadcast(&changed);
        }
        pthread_mutex_unlock(&mutex);
    }

    void Submit(Request request) {
        if (forks != g_forks.load(std::memory_order_relaxed)) {
            Initialise();  // a fork child: the parent's planner is not here
        }
        pthread_mutex_lock(&mutex);
        if (!started) {
            started = pthread_create(&thread, nullptr, Work, this) == 0;
        }
        if (!started) {
            pthread_mutex_unlock(&mutex);
            Carry(request);  // no thread to be had: the plan is built here
            return;
        }
        for (Request& old : waiting) {
            overtaken.push_back(std::move(old.done));
        }
        waiting.clear();
        waiting.push_back(std::move(request));
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&mutex);
    }

    void Wait() {
        if (forks != g_forks.load(std::memory_order_relaxed)) {
            return;
        }
        pthread_mutex_lock(&mutex);
        while (started && (building || !waiting.empty() || !overtaken.empty())) {
            pthread_cond_wait(&changed, &mutex);
        }
        pthread_mutex_unlock(&mutex);
    }

    Instance& owner;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    pthread_t thread;
    bool started = false;
    bool stopping = false;
    bool building = false;
    std::deque<Request> waiting;
    std::vector<PlanDone> overtaken;
    unsigned forks = 0;
};

Instance::Instance(int threads) : threads_(std::max(1, threads)) {
    RegisterForkHandler();
    pool_.reset(new Pool(threads_ - 1));
    planner_.reset(new Planner(*this));
}

Instance::~Instance() {
    // The planner first: a plan it is building may still be handed to this instance.
    planner_.reset();
    pool_.reset();
}

void Instance::SetOutside(Outside outside, Range range) {
    std::lock_guard<std::mutex> lock(planMutex_);
    outside_ = outside;
    range_ = range;
}

void Instance::SetPlan(std::shared_ptr<const Plan> plan) {
    std::lock_guard<std::mutex> lock(planMutex_);
    plan_ = std::move(plan);
}

std::shared_ptr<const Plan> Instance::CurrentPlan() const {
    std::lock_guard<std::mutex> lock(planMutex_);
    return plan_;
}

void Instance::RequestPlan(const PlanSettings& settings, PlanDone done) {
    planner_->Submit(Planner::Request{settings, std::move(done)});
}

void Instance::WaitForPlans() { planner_->Wait(); }

std::string Instance::FrameProblem(const Plan& plan, const StereoViews& in, const StereoViews& out) {
    for (int e = 0; e < 2; ++e) {
        std::string problem =
            ViewProblem(in.eye[e], plan.InputEye(), e == 0 ? "the input's left half" : "the input's right half");
        if (problem.empty()) {
            problem =
                ViewProblem(out.eye[e], plan.OutputEye(), e == 0 ? "the left eye's output" : "the right eye's output");
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

std::shared_ptr<const Plan> Instance::FramePlan(Outside* outside, Range* range,
                                               std::shared_ptr<const Plan>* used) const {
    std::shared_ptr<const Plan> plan;
    {
        std::lock_guard<std::mutex> lock(planMutex_);
        plan = plan_;
        *outside = outside_;
        *range = range_;
    }
    if (used != nullptr) {
        *used = plan;
    }
    return plan;
}

bool Instance::Run(const StereoViews& in, const StereoViews& out, std::shared_ptr<const Plan>* used) {
    Outside outside;
    Range range;
    const std::shared_ptr<const Plan> plan = FramePlan(&outside, &range, used);
    if (plan == nullptr || !FrameProblem(*plan, in, out).empty()) {
        return false;
    }
    FrameJob job;
    job.plan = plan.get();
    for (int e = 0; e < 2; ++e) {
        job.source[e] = SourceOf(in.eye[plan->SourceHalf(static_cast<Eye>(e))], plan->InputEye());
        job.destination[e] = out.eye[e];
    }
    job.black = outside == Outside::kBlack;
    job.blackLuma = BlackLuma(range);
    job.bands = 1;
    std::lock_guard<std::mutex> frameLock(pool_->frames);
    pool_->Run(job);
    return true;
}

namespace {

bool Interleaved16(Format16 format) { return format == Format16::kP010; }

// The kernels' view of a 16-bit eye image of `size`: P010's UV pairs (U first), or U and V planes.
template <typename T>
EyePlanes<T> PlanesOf16(const FrameView16& view, EyeSize size, ChromaGrid grid) {
    EyePlanes<T> planes;
    planes.luma = view.plane[0], planes.lumaStride = view.stride[0];
    if (Interleaved16(view.format)) {
        planes.u = view.plane[1], planes.v = view.plane[1] + 1;
        planes.uStride = planes.vStride = view.stride[1];
        planes.chromaStep = 2;
    } else {
        planes.u = view.plane[1], planes.v = view.plane[2];
        planes.uStride = view.stride[1], planes.vStride = view.stride[2];
        planes.chromaStep = 1;
    }
    planes.width = size.width, planes.height = size.height;
    planes.grid = grid;
    return planes;
}

std::string ViewProblem16(const FrameView16& view, EyeSize size, bool source422, const char* which) {
    const bool planar = !Interleaved16(view.format);
    for (int p = 0; p < (planar ? 3 : 2); ++p) {
        if (view.plane[p] == nullptr) {
            return std::string(which) + ": a plane is missing";
        }
        const long long rowBytes = 2LL * (p == 0 || !planar ? size.width : size.width / 2);
        const long long rows = p == 0 || source422 ? size.height : size.height / 2;
        const long long stride = view.stride[p];
        if ((rows > 1 && stride < rowBytes) || stride % 2 != 0 || stride * (rows + 1) > INT32_MAX) {
            return std::string(which) + ": a plane's stride of " + std::to_string(view.stride[p]) +
                   " bytes does not hold its rows of " + std::to_string(rowBytes) + " bytes";
        }
    }
    return "";
}

}  // namespace

std::string Instance::FrameProblem16(const Plan& plan, const StereoViews16& in, const StereoViews16& out) {
    const Sampling& sampling = plan.Settings().sampling;
    if (sampling.chroma != ChromaSampling::kSited) {
        return "16-bit frames need a plan with sited chroma";
    }
    for (int e = 0; e < 2; ++e) {
        const Format16 input = in.eye[e].format;
        if ((input == Format16::kYuv422p10) != sampling.source422) {
            return sampling.source422 ? "the plan is for 4:2:2 input (yuv422p10)" : "yuv422p10 input needs a 4:2:2 plan";
        }
        const Format16 output = out.eye[e].format;
        if (output == Format16::kYuv422p10) {
            return "16-bit output is 4:2:0: P010 or yuv420p10";
        }
        if (Interleaved16(input) != Interleaved16(output)) {
            return "P010 goes to P010, yuv420p10 and yuv422p10 to yuv420p10 (the codes' place in the word)";
        }
        std::string problem = ViewProblem16(in.eye[e], plan.InputEye(), sampling.source422, "input");
        if (problem.empty()) {
            problem = ViewProblem16(out.eye[e], plan.OutputEye(), false, "output");
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

bool Instance::Run16(const StereoViews16& in, const StereoViews16& out, std::shared_ptr<const Plan>* used) {
    Outside outside;
    Range range;
    const std::shared_ptr<const Plan> plan = FramePlan(&outside, &range, used);
    if (plan == nullptr || !FrameProblem16(*plan, in, out).empty()) {
        return false;
    }
    const Sampling& sampling = plan->Settings().sampling;
    FrameJob job;
    job.plan = plan.get();
    job.sixteenBit = true;
    for (int e = 0; e < 2; ++e) {
        const FrameView16& source = in.eye[plan->SourceHalf(static_cast<Eye>(e))];
        job.source16[e] = PlanesOf16<const std::uint16_t>(source, plan->InputEye(), sampling.SourceGrid());
        job.destination16[e] = PlanesOf16<std::uint16_t>(out.eye[e], plan->OutputEye(), Grid420(sampling.output));
    }
    job.codes = Interleaved16(out.eye[0].format) ? SampleCodes{1023, 6} : SampleCodes{1023, 0};
    job.black = outside == Outside::kBlack;
    job.blackLuma = BlackLuma(range);
    job.bands = 1;
    std::lock_guard<std::mutex> frameLock(pool_->frames);
    pool_->Run(job);
    return true;
}

}  // namespace nuvrel::engine
