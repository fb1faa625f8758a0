// Benchmarks of the frame path, the kernels and set-up, against OpenCV and a byte-streaming floor,
// and a closing table of ratios of medians.
//
// Every contender runs on the same tables (the library's own, from a real nuvrel_init_mapping)
// and the same number of threads. Speed on the machines this is run on drifts by tens of per cent
// over minutes, so by default every benchmark is repeated and the repetitions of all of them are
// interleaved in random order; the table compares medians of the same run. Flags of Google
// Benchmark given on the command line replace the defaults (e.g. --benchmark_filter=frame).
//
// Two calibrations: a realistic 180-degree lens (bench/data/lens-180.txt: for its 640x480
// calibration a focal length of 97, so the 90-degree ray lands near the image edge and the tables
// cover the whole source), and the example calibration (focal length 250: most output pixels clamp
// to the border, which flatters the caches).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration_reader.h"
#include "engine/engine.h"
#include "mapping/fisheye_tables.h"
#include "nuvrel.h"
#include "platform/cpu_features.h"
#include "remap/bands.h"
#include "remap/compact_table.h"
#include "remap/remap_kernel.h"

// Every allocation of the process goes through these, so that the memory report can count the
// allocations made during frames. They add one relaxed atomic load when not counting.
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

static void CountAllocation() {
    if (g_countAllocations.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
void* malloc(std::size_t size) {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    CountAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    CountAllocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : 12 /* ENOMEM */;
}
}

namespace {

constexpr int kThreads = 4;

struct Geometry {
    int width;   // one eye
    int height;
    const char* name;
};
const Geometry kGeometries[] = {{1280, 960, "1280x960"}, {1920, 1920, "1920x1920"}};

struct Calibration {
    const char* name;
    const char* path;
};
const Calibration kCalibrations[] = {{"lens180", NUVREL_BENCH_DATA_DIR "/lens-180.txt"},
                                     {"example", NUVREL_TEST_DATA_DIR "/example.txt"}};

// A page-aligned byte buffer, as a device's camera and display buffers are; a std::vector's
// storage is only 16-byte aligned, which keeps whole-vector (and streaming) stores from lining up.
class PageAlignedBytes {
public:
    void resize(std::size_t size) {
        const std::size_t rounded = (size + 4095) / 4096 * 4096;
        bytes_.reset(static_cast<unsigned char*>(std::aligned_alloc(4096, rounded)));
        std::memset(bytes_.get(), 0, rounded);
    }
    unsigned char* data() const { return bytes_.get(); }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> bytes_;
};

struct Scene;
// The scene whose compact tables are the library's now (the library holds one set at a time).
Scene* g_installed = nullptr;

// One set-up library state (tables, their compact copy and staging images from
// nuvrel_init_mapping), kept aside so that benchmarks of several geometries can take turns without
// building or deriving tables again.
struct Scene {
    Geometry geometry;
    int* tables[4];  // lmap_yx, lmap_yy, rmap_yx, rmap_yy
    unsigned char* staging[2];
    nuvrel::CompactTables compact;  // empty while installed: the library holds them then
    std::vector<unsigned char> frame;
    PageAlignedBytes left, right;

    int frameWidth() const { return 2 * geometry.width; }
    std::size_t eyeBytes() const { return static_cast<std::size_t>(geometry.width) * geometry.height * 3 / 2; }

    void Install() {
        width = geometry.width;
        height = geometry.height;
        lmap_yx = tables[0], lmap_yy = tables[1], rmap_yx = tables[2], rmap_yy = tables[3];
        img_l = staging[0], img_r = staging[1];
        if (g_installed != this) {
            Uninstall();
            std::swap(compact, nuvrel::LibraryCompactTables());
            g_installed = this;
        }
    }
    // Gives the installed scene its compact tables back, so that the library's may be replaced.
    static void Uninstall() {
        if (g_installed != nullptr) {
            std::swap(g_installed->compact, nuvrel::LibraryCompactTables());
            g_installed = nullptr;
        }
    }
    void Frame() {
        nuvrel_main(frame.data(), frameWidth(), geometry.height, frameWidth(), geometry.height, left.data(),
                    right.data());
    }
};

// The library's own set-up for the scene's geometry; its tables and staging images are taken over
// by the scene (the library's pointers are cleared first, so that set-up releases nothing of
// another scene's).
void SetUpScene(Scene& scene, const Calibration& calibration) {
    Scene::Uninstall();
    lmap_yx = lmap_yy = rmap_yx = rmap_yy = nullptr;
    img_l = img_r = nullptr;
    if (nuvrel_init_mapping(calibration.path, scene.frameWidth(), scene.geometry.height) != 0) {
        std::fprintf(stderr, "set-up failed for %s\n", calibration.path);
        std::abort();
    }
    scene.tables[0] = lmap_yx, scene.tables[1] = lmap_yy, scene.tables[2] = rmap_yx, scene.tables[3] = rmap_yy;
    scene.staging[0] = img_l, scene.staging[1] = img_r;
    std::swap(scene.compact, nuvrel::LibraryCompactTables());
}

// A frame with texture everywhere, so that no contender gets flat memory, and its outputs.
void FillFrame(Scene& scene) {
    scene.frame.resize(static_cast<std::size_t>(scene.frameWidth()) * scene.geometry.height * 3 / 2);
    std::mt19937 rng(7);
    for (auto& byte : scene.frame) byte = static_cast<unsigned char>(rng());
    scene.left.resize(scene.eyeBytes());
    scene.right.resize(scene.eyeBytes());
}

// One frame through the library, so that the staging images hold the frame's texture before any
// benchmark reads them: fresh from calloc they are untouched zero pages, all backed by one
// physical page, and a kernel reading them would hit the cache on every sample.
void WarmStaging(Scene& scene) {
    scene.Install();
    scene.Frame();
}

Scene& SceneFor(const Geometry& geometry, const Calibration& calibration) {
    static std::map<std::string, std::unique_ptr<Scene>> scenes;
    const std::string key = std::string(geometry.name) + calibration.name;
    auto found = scenes.find(key);
    if (found != scenes.end()) {
        return *found->second;
    }
    auto scene = std::make_unique<Scene>();
    scene->geometry = geometry;
    SetUpScene(*scene, calibration);
    FillFrame(*scene);
    WarmStaging(*scene);
    return *scenes.emplace(key, std::move(scene)).first->second;
}

void SetFrameCounters(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- Frames: the library -------------------------------------------------------------------------

void FrameLibrary(benchmark::State& state, Geometry geometry, Calibration calibration, nuvrel::RemapKernel kernel) {
    Scene& scene = SceneFor(geometry, calibration);
    scene.Install();
    nuvrel::SetActiveRemapKernel(kernel);
    for (auto _ : state) {
        scene.Frame();
        benchmark::ClobberMemory();
    }
    nuvrel::SetActiveRemapKernel(nullptr);
    SetFrameCounters(state);
}

// --- Frames: the engine ----------------------------------------------------------------------------

// The engine's settings for one calibration at an eye size (input and output alike unless given).
nuvrel::engine::PlanSettings EngineSettings(const Calibration& calibration, nuvrel::engine::EyeSize input,
                                            nuvrel::engine::EyeSize output = nuvrel::engine::EyeSize()) {
    nuvrel::CalibrationValues values{};
    if (!nuvrel::ReadCalibration(calibration.path, values).accepted) {
        std::fprintf(stderr, "cannot read %s\n", calibration.path);
        std::abort();
    }
    nuvrel::engine::PlanSettings settings;
    settings.inputEye = input;
    settings.outputEye = output;
    settings.cameras = nuvrel::engine::CamerasFromValues(values, input);
    settings.buildThreads = kThreads;
    return settings;
}

std::shared_ptr<const nuvrel::engine::Plan> BuildPlan(const nuvrel::engine::PlanSettings& settings) {
    std::string error;
    std::shared_ptr<const nuvrel::engine::Plan> plan = nuvrel::engine::Plan::Build(settings, &error);
    if (plan == nullptr) {
        std::fprintf(stderr, "no plan: %s\n", error.c_str());
        std::abort();
    }
    return plan;
}

// NV21 views of a side-by-side frame and of two gapless eye buffers.
nuvrel::FrameView NV21View(unsigned char* bytes, int width, int height, int stride) {
    nuvrel::FrameView view;
    view.plane[0] = bytes;
    view.plane[1] = bytes + static_cast<std::size_t>(stride) * height;
    view.stride[0] = view.stride[1] = stride;
    return view;
}

// The same frame as the library's, read in place by an instance of four threads (its workers
// parked between frames) into the same page-aligned eye buffers.
void FrameEngine(benchmark::State& state, Geometry geometry, Calibration calibration) {
    Scene& scene = SceneFor(geometry, calibration);
    const nuvrel::engine::EyeSize eye{geometry.width, geometry.height};
    nuvrel::engine::Instance instance(kThreads);
    instance.SetPlan(BuildPlan(EngineSettings(calibration, eye)));
    const nuvrel::engine::StereoViews in =
        nuvrel::engine::SideBySide(NV21View(scene.frame.data(), scene.frameWidth(), geometry.height, scene.frameWidth()), eye);
    const nuvrel::engine::StereoViews out{{NV21View(scene.left.data(), geometry.width, geometry.height, geometry.width),
                                           NV21View(scene.right.data(), geometry.width, geometry.height, geometry.width)}};
    for (auto _ : state) {
        instance.Run(in, out);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
}

// Frame sizes of the plan benchmarks: a 2560x960 frame, 5.7K and 8K.
const Geometry kPlanGeometries[] = {{1280, 960, "2560x960"}, {2880, 2880, "5760x2880"}, {3840, 3840, "7680x3840"}};

// A plan of both eyes built on four threads.
void PlanBuild(benchmark::State& state, Geometry geometry, Calibration calibration) {
    const nuvrel::engine::PlanSettings settings = EngineSettings(calibration, {geometry.width, geometry.height});
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildPlan(settings).get());
    }
}

// A live change: frames run on the calling thread while the instance's planner builds a plan of
// another turn; one iteration lasts from the request to the first frame through the new plan. The
// frames run meanwhile are counted (none is lost: each is one plan's, whole).
void LiveChange(benchmark::State& state, Geometry geometry, Calibration calibration) {
    const nuvrel::engine::EyeSize eye{geometry.width, geometry.height};
    const nuvrel::engine::PlanSettings settings = EngineSettings(calibration, eye);
    const std::size_t frameBytes = static_cast<std::size_t>(2 * eye.width) * eye.height * 3 / 2;
    PageAlignedBytes frame, left, right;
    frame.resize(frameBytes);
    left.resize(frameBytes / 2);
    right.resize(frameBytes / 2);
    nuvrel::engine::Instance instance(kThreads);
    instance.SetPlan(BuildPlan(settings));
    const nuvrel::engine::StereoViews in =
        nuvrel::engine::SideBySide(NV21View(frame.data(), 2 * eye.width, eye.height, 2 * eye.width), eye);
    const nuvrel::engine::StereoViews out{{NV21View(left.data(), eye.width, eye.height, eye.width),
                                           NV21View(right.data(), eye.width, eye.height, eye.width)}};
    long frames = 0;
    double yaw = 0.0;
    for (auto _ : state) {
        nuvrel::engine::PlanSettings turned = settings;
        yaw = yaw == 0.0 ? 5.0 : 0.0;
        turned.rotation.yaw = yaw;
        instance.RequestPlan(turned);
        std::shared_ptr<const nuvrel::engine::Plan> used;
        do {
            instance.Run(in, out, &used);
            ++frames;
        } while (used->Settings().rotation.yaw != yaw);
    }
    state.counters["frames_during_change"] =
        benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}

// --- Frames: OpenCV's cv::remap on the same tables -------------------------------------------------

// Luma through bilinear cv::remap, the V/U plane as a 2-channel half-size image with nearest
// sampling at each 2x2 block's top-left entry, both straight from the frame (no split needed).
struct OpenCvMaps {
    cv::Mat lumaX[2], lumaY[2];    // float maps, or CV_16SC2 + CV_16UC1 after convertMaps
    cv::Mat chromaX[2], chromaY[2];  // float maps, or CV_16SC2 (chromaY empty)
};

struct FloatMaps {
    cv::Mat lumaX, lumaY, chromaX, chromaY;
};

// One eye's tables as OpenCV's float maps: luma coordinates in pixels, and for each 2x2 block the
// V/U pair the library takes (the clamped integer position of its top-left pixel, halved).
FloatMaps FloatMapsOf(const int* x, const int* y, int w, int h) {
    FloatMaps maps{cv::Mat(h, w, CV_32FC1), cv::Mat(h, w, CV_32FC1), cv::Mat(h / 2, w / 2, CV_32FC1),
                   cv::Mat(h / 2, w / 2, CV_32FC1)};
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int e = r * w + c;
            maps.lumaX.at<float>(r, c) = static_cast<float>(x[e] / 1024.0);
            maps.lumaY.at<float>(r, c) = static_cast<float>(y[e] / 1024.0);
            if (r % 2 == 0 && c % 2 == 0) {
                maps.chromaX.at<float>(r / 2, c / 2) = static_cast<float>(std::min(std::max(x[e] >> 10, 0), w - 2) >> 1);
                maps.chromaY.at<float>(r / 2, c / 2) = static_cast<float>(std::min(std::max(y[e] >> 10, 0), h - 2) >> 1);
            }
        }
    }
    return maps;
}

