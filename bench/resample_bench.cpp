// What each resampling kernel of the faces costs per eye image, against the library's 8-bit exact
// kernel on the same tables: one eye, one thread, the realistic 180-degree lens
// (bench/data/lens-180.txt) at eyes of 1280x960 and 1920x1920.
//
//   exact        the library's vector NV21 kernel: bilinear luma, one V/U pair copied per block;
//   sited        the same luma, then both chroma channels bilinear at their sites (the faces'
//                default for video): the exact kernel's chroma copy is redone, so this is an upper
//                bound of a sited frame;
//   bicubic, lanczos   luma and both chroma channels through those filters;
//   p010 bilinear/bicubic/lanczos   the same with 16-bit samples (P010, interleaved chroma);
//   frame_engine:*   a whole side-by-side frame through the engine on 4 workers with each sampling.
// Each in its vector version and its scalar reference. Chroma positions are derived once, as a
// plan does, outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "calibration/calibration_reader.h"
#include "engine/engine.h"
#include "kernels/eye_sampling.h"
#include "nuvrel.h"
#include "remap/remap_kernel.h"

namespace {

// One eye's coordinate tables and frame buffers, built once per size and shared by the benchmarks
// below. The tables and sources stay fixed after construction, while the output buffers are
// overwritten by whichever benchmark runs.
struct Eye {
    int width = 0, height = 0;
    std::vector<std::int32_t> x, y;    // the library's left-eye tables
    std::vector<std::int32_t> cx, cy;  // chroma sites, 4:2:0 left from 4:2:0 left
    // Samples lie as in NV21: a full luma plane, then interleaved chroma pairs at half resolution
    // both ways. For 1280x960 that is 1,228,800 + 614,400 = 1,843,200 elements; the 16-bit buffers
    // hold the same number of elements, not bytes.
    std::vector<std::uint8_t> source, output;
    std::vector<std::uint16_t> source16, output16;

