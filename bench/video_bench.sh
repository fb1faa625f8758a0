#!/usr/bin/env bash
# The whole video job, timed: nuvrel dewarp on a 300-frame 2560x960 clip, against ffmpeg doing the
# same fisheye to half-equirectangular dewarp with its v360 filter into the same encoder and
# settings, and against a plain decode and re-encode of the clip (the floor: no dewarp at all).
#
#   bench/video_bench.sh [NUVREL]             (default: build/tools/nuvrel)
#
# Environment: PRESETS (default "ultrafast superfast veryfast faster fast medium"), RUNS per
# measurement (default 3, the fastest counts), CRF (default 18), WORK (default a temporary directory).
#
# Every job reads the same H.264 clip with an AAC tone, writes libx264 at the preset and crf with
# the audio copied, and is timed from start to exit. Goals: nuvrel faster than v360 at every
# preset, and within 1.25 x the plain re-encode's time.
#
# Both dewarps make the same picture, so that the encoder has the same work: the rig of
# bench/data/equidistant-180.txt is v360's fisheye, an equidistant lens without distortion whose
# 180 degrees span the eye's height (focal length 480 / (pi / 2) = 305.577 pixels at 1280x960, the
# principal point in the middle), which v360 calls ih_fov=240:iv_fov=180 for a 4:3 eye.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${1:-build/tools/nuvrel}
rig=bench/data/equidistant-180.txt
presets=${PRESETS:-ultrafast superfast veryfast faster fast medium}
runs=${RUNS:-3}
crf=${CRF:-18}
work=${WORK:-$(mktemp -d)}
frames=300
size=2560x960

command -v ffmpeg > /dev/null || { echo "video_bench: ffmpeg is not installed (scripts/install-deps bench)" >&2; exit 1; }
[ -x "$tool" ] || { echo "video_bench: no tool at $tool (build it first)" >&2; exit 1; }
mkdir -p "$work"
clip=$work/clip-$size.mp4
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -frames:v "$frames" -shortest -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac "$clip"
fi

# seconds COMMAND...: the fastest wall time of $runs runs, in seconds.
source bench/timing.sh

v360="v360=input=fisheye:output=hequirect:in_stereo=sbs:out_stereo=sbs:ih_fov=240:iv_fov=180:w=2560:h=960"
echo "nuvrel video bench: $frames frames of $size testsrc2 (H.264 + AAC), libx264 crf $crf, $(nproc) cores, best of $runs"
echo
printf "%-10s %16s %16s %16s %10s %10s\n" preset "nuvrel s (fps)" "v360 s (fps)" "re-encode s" "vs v360" "vs floor"
for preset in $presets; do
  out=$work/out.mp4
  ours=$(seconds "$tool" dewarp --calib "$rig" --preset "$preset" --crf "$crf" --quiet -y "$clip" "$out")
  theirs=$(seconds ffmpeg -nostdin -v error -y -i "$clip" -vf "$v360" -c:v libx264 -preset "$preset" -crf "$crf" \
    -c:a copy "$out")
  floor=$(seconds ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset "$preset" -crf "$crf" -c:a copy "$out")
  awk -v p="$preset" -v n="$frames" -v a="$ours" -v b="$theirs" -v c="$floor" 'BEGIN {
    printf "%-10s %7.2f (%5.1f) %7.2f (%5.1f) %7.2f (%5.1f) %9.2fx %9.2fx\n", p, a, n / a, b, n / b, c, n / c, b / a, a / c
  }'
done
echo
echo "vs v360: how many times faster nuvrel is (goal > 1); vs floor: nuvrel's time over the plain re-encode's (goal <= 1.25)"
