#!/bin/sh
# Runs README.md's Python example in a scratch directory holding its in.mp4 (three 2560x960 frames
# at 30 fps with a second of AAC audio) and rig.txt, and checks what it writes: out.mp4 with three
# 2560x960 frames at 30 fps and the input's audio.
#
#   run_python_example.sh PYTHON EXAMPLE CALIBRATION
set -eu
python=$1
example=$2
calibration=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/nuvrel-readme-python.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tools start from the example must not inherit a runtime preloaded for the interpreter.
(
  if [ -n "${NUVREL_PRELOADED:-}" ]; then unset "$NUVREL_PRELOADED"; fi
  ffmpeg -v error -f lavfi -i testsrc2=size=2560x960:rate=30 -f lavfi -i sine=frequency=440:duration=1 \
    -frames:v 3 -pix_fmt yuv420p -c:a aac "$work/in.mp4"
)
cp "$calibration" "$work/rig.txt"
(cd "$work" && "$python" "$example")
(
  if [ -n "${NUVREL_PRELOADED:-}" ]; then unset "$NUVREL_PRELOADED"; fi
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames,avg_frame_rate -of csv=p=0 "$work/out.mp4" > "$work/probe.txt"
  ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$work/out.mp4" > "$work/audio.txt"
)
if [ "$(cat "$work/probe.txt")" != "2560,960,30/1,3" ]; then
  echo "run_python_example: out.mp4 holds $(cat "$work/probe.txt") (width,height,rate,frames), not 2560,960,30/1,3" >&2
  exit 1
fi
if [ "$(cat "$work/audio.txt")" != "aac" ]; then
  echo "run_python_example: out.mp4's audio is '$(cat "$work/audio.txt")', not the input's aac" >&2
  exit 1
fi
echo "run_python_example: the README's Python example dewarped a video of three frames at 30 fps with its audio"
