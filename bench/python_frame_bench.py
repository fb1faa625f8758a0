"""The Python module's frame against the stereo layer's C++ call it wraps.

One 2560x960 NV21 frame, side by side, the realistic 180-degree lens (bench/data/lens-180.txt):
nuvrel_stereo_bench's stereo_frame:nv21 (Google Benchmark, StereoDewarper::Dewarp in C++) and
Dewarper.dewarp(frame, out=out) from Python, in alternating rounds, since a shared machine's speed
drifts over minutes; the medians of the rounds are compared. The Python figures for a new output
array per call and for a crop of a larger buffer follow, for information.

    cmake --build build-bench --target nuvrel_stereo_bench nuvrel_python
    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_frame_bench.py \\
        build-bench/bench/nuvrel_stereo_bench [ROUNDS]
"""

import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import nuvrel

WIDTH, HEIGHT = 2560, 960
RIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "lens-180.txt")
SECONDS = 1.0  # of frames per round and contender


def cpp_frame_ms(binary):
    run = subprocess.run([binary, "--benchmark_filter=^stereo_frame:nv21/", f"--benchmark_min_time={SECONDS}",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True,
                         env=dict(os.environ, NUVREL_LOG_QUIET="1"))
    (result,) = json.loads(run.stdout)["benchmarks"]
    assert result["time_unit"] == "ms"
    return result["real_time"]


def python_frame_ms(dewarper, frame, out):
    dewarper.dewarp(frame, out=out)
    calls = 0
    start = time.perf_counter()
    while True:
        dewarper.dewarp(frame, out=out)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= SECONDS:
            return 1000.0 * elapsed / calls


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    os.environ["NUVREL_LOG_QUIET"] = "1"
    frame = np.random.default_rng(7).integers(0, 256, (HEIGHT * 3 // 2, WIDTH), dtype=np.uint8)
    larger = np.zeros((HEIGHT * 3 // 2 + 16, WIDTH + 256), np.uint8)
    crop = larger[8:8 + HEIGHT * 3 // 2, 128:128 + WIDTH]
    crop[...] = frame
    cpp, python, allocating, cropped = [], [], [], []
    for _ in range(rounds):
        # One process holds the library's set-up at a time.
        cpp.append(cpp_frame_ms(binary))
        with nuvrel.Dewarper(RIG, WIDTH, HEIGHT) as dewarper:
            out = np.empty(dewarper.output_shape, np.uint8)
            python.append(python_frame_ms(dewarper, frame, out))
            cropped.append(python_frame_ms(dewarper, crop, out))
            allocating.append(python_frame_ms(dewarper, frame, None))
    median = {name: statistics.median(values) for name, values in
              [("cpp", cpp), ("python", python), ("crop", cropped), ("new", allocating)]}
    print(f"2560x960 NV21 frame, side by side, medians of {rounds} alternating rounds (ms per frame):")
    print(f"  C++   StereoDewarper::Dewarp          {median['cpp']:7.3f}   rounds {', '.join(f'{v:.3f}' for v in cpp)}")
    print(f"  Python dewarp(frame, out=out)         {median['python']:7.3f}   rounds "
          f"{', '.join(f'{v:.3f}' for v in python)}")
    print(f"  Python / C++                          {median['python'] / median['cpp']:7.3f}")
    print(f"  Python dewarp(crop, out=out)          {median['crop']:7.3f}")
    print(f"  Python dewarp(frame), a new array     {median['new']:7.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
