#!/usr/bin/env bash
# The stabilised video job against the plain one: nuvrel dewarp --stabilize on a 150-frame
# 2560x1280 clip with a 200 Hz gyro log of a shake of a few degrees beside it, against the same
# job without --stabilize. Goal: the stabilised job within 1.5x the plain job's time.
#
#   bench/stabilise_bench.sh [NUVREL]        (default: build/tools/nuvrel)
#
# Environment: PRESETS (default "ultrafast medium"), RUNS per measurement (default 3, the fastest
# counts), WORK (default a temporary directory).
#
# The rig is an equidistant 180-degree lens on 1280x1280 eyes (focal length 640 / (pi / 2)); the
# log is a plain CSV of the shake's angular velocity.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${1:-build/tools/nuvrel}
presets=${PRESETS:-ultrafast medium}
runs=${RUNS:-3}
work=${WORK:-$(mktemp -d)}
frames=150
size=2560x1280

command -v ffmpeg > /dev/null || { echo "stabilise_bench: ffmpeg is not installed (scripts/install-deps bench)" >&2; exit 1; }
[ -x "$tool" ] || { echo "stabilise_bench: no tool at $tool (build it first)" >&2; exit 1; }
mkdir -p "$work"
clip=$work/shake-$size.mp4
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" -c:v libx264 \
    -preset veryfast -crf 18 -pix_fmt yuv420p "$clip"
fi
awk 'BEGIN {
  print "t,gx,gy,gz"
  pi = 3.14159265358979
  for (i = 0; i <= 5.5 * 200; i++) {
    t = i / 200
    printf "%.3f,%.6f,%.6f,%.6f\n", t, 0.05 * 2 * pi * 1.3 * cos(2 * pi * 1.3 * t), \
      0.04 * 2 * pi * 2.1 * cos(2 * pi * 2.1 * t), 0.03 * 2 * pi * 0.7 * cos(2 * pi * 0.7 * t)
  }
}' > "$work/shake.csv"
rig=$work/rig-1280.txt
camera="size_x: 1280
size_y: 1280
focal_length: 407.4366543
principal_point: [639.5, 639.5]
pixel_aspect_ratio: 1
radial_distortion: [0, 0, 0]
tangential_distortion: [0, 0]"
printf '[Left]\n%s\nposition: [0, 0, 0]\norientation: [0, 0, 0]\n\n[Right]\n%s\nposition: [0.064, 0, 0]\norientation: [0, 0, 0]\n\n[IMU]\ntime_offset_in_ms: 0\norientation: 0 0 0\n' \
  "$camera" "$camera" > "$rig"

# seconds COMMAND...: the fastest wall time of $runs runs, in seconds.
source bench/timing.sh

echo "nuvrel stabilise bench: $frames frames of $size testsrc2, libx264 crf 18, $(nproc) cores, best of $runs"
echo
printf "%-10s %18s %18s %10s\n" preset "plain s (fps)" "stabilised s (fps)" "ratio"
for preset in $presets; do
  out=$work/out.mp4
  plain=$(seconds "$tool" dewarp --calib "$rig" --preset "$preset" --quiet -y "$clip" "$out")
  stabilised=$(seconds "$tool" dewarp --calib "$rig" --stabilize --motion "$work/shake.csv" --preset "$preset" --quiet \
    -y "$clip" "$out")
  awk -v p="$preset" -v a="$plain" -v b="$stabilised" -v f="$frames" \
    'BEGIN { printf "%-10s %8.2f (%6.1f) %9.2f (%6.1f) %9.2fx\n", p, a, f / a, b, f / b, b / a }'
done