    Eye(int w, int h) : width(w), height(h) {
        // The library is given the width of the side-by-side frame, so an eye of 1280x960 asks for
        // 2560x960. A failure aborts because a constructor has no benchmark state through which to
        // skip.
        if (nuvrel_init_mapping(NUVREL_BENCH_DATA_DIR "/lens-180.txt", 2 * w, h) != 0) {
            std::fprintf(stderr, "set-up failed\n");
            std::abort();
        }
        const std::size_t luma = static_cast<std::size_t>(w) * h;
        // The tables are copied before nuvrel_deinit, so the benchmarks do not depend on the
        // library's global mapping staying set up.
        x.assign(lmap_yx, lmap_yx + luma);
        y.assign(lmap_yy, lmap_yy + luma);
        nuvrel_deinit();
        // One position per chroma pair: 1280x960 has 640 x 480 = 307,200 of them, a quarter of the
        // luma count. This relies on even width and height.
        cx.resize(luma / 4);
        cy.resize(luma / 4);
        nuvrel::ChromaSitePositions(x.data(), y.data(), w, w, h, nuvrel::kChroma420Left, nuvrel::kChroma420Left, 0,
                                    h / 2, cx.data(), cy.data());
        // The fixed seed gives each run the same samples, so timings compare kernels on equal
        // input.
        std::mt19937 rng(7);
        source.resize(luma * 3 / 2);
        for (auto& b : source) b = static_cast<std::uint8_t>(rng());
        output.resize(source.size());
        source16.resize(source.size());
        // A 10-bit code sits in the top bits of the 16-bit word with six zero bits below: code
        // 1023 is stored as 65472. Filtered passes the matching code range and shift to the
        // kernels.
        for (auto& s : source16) s = static_cast<std::uint16_t>((rng() & 1023) << 6);
        output16.resize(source.size());
    }
    std::size_t Luma() const { return static_cast<std::size_t>(width) * height; }
};

// The first call builds both eyes, whichever size is asked for, so callers fetch the eye before
// their timing loop. Any width but 1280 selects the large eye, and the callers pass w and h on to
// the kernels separately, so a size added in RegisterAll needs its own eye here.
Eye& EyeOf(int w, int h) {
    static Eye small(1280, 960);
    static Eye large(1920, 1920);
    return w == 1280 ? small : large;
}

// Both chroma channels of an interleaved plane at their sites, through the pair kernel.
template <typename T, typename Kernel, typename... Codes>
void Chroma(Eye& eye, const T* srcVU, T* dstVU, Kernel kernel, Codes... codes) {
    const int cw = eye.width / 2, ch = eye.height / 2;
    // The source stride is in bytes, but the destination below advances in elements of T. With
    // 16-bit samples and a width of 1280, the stride is 2560 while each output row moves the
    // pointer by 1280.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(eye.width) * sizeof(T);
    const nuvrel::SourcePlane<T> pairs{srcVU, stride, cw, ch, 2};
    for (int r = 0; r < ch; ++r) {
        T* row = dstVU + static_cast<std::ptrdiff_t>(r) * eye.width;
        // Row r reads its cw positions from offset r * cw. The two channels go to row and row + 1
        // with a step of 2, which keeps the output interleaved. The codes pack is empty for 8-bit
        // samples and carries the sample codes for P010.
        kernel(pairs, eye.cx.data() + r * cw, eye.cy.data() + r * cw, row, row + 1, 2, cw, codes...);
    }
}

// Works row by row like Chroma, but with a single channel, so the step is 1 and the
// full-resolution tables x and y are used.
template <typename T, typename Kernel, typename... Codes>
void Luma(Eye& eye, const T* srcY, T* dstY, Kernel kernel, Codes... codes) {
    const nuvrel::SourcePlane<T> plane{srcY, static_cast<std::ptrdiff_t>(eye.width) * sizeof(T), eye.width,
                                       eye.height, 1};
    for (int r = 0; r < eye.height; ++r) {
        kernel(plane, eye.x.data() + r * eye.width, eye.y.data() + r * eye.width, dstY + r * eye.width, 1, eye.width,
               codes...);
    }
}

void Counters(benchmark::State& state, const Eye& eye) {
    // Only luma pixels are counted, even where chroma is resampled too, so the figures compare per
    // image pixel. An iteration at 1280x960 adds 1.2288 Mpixel, and kIsRate divides the total by
    // the measured time.
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * eye.Luma() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void Exact(benchmark::State& state, int w, int h, bool reference) {
    Eye& eye = EyeOf(w, h);
    const nuvrel::RemapKernel kernel = reference ? nuvrel::remap_NV21_c : nuvrel::remap_NV21_hwy;
    for (auto _ : state) {
        kernel(eye.source.data(), eye.source.data() + eye.Luma(), eye.output.data(), eye.output.data() + eye.Luma(),
               eye.x.data(), eye.y.data(), w, h, w, h);
        // Makes the compiler treat the written output as observed, so the stores of an iteration
        // cannot be optimised away.
        benchmark::ClobberMemory();
    }
    Counters(state, eye);
}

void Sited(benchmark::State& state, int w, int h, bool reference) {
    Eye& eye = EyeOf(w, h);
    const nuvrel::RemapKernel kernel = reference ? nuvrel::remap_NV21_c : nuvrel::remap_NV21_hwy;
    const nuvrel::ResamplePairRow8 chroma = nuvrel::ResamplePairRow8Kernel(nuvrel::Interpolation::kBilinear, reference);
    for (auto _ : state) {
        kernel(eye.source.data(), eye.source.data() + eye.Luma(), eye.output.data(), eye.output.data() + eye.Luma(),
               eye.x.data(), eye.y.data(), w, h, w, h);
        // Must follow the exact kernel, which also writes the chroma plane; in the other order its
        // copied pairs would replace the sited result.
        Chroma(eye, eye.source.data() + eye.Luma(), eye.output.data() + eye.Luma(), chroma);
        benchmark::ClobberMemory();
    }
    Counters(state, eye);
}

// Luma and both chroma channels through one interpolation: 8-bit (the frame's random bytes) or
// P010 (random 10-bit codes).
template <typename T>
void Filtered(benchmark::State& state, int w, int h, nuvrel::Interpolation interpolation, bool reference) {
    Eye& eye = EyeOf(w, h);
    // The row kernel serves luma and the pair kernel serves chroma; both are chosen once, before
    // timing starts.
    const auto kernels = nuvrel::ChooseSamplingKernels<T>(interpolation, reference);
    const T* source;
    T* output;
    // The branch must be settled at compile time: the 8-bit and 16-bit buffers have different
    // pointer types, so only the matching assignment compiles for a given T.
    if constexpr (sizeof(T) == 1) {
        source = eye.source.data(), output = eye.output.data();
    } else {
        source = eye.source16.data(), output = eye.output16.data();
    }
    const nuvrel::SampleCodes p010{1023, 6};
    for (auto _ : state) {
        if constexpr (sizeof(T) == 1) {
            Luma(eye, source, output, kernels.row);
            Chroma(eye, source + eye.Luma(), output + eye.Luma(), kernels.pair);
        } else {
            Luma(eye, source, output, kernels.row, p010);
            Chroma(eye, source + eye.Luma(), output + eye.Luma(), kernels.pair, p010);
        }
        benchmark::ClobberMemory();
    }
    Counters(state, eye);
}

// A whole side-by-side NV21 frame through the engine (4 workers), with the plan's sampling.
void EngineFrame(benchmark::State& state, int w, int h, nuvrel::Sampling sampling) {
    using namespace nuvrel::engine;
    // Unlike a failure in Eye, a rejected calibration or plan skips just this benchmark and lets
    // the others run.
    nuvrel::CalibrationValues values{};
    if (!nuvrel::ReadCalibration(NUVREL_BENCH_DATA_DIR "/lens-180.txt", values).accepted) {
        state.SkipWithError("calibration rejected");
        return;
    }
    PlanSettings settings;
    settings.inputEye = EyeSize{w, h};
    settings.cameras = CamerasFromValues(values, settings.inputEye);
    settings.sampling = sampling;
    std::string error;
    const std::shared_ptr<const Plan> plan = Plan::Build(settings, &error);
    if (plan == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    Instance instance(4);
    instance.SetPlan(plan);
    Eye& eye = EyeOf(w, h);
    // Twice one eye's buffer is exactly a side-by-side NV21 frame: 2 x 1,843,200 = 2560 x 960 x
    // 3/2 = 3,686,400 bytes.
    std::vector<std::uint8_t> frame(eye.source.size() * 2), out(eye.source.size() * 2);
    // The eye's bytes serve as random filler, not as two eye images placed side by side. For
    // 1280x960 they start over at byte 1,843,200, still inside the frame's luma plane of 2,457,600
    // bytes.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = eye.source[i % eye.source.size()];
    auto view = [&](std::uint8_t* bytes) {
        nuvrel::FrameView v;
        v.format = nuvrel::PixelFormat::kNV21;
        v.plane[0] = bytes;
        v.plane[1] = bytes + static_cast<std::size_t>(2 * w) * h;
        // Both planes share one stride, because a chroma row holds w pairs of two bytes, as many
        // bytes as the 2 * w luma samples of a row.
        v.stride[0] = v.stride[1] = 2 * w;
        return v;
    };
    const StereoViews in = SideBySide(view(frame.data()), settings.inputEye);
    const StereoViews output = SideBySide(view(out.data()), settings.inputEye);
    for (auto _ : state) {
        instance.Run(in, output);
        benchmark::ClobberMemory();
    }
    // Counts whole frames, both eyes together. The rate uses wall-clock time, as the registration
    // asks for real time; CPU time of the calling thread would miss work done on the workers.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Registers 36 benchmarks: four samplings at two sizes for the engine, and seven eye kernels at
// two sizes, each as vector and reference. Names follow patterns such as
// "frame_engine:sited/2560x960" and "eye:exact/1280x960/vector", which command-line filters match
// against.
void RegisterAll() {
    const struct {
        int w, h;
        const char* name;
    } sizes[] = {{1280, 960, "1280x960"}, {1920, 1920, "1920x1920"}};
    const nuvrel::Interpolation filters[] = {nuvrel::Interpolation::kBilinear, nuvrel::Interpolation::kBicubic,
                                             nuvrel::Interpolation::kLanczos};
    struct Named {
        const char* name;
        nuvrel::ChromaSampling chroma;
        nuvrel::Interpolation interpolation;
    };
    const Named samplings[] = {{"exact", nuvrel::ChromaSampling::kExact, nuvrel::Interpolation::kBilinear},
                               {"sited", nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kBilinear},
                               {"bicubic", nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kBicubic},
                               {"lanczos", nuvrel::ChromaSampling::kSited, nuvrel::Interpolation::kLanczos}};
    for (const auto& s : sizes) {
        for (const Named& n : samplings) {
            nuvrel::Sampling sampling;
            sampling.chroma = n.chroma;
            sampling.interpolation = n.interpolation;
            // The library copies the name and the arguments, so the temporary string and the
            // loop's local sampling may go out of scope before the benchmark runs.
            benchmark::RegisterBenchmark((std::string("frame_engine:") + n.name + "/" + std::to_string(2 * s.w) + "x" +
                                          std::to_string(s.h))
                                             .c_str(),
                                         EngineFrame, s.w, s.h, sampling)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const auto& s : sizes) {
        for (bool reference : {false, true}) {
            const std::string path = reference ? "reference" : "vector";
            const std::string tail = std::string("/") + s.name + "/" + path;
            benchmark::RegisterBenchmark(("eye:exact" + tail).c_str(), Exact, s.w, s.h, reference)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("eye:sited" + tail).c_str(), Sited, s.w, s.h, reference)
                ->Unit(benchmark::kMillisecond);
            for (auto f : filters) {
                // Bilinear 8-bit is left out because eye:sited already covers bilinear luma and
                // chroma; P010 has no such counterpart and registers all three filters.
                if (f != nuvrel::Interpolation::kBilinear) {
                    benchmark::RegisterBenchmark(
                        (std::string("eye:") + nuvrel::InterpolationName(f) + tail).c_str(), Filtered<std::uint8_t>,
                        s.w, s.h, f,
                        reference)
                        ->Unit(benchmark::kMillisecond);
                }
                benchmark::RegisterBenchmark(
                    (std::string("eye:p010_") + nuvrel::InterpolationName(f) + tail).c_str(), Filtered<std::uint16_t>,
                    s.w, s.h,
                    f, reference)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize consumes the library's own flags, such as the filter, and registration has to be
    // complete before the run call, which selects from what is registered by then.
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