OpenCvMaps MapsFor(const Scene& scene, bool fixedPoint) {
    OpenCvMaps maps;
    for (int eye = 0; eye < 2; ++eye) {
        const FloatMaps f =
            FloatMapsOf(scene.tables[2 * eye], scene.tables[2 * eye + 1], scene.geometry.width, scene.geometry.height);
        if (fixedPoint) {
            cv::convertMaps(f.lumaX, f.lumaY, maps.lumaX[eye], maps.lumaY[eye], CV_16SC2, false);
            cv::convertMaps(f.chromaX, f.chromaY, maps.chromaX[eye], maps.chromaY[eye], CV_16SC2, true);
        } else {
            maps.lumaX[eye] = f.lumaX, maps.lumaY[eye] = f.lumaY, maps.chromaX[eye] = f.chromaX;
            maps.chromaY[eye] = f.chromaY;
        }
    }
    return maps;
}

// One eye of the frame through cv::remap: luma, then the V/U plane.
void RemapEyeOpenCv(Scene& scene, const OpenCvMaps& maps, int eye) {
    const int w = scene.geometry.width, h = scene.geometry.height, stride = scene.frameWidth();
    unsigned char* destination = eye == 0 ? scene.left.data() : scene.right.data();
    const cv::Mat srcY(h, w, CV_8UC1, scene.frame.data() + eye * w, stride);
    const cv::Mat srcVU(h / 2, w / 2, CV_8UC2, scene.frame.data() + static_cast<std::size_t>(h) * stride + eye * w,
                        stride);
    cv::Mat dstY(h, w, CV_8UC1, destination);
    cv::Mat dstVU(h / 2, w / 2, CV_8UC2, destination + static_cast<std::size_t>(w) * h);
    cv::remap(srcY, dstY, maps.lumaX[eye], maps.lumaY[eye], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(srcVU, dstVU, maps.chromaX[eye], maps.chromaY[eye], cv::INTER_NEAREST, cv::BORDER_REPLICATE);
}

void FrameOpenCv(benchmark::State& state, Geometry geometry, Calibration calibration, bool fixedPoint) {
    Scene& scene = SceneFor(geometry, calibration);
    const OpenCvMaps maps = MapsFor(scene, fixedPoint);
    cv::setNumThreads(kThreads);
    for (auto _ : state) {
        RemapEyeOpenCv(scene, maps, 0);
        RemapEyeOpenCv(scene, maps, 1);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
}

// --- Frames: the byte-streaming floor --------------------------------------------------------------

// What any implementation of the frame must move, done as plainly as memory allows, on four
// threads started per frame like the library's: each copies its quarter of the frame into the
// staging images, then reads its band of the four tables and of the staging images and writes its
// band of both outputs.
struct FloorJob {
    const Scene* scene;
    int band;
    unsigned sink;
};

// The split of one band: its luma rows and the chroma rows that serve them, both halves.
void SplitBand(const Scene& scene, const nuvrel::Band& band) {
    const int w = scene.geometry.width, h = scene.geometry.height, stride = scene.frameWidth();
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (int r = band.firstRow; r < band.firstRow + band.rows; ++r) {
        const unsigned char* row = scene.frame.data() + static_cast<std::size_t>(r) * stride;
        std::memcpy(scene.staging[0] + static_cast<std::size_t>(r) * w, row, w);
        std::memcpy(scene.staging[1] + static_cast<std::size_t>(r) * w, row + w, w);
        if (r % 2 == 0) {
            const unsigned char* chroma = scene.frame.data() + static_cast<std::size_t>(h + r / 2) * stride;
            std::memcpy(scene.staging[0] + luma + static_cast<std::size_t>(r / 2) * w, chroma, w);
            std::memcpy(scene.staging[1] + luma + static_cast<std::size_t>(r / 2) * w, chroma + w, w);
        }
    }
}

// One eye's band: read both tables and the staging image once, write both output planes once.
unsigned StreamEyeBand(const Scene& scene, const nuvrel::Band& band, int eye, unsigned sum) {
    const int w = scene.geometry.width;
    const std::size_t luma = static_cast<std::size_t>(w) * scene.geometry.height;
    const std::size_t first = static_cast<std::size_t>(band.firstRow) * w;
    const std::size_t count = static_cast<std::size_t>(band.rows) * w;
    const int* x = scene.tables[2 * eye] + first;
    const int* y = scene.tables[2 * eye + 1] + first;
    const unsigned char* source = scene.staging[eye] + first;
    for (std::size_t e = 0; e < count; ++e) sum += static_cast<unsigned>(x[e] ^ y[e]) + source[e];
    const unsigned char* sourceChroma = scene.staging[eye] + luma + first / 2;
    for (std::size_t e = 0; e < count / 2; ++e) sum += sourceChroma[e];
    unsigned char* output = eye == 0 ? scene.left.data() : scene.right.data();
    std::memset(output + first, static_cast<int>(sum & 0xFF), count);
    std::memset(output + luma + first / 2, static_cast<int>(sum & 0x7F), count / 2);
    return sum;
}

void* StreamBand(void* argument) {
    auto* job = static_cast<FloorJob*>(argument);
    const nuvrel::Band band = nuvrel::BandOf(job->scene->geometry.height, job->band);
    SplitBand(*job->scene, band);
    unsigned sum = StreamEyeBand(*job->scene, band, 0, 0);
    sum = StreamEyeBand(*job->scene, band, 1, sum);
    job->sink = sum;
    return nullptr;
}

void FrameFloor(benchmark::State& state, Geometry geometry, Calibration calibration) {
    Scene& scene = SceneFor(geometry, calibration);
    FloorJob jobs[kThreads];
    pthread_t threads[kThreads];
    for (auto _ : state) {
        for (int k = 0; k < kThreads; ++k) {
            jobs[k] = FloorJob{&scene, k, 0};
            pthread_create(&threads[k], nullptr, StreamBand, &jobs[k]);
        }
        for (int k = 0; k < kThreads; ++k) pthread_join(threads[k], nullptr);
        benchmark::DoNotOptimize(jobs[0].sink);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
}

// --- Kernels on one thread -------------------------------------------------------------------------

void KernelOneThread(benchmark::State& state, Geometry geometry, Calibration calibration, nuvrel::RemapKernel kernel) {
    Scene& scene = SceneFor(geometry, calibration);
    const int w = geometry.width, h = geometry.height;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (auto _ : state) {
        kernel(scene.staging[0], scene.staging[0] + luma, scene.left.data(), scene.left.data() + luma,
               scene.tables[0], scene.tables[1], w, h, w, h);
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(luma) / 1e6,
                           benchmark::Counter::kIsRate);
}

// The compact kernel on one thread: the left eye's compact table, band after band.
void CompactKernelOneThread(benchmark::State& state, Geometry geometry, Calibration calibration) {
    Scene& scene = SceneFor(geometry, calibration);
    scene.Install();
    const nuvrel::CompactEye& eye = nuvrel::LibraryCompactTables().eyes[0];
    const int w = geometry.width, h = geometry.height;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (auto _ : state) {
        for (int b = 0; b < nuvrel::kBandCount; ++b) {
            const nuvrel::Band band = nuvrel::BandOf(h, b);
            nuvrel::RemapCompact_hwy(scene.staging[0], scene.staging[0] + luma,
                                     scene.left.data() + static_cast<std::size_t>(band.firstRow) * w,
                                     scene.left.data() + luma + static_cast<std::size_t>(band.firstRow / 2) * w,
                                     eye.Band(b), w, band.rows);
        }
        benchmark::ClobberMemory();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(luma) / 1e6,
                           benchmark::Counter::kIsRate);
}

// --- Set-up and table builders ---------------------------------------------------------------------

using Builder = void (*)(const nuvrel::FisheyeLens&, int, int, int*, int*);

void BuildReference(const nuvrel::FisheyeLens& lens, int w, int h, int* x, int* y) {
    nuvrel::BuildFisheyeTables_c(lens, w, h, 0, 0, x, y);
}

void BuildVector(const nuvrel::FisheyeLens& lens, int w, int h, int* x, int* y) {
    nuvrel::BuildFisheyeTables_hwy(lens, w, h, 0, 0, x, y);
}

// The same directions through cv::fisheye::distortPoints: grid directions (trigonometry per row and
// per column), rotated, as normalised pinhole points; OpenCV applies the equidistant model
// (theta = atan(r)), the radial polynomial and the camera matrix; then clamp and scale. OpenCV's
// model has no tangential terms and cannot express directions behind the camera, so this is a
// peer for speed, not for values.

// The grid's rotated directions as normalised pinhole points.
cv::Mat RotatedGridPoints(const nuvrel::FisheyeLens& lens, int w, int h) {
    const nuvrel::GridTrigonometry grid(w, h);
    cv::Mat points(1, w * h, CV_64FC2);
    auto* p = points.ptr<cv::Vec2d>();
    const Eigen::Matrix3d& R = lens.rotation;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const double cosPhi = grid.cosLatitude[i];
            const Eigen::Vector3d v(cosPhi * grid.cosLongitude[j], grid.sinLatitude[i], cosPhi * grid.sinLongitude[j]);
            const Eigen::Vector3d d = R * v;
            const double z = std::fabs(d(2)) < 1e-7 ? 1e-7 : d(2);
            p[i * w + j] = cv::Vec2d(d(0) / z, d(1) / z);
        }
    }
    return points;
}

void BuildDistortPoints(const nuvrel::FisheyeLens& lens, int w, int h, int* x, int* y) {
    const cv::Mat points = RotatedGridPoints(lens, w, h);
    const cv::Matx33d K(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
    const cv::Vec4d D(lens.k1, lens.k2, lens.k3, 0.0);
    cv::Mat distorted;
    cv::fisheye::distortPoints(points, distorted, K, D);
    const auto* q = distorted.ptr<cv::Vec2d>();
    for (int e = 0; e < w * h; ++e) {
        x[e] = nuvrel::TableEntry(nuvrel::ClampToSampleRange(q[e][0], w));
        y[e] = nuvrel::TableEntry(nuvrel::ClampToSampleRange(q[e][1], h));
    }
}

struct Lenses {
    nuvrel::FisheyeLens eye[2];
};

Lenses LensesFor(const Geometry& geometry, const Calibration& calibration) {
    CameraModel model[2];
    CameraDistort distort[2];
    if (nuvrel_read_param(calibration.path, model[0], distort[0], model[1], distort[1], geometry.width,
                          geometry.height) != 0) {
        std::fprintf(stderr, "cannot read %s\n", calibration.path);
        std::abort();
    }
    return Lenses{{nuvrel::FisheyeLensOf(model[0], distort[0]), nuvrel::FisheyeLensOf(model[1], distort[1])}};
}

// One eye's tables, one thread.
void BuilderOneEye(benchmark::State& state, Geometry geometry, Calibration calibration, Builder builder) {
    const Lenses lenses = LensesFor(geometry, calibration);
    std::vector<int> x(static_cast<std::size_t>(geometry.width) * geometry.height), y(x.size());
    for (auto _ : state) {
        builder(lenses.eye[0], geometry.width, geometry.height, x.data(), y.data());
        benchmark::ClobberMemory();
    }
}

// Set-up as nuvrel_init_mapping does it, with the builder of choice: records from the file,
// zero-filled staging images, both eyes' tables allocated and built on two threads.
void SetUpTwoEyes(benchmark::State& state, Geometry geometry, Calibration calibration, Builder builder) {
    const std::size_t count = static_cast<std::size_t>(geometry.width) * geometry.height;
    for (auto _ : state) {
        const Lenses lenses = LensesFor(geometry, calibration);
        unsigned char* staging[2] = {static_cast<unsigned char*>(std::calloc(count * 3 / 2, 1)),
                                     static_cast<unsigned char*>(std::calloc(count * 3 / 2, 1))};
        int* tables[4];
        std::thread threads[2];
        for (int eye = 0; eye < 2; ++eye) {
            threads[eye] = std::thread([&, eye] {
                tables[2 * eye] = new int[count];
                tables[2 * eye + 1] = new int[count];
                builder(lenses.eye[eye], geometry.width, geometry.height, tables[2 * eye], tables[2 * eye + 1]);
            });
        }
        threads[0].join();
        threads[1].join();
        benchmark::ClobberMemory();
        for (int* table : tables) delete[] table;
        std::free(staging[0]);
        std::free(staging[1]);
    }
}

// The library's own set-up entry and tear-down, whatever builder it is wired to.
void SetUpLibrary(benchmark::State& state, Geometry geometry, Calibration calibration) {
    Scene::Uninstall();
    for (auto _ : state) {
        lmap_yx = lmap_yy = rmap_yx = rmap_yy = nullptr;
        img_l = img_r = nullptr;
        nuvrel_init_mapping(calibration.path, 2 * geometry.width, geometry.height);
        benchmark::ClobberMemory();
        nuvrel_deinit();
    }
}

// --- Registration and the table of ratios ----------------------------------------------------------

std::string Name(const char* what, const Geometry& geometry, const Calibration& calibration) {
    return std::string(what) + "/" + geometry.name + "/" + calibration.name;
}

// Every benchmark is timed by the wall clock (the frame's threads do the work) and shown in ms.
template <typename Function, typename... Args>
void Register(const std::string& name, Function function, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), function, args...)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The vector kernel under another address: the frame path then remaps through the exported tables
// instead of the compact ones (it takes the compact path for remap_NV21_hwy only).
void VectorOnExportedTables(const unsigned char* srcY, const unsigned char* srcVU, unsigned char* dstY,
                            unsigned char* dstVU, const int* xTable, const int* yTable, int rowLength, int rows,
                            int srcWidth, int srcHeight) {
    nuvrel::remap_NV21_hwy(srcY, srcVU, dstY, dstVU, xTable, yTable, rowLength, rows, srcWidth, srcHeight);
}

void RegisterFrames(const Geometry& g, const Calibration& c) {
    Register(Name("frame:nuvrel_vector", g, c), FrameLibrary, g, c, nuvrel::remap_NV21_hwy);
    Register(Name("frame:nuvrel_exported_tables", g, c), FrameLibrary, g, c, VectorOnExportedTables);
    Register(Name("frame:nuvrel_reference", g, c), FrameLibrary, g, c, nuvrel::remap_NV21_c);
    Register(Name("frame:opencv_float_maps", g, c), FrameOpenCv, g, c, false);
    Register(Name("frame:opencv_fixed_maps", g, c), FrameOpenCv, g, c, true);
    Register(Name("frame:streaming_floor", g, c), FrameFloor, g, c);
    Register(Name("frame:engine", g, c), FrameEngine, g, c);
}

void RegisterPlans(const Geometry& g, const Calibration& c) {
    Register(Name("plan:build", g, c), PlanBuild, g, c);
    Register(Name("plan:live_change", g, c), LiveChange, g, c);
}

void RegisterKernels(const Geometry& g, const Calibration& c) {
    Register(Name("kernel_1thread:vector", g, c), KernelOneThread, g, c, nuvrel::remap_NV21_hwy);
    Register(Name("kernel_1thread:compact", g, c), CompactKernelOneThread, g, c);
    Register(Name("kernel_1thread:reference", g, c), KernelOneThread, g, c, nuvrel::remap_NV21_c);
}

void RegisterSetUp(const Geometry& g, const Calibration& c) {
    Register(Name("setup:nuvrel_init_mapping", g, c), SetUpLibrary, g, c);
    Register(Name("setup:reference_builder", g, c), SetUpTwoEyes, g, c, BuildReference);
    Register(Name("setup:vector_builder", g, c), SetUpTwoEyes, g, c, BuildVector);
    Register(Name("setup:distortPoints", g, c), SetUpTwoEyes, g, c, BuildDistortPoints);
    Register(Name("builder_1eye:reference", g, c), BuilderOneEye, g, c, BuildReference);
    Register(Name("builder_1eye:vector", g, c), BuilderOneEye, g, c, BuildVector);
    Register(Name("builder_1eye:distortPoints", g, c), BuilderOneEye, g, c, BuildDistortPoints);
}

void StartFourThreads();

// What a frame spends on its threads alone: four bare starts and joins (what workers kept between
// frames would save at most).
void FourThreadStarts(benchmark::State& state) {
    for (auto _ : state) {
        StartFourThreads();
    }
}

void RegisterAll() {
    Register("threads:four_starts_and_joins", FourThreadStarts);
    for (const Geometry& g : kGeometries) {
        for (const Calibration& c : kCalibrations) {
            RegisterFrames(g, c);
            RegisterKernels(g, c);
        }
    }
    // Set-up and builders: the realistic lens (the example one costs the same per pixel).
    for (const Geometry& g : kGeometries) {
        RegisterSetUp(g, kCalibrations[0]);
    }
    for (const Geometry& g : kPlanGeometries) {
        RegisterPlans(g, kCalibrations[0]);
    }
}

// Console output as usual, plus every repetition's seconds per iteration, kept for the medians.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // Names carry "/real_time" for benchmarks timed by the wall clock; the table uses the bare ones.
                std::string name = run.run_name.str();
                const std::string suffix = "/real_time";
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    name.resize(name.size() - suffix.size());
                }
                seconds_[name].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Median seconds per iteration, or 0 when the benchmark did not run.
    double Median(const std::string& name) const {
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return 0.0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }
    std::size_t Repetitions(const std::string& name) const {
        auto found = seconds_.find(name);
        return found == seconds_.end() ? 0 : found->second.size();
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

// The first median over the second (for frames: the second contender's fps over the first's), as
// text; "-" when either is missing.
std::string Ratio(double slowerSeconds, double fasterSeconds) {
    if (slowerSeconds <= 0.0 || fasterSeconds <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", slowerSeconds / fasterSeconds);
    return text;
}

std::string Fps(double seconds) {
    if (seconds <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", 1.0 / seconds);
    return text;
}

// The faster of OpenCV's two map formats (either alone when the other did not run).
double BestOpenCv(const RecordingReporter& r, const Geometry& g, const Calibration& c) {
    const double cvFloat = r.Median(Name("frame:opencv_float_maps", g, c));
    const double cvFixed = r.Median(Name("frame:opencv_fixed_maps", g, c));
    if (cvFloat > 0.0 && cvFixed > 0.0) return std::min(cvFloat, cvFixed);
    return std::max(cvFloat, cvFixed);
}

void PrintFrameTable(const RecordingReporter& r) {
    std::printf("\nMedians over interleaved repetitions (%d threads per frame). lib: the frame path (compact\n"
                "tables); exp: the same with the vector kernel on the exported tables; kernels: one eye, one thread.\n\n",
                kThreads);
    const char* row = "%-10s %-8s %8s %8s %8s %8s %8s %8s | %9s %9s %8s %8s %9s %9s\n";
    std::printf(row, "eye", "lens", "fps:lib", "fps:exp", "fps:ref", "fps:cvflt", "fps:cvfix", "fps:floor", "lib/cvbest",
                "lib/floor", "lib/exp", "lib/ref", "compact/v", "kernel v/ref");
    std::printf(row, "", "", "", "", "", "", "", "", "(>=2.5)", "(>=0.6)", "", "", "", "");
    for (const Geometry& g : kGeometries) {
        for (const Calibration& c : kCalibrations) {
            const double lib = r.Median(Name("frame:nuvrel_vector", g, c));
            const double exported = r.Median(Name("frame:nuvrel_exported_tables", g, c));
            const double ref = r.Median(Name("frame:nuvrel_reference", g, c));
            const double floor = r.Median(Name("frame:streaming_floor", g, c));
            const double kVector = r.Median(Name("kernel_1thread:vector", g, c));
            const double kCompact = r.Median(Name("kernel_1thread:compact", g, c));
            const double kReference = r.Median(Name("kernel_1thread:reference", g, c));
            std::printf(row, g.name, c.name, Fps(lib).c_str(), Fps(exported).c_str(), Fps(ref).c_str(),
                        Fps(r.Median(Name("frame:opencv_float_maps", g, c))).c_str(),
                        Fps(r.Median(Name("frame:opencv_fixed_maps", g, c))).c_str(), Fps(floor).c_str(),
                        Ratio(BestOpenCv(r, g, c), lib).c_str(), Ratio(floor, lib).c_str(),
                        Ratio(exported, lib).c_str(), Ratio(ref, lib).c_str(), Ratio(kVector, kCompact).c_str(),
                        Ratio(kReference, kVector).c_str());
        }
    }
}

void PrintSetUpTable(const RecordingReporter& r) {
    std::printf("\n%-10s %10s %10s %10s %10s | %12s %12s\n", "set-up", "ms:lib", "ms:vector", "ms:ref", "ms:cvdist",
                "ref/vector", "cvdist/vector");
    std::printf("%-10s %10s %10s %10s %10s | %12s %12s\n", "(2 eyes)", "", "", "", "", "(>=3.0)", "(>=1.5)");
    const Calibration& c = kCalibrations[0];
    for (const Geometry& g : kGeometries) {
        const double lib = r.Median(Name("setup:nuvrel_init_mapping", g, c));
        const double vector = r.Median(Name("setup:vector_builder", g, c));
        const double reference = r.Median(Name("setup:reference_builder", g, c));
        const double distort = r.Median(Name("setup:distortPoints", g, c));
        std::printf("%-10s %10.1f %10.1f %10.1f %10.1f | %12s %12s\n", g.name, lib * 1e3, vector * 1e3,
                    reference * 1e3, distort * 1e3, Ratio(reference, vector).c_str(), Ratio(distort, vector).c_str());
    }
}

void PrintBuilderTable(const RecordingReporter& r) {
    std::printf("\n%-10s %10s %10s %10s | %12s %12s\n", "builder", "ms:vector", "ms:ref", "ms:cvdist", "ref/vector",
                "cvdist/vector");
    std::printf("%-10s\n", "(1 eye)");
    const Calibration& c = kCalibrations[0];
    for (const Geometry& g : kGeometries) {
        const double vector = r.Median(Name("builder_1eye:vector", g, c));
        const double reference = r.Median(Name("builder_1eye:reference", g, c));
        const double distort = r.Median(Name("builder_1eye:distortPoints", g, c));
        std::printf("%-10s %10.1f %10.1f %10.1f | %12s %12s\n", g.name, vector * 1e3, reference * 1e3, distort * 1e3,
                    Ratio(reference, vector).c_str(), Ratio(distort, vector).c_str());
    }
}

void PrintEngineTable(const RecordingReporter& r) {
    std::printf("\nThe engine (%d threads, workers kept between frames): frames against the library's and the best\n"
                "OpenCV remap of the same tables; plans of both eyes on %d threads, and a live change (request to\n"
                "the first frame through the new plan, frames running meanwhile).\n\n",
                kThreads, kThreads);
    const char* row = "%-10s %-8s %10s %10s %10s | %12s %12s %10s\n";
    std::printf(row, "eye", "lens", "fps:engine", "fps:lib", "fps:cvbest", "engine/cv", "engine/lib", "engine/flr");
    std::printf(row, "", "", "", "", "", "(>=3.0)", "", "(>=0.7)");
    for (const Geometry& g : kGeometries) {
        for (const Calibration& c : kCalibrations) {
            const double engine = r.Median(Name("frame:engine", g, c));
            const double lib = r.Median(Name("frame:nuvrel_vector", g, c));
            const double floor = r.Median(Name("frame:streaming_floor", g, c));
            std::printf(row, g.name, c.name, Fps(engine).c_str(), Fps(lib).c_str(), Fps(BestOpenCv(r, g, c)).c_str(),
                        Ratio(BestOpenCv(r, g, c), engine).c_str(), Ratio(lib, engine).c_str(),
                        Ratio(floor, engine).c_str());
        }
    }
    std::printf("\n%-10s %12s %14s\n", "frame", "ms:plan", "ms:live change");
    for (const Geometry& g : kPlanGeometries) {
        std::printf("%-10s %12.1f %14.1f\n", g.name, r.Median(Name("plan:build", g, kCalibrations[0])) * 1e3,
                    r.Median(Name("plan:live_change", g, kCalibrations[0])) * 1e3);
    }
}

void PrintRatios(const RecordingReporter& r) {
    PrintFrameTable(r);
    PrintEngineTable(r);
    PrintSetUpTable(r);
    PrintBuilderTable(r);
}

// --- Memory: resident set and allocations per frame ------------------------------------------------

std::size_t ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// Allocations made while `work` runs `times` times, per run.
template <typename Work>
double AllocationsPer(int times, Work work) {
    g_allocations.store(0);
    g_countAllocations.store(true);
    for (int n = 0; n < times; ++n) work();
    g_countAllocations.store(false);
    return static_cast<double>(g_allocations.load()) / times;
}

void* NoWork(void*) { return nullptr; }

// Four thread starts and joins, as a frame makes them, with nothing else.
void StartFourThreads() {
    pthread_t threads[kThreads];
    for (pthread_t& thread : threads) pthread_create(&thread, nullptr, NoWork, nullptr);
    for (pthread_t& thread : threads) pthread_join(thread, nullptr);
}

double Megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

// Set-up and frames of one geometry in a child process of its own, so that the peak resident set
// is this library's (plus the process's baseline, subtracted) and no benchmark's.
void ReportMemory(const Geometry& geometry, const Calibration& calibration) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    const int w = geometry.width, h = geometry.height;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    // The host's frame and outputs, touched before the baseline: they are not the library's.
    std::vector<unsigned char> frame(2 * pixels * 3 / 2, 7), left(pixels * 3 / 2, 1), right(pixels * 3 / 2, 1);
    const std::size_t baseline = ResidentBytes();
    const std::size_t peakBefore = PeakResidentBytes();
    if (nuvrel_init_mapping(calibration.path, 2 * w, h) != 0) _exit(1);
    auto runFrame = [&] {
        nuvrel_main(frame.data(), 2 * w, h, 2 * w, h, left.data(), right.data());
    };
    runFrame();
    const std::size_t afterSetUp = ResidentBytes();
    const double perFrame = AllocationsPer(20, runFrame);
    const double perThreadStarts = AllocationsPer(20, StartFourThreads);
    // The kernel's high-water mark is updated lazily; the current figure bounds it from below.
    const std::size_t peak = std::max({PeakResidentBytes(), peakBefore, afterSetUp, ResidentBytes()});
    const double tables = 4.0 * 4.0 * static_cast<double>(pixels);
    const double staging = 2.0 * 1.5 * static_cast<double>(pixels);
    double compact = 0.0;
    for (const nuvrel::CompactEye& eye : nuvrel::LibraryCompactTables().eyes) {
        compact += 4.0 * static_cast<double>(eye.offsets.capacity() + eye.tiles.capacity());
        for (const auto& full : eye.full) compact += 4.0 * static_cast<double>(full.capacity());
    }
    std::printf("%-10s %-8s %9.1f %9.1f %9.1f %11.1f %11.1f %10.1f %12.1f\n", geometry.name, calibration.name,
                Megabytes(tables), Megabytes(compact), Megabytes(staging),
                Megabytes(static_cast<double>(afterSetUp - baseline)),
                Megabytes(static_cast<double>(peak > baseline ? peak - baseline : 0)), perFrame, perThreadStarts);
    std::fflush(stdout);
    nuvrel_deinit();
    _exit(0);
}

void PrintMemoryTable() {
    // The counting itself: one vector, one allocation.
    if (AllocationsPer(1, [] { benchmark::DoNotOptimize(std::vector<int>(100).data()); }) != 1.0) {
        std::printf("\nallocation counting does not work in this build\n");
    }
    std::printf("\nMemory of the library after set-up and one frame (MB; its own process per row), and\n"
                "allocations per frame over 20 frames next to those of four bare thread starts and joins.\n\n");
    std::printf("%-10s %-8s %9s %9s %9s %11s %11s %10s %12s\n", "eye", "lens", "tables", "compact", "staging",
                "resident+", "peak rss+", "allocs/fr", "allocs/4thr");
    for (const Geometry& g : kGeometries) {
        ReportMemory(g, kCalibrations[0]);
    }
    std::printf("\n");
}

bool HasFlag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults: repetitions interleaved in random order, so that drift spreads over all contenders.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char minTime[] = "--benchmark_min_time=0.5";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave);
    if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // Before any benchmark starts a thread: the measurement forks.
    PrintMemoryTable();
    RegisterAll();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
