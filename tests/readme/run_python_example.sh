#!/bin/sh
# Runs README.md's Python example in a scratch directory holding its in.mp4 (three 2560x960 frames)
# and rig.txt, and checks what it writes: out.mp4 with three 2560x960 frames.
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
  ffmpeg -v error -f lavfi -i testsrc2=size=2560x960:rate=25 -frames:v 3 -pix_fmt yuv420p "$work/in.mp4"
)
cp "$calibration" "$work/rig.txt"
(cd "$work" && "$python" "$example")
(
  if [ -n "${NUVREL_PRELOADED:-}" ]; then unset "$NUVREL_PRELOADED"; fi
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$work/out.mp4" > "$work/probe.txt"
)
if [ "$(cat "$work/probe.txt")" != "2560,960,3" ]; then
  echo "run_python_example: out.mp4 holds $(cat "$work/probe.txt") (width,height,frames), not 2560,960,3" >&2
  exit 1
fi
echo "run_python_example: the README's Python example dewarped a video of three frames"
