// The stereo layer's frame call (StereoDewarper::Dewarp), as the tool, the GStreamer element and
// the Python module make it: a 2560x960 side-by-side frame into a side-by-side output of the same
// format, with the realistic 180-degree lens. It links the shared library, as those callers do.
//
// stereo_frame:nv21 is the reference figure for the Python module's dewarp with out=
// (bench/python_frame_bench.py runs both and compares them); nv12 and i420 add the conversion the
// layer folds into the copies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "stereo/frame_view.h"
#include "stereo/stereo_dewarper.h"
#include "stereo/stereo_geometry.h"

namespace {

using nuvrel::stereo::PixelFormat;

constexpr int kWidth = 2560;
constexpr int kHeight = 960;

void StereoFrame(benchmark::State& state, PixelFormat format) {
    nuvrel::stereo::StereoDewarper dewarper;
    nuvrel::stereo::SetUpError error;
    if (!dewarper.SetUp(NUVREL_BENCH_DATA_DIR "/lens-180.txt", kWidth, kHeight, nuvrel::stereo::DewarpOptions(),
                        &error)) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    const std::size_t bytes = nuvrel::stereo::PackedFrameBytes(kWidth, kHeight);
    std::vector<std::uint8_t> frame(bytes);
    std::mt19937 random(7);
    for (std::uint8_t& byte : frame) {
        byte = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> out(bytes);
    const nuvrel::stereo::FrameView in = nuvrel::stereo::PackedFrame(frame.data(), format, kWidth, kHeight);
    const nuvrel::stereo::FrameView view = nuvrel::stereo::PackedFrame(out.data(), format, kWidth, kHeight);
    dewarper.Dewarp(in, nuvrel::stereo::Layout::kSideBySide, view);
    for (auto _ : state) {
        dewarper.Dewarp(in, nuvrel::stereo::Layout::kSideBySide, view);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(StereoFrame, nv21, PixelFormat::kNV21)->Name("stereo_frame:nv21")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StereoFrame, nv12, PixelFormat::kNV12)->Name("stereo_frame:nv12")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StereoFrame, i420, PixelFormat::kI420)->Name("stereo_frame:i420")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
