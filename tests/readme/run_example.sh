#!/bin/sh
# Runs README.md's example on two 2560x960 frames and checks what it writes: both eyes of each
# frame (2 x 2 x 1280 x 960 x 3/2 bytes), a mid-grey frame staying mid-grey, and a refusal with
# status 1 for a missing calibration.
#
#   run_example.sh EXAMPLE CALIBRATION [EMULATOR...]
set -eu
example=$1
calibration=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/nuvrel-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

frame_bytes=$((2560 * 960 * 3 / 2))
head -c $((2 * frame_bytes)) /dev/zero | tr '\000' '\200' > "$work/frames.nv21"
"$@" "$example" "$calibration" < "$work/frames.nv21" > "$work/eyes.nv21"
size=$(wc -c < "$work/eyes.nv21")
if [ "$size" -ne $((2 * frame_bytes)) ]; then
  echo "run_example: wrote $size bytes, not $((2 * frame_bytes))" >&2
  exit 1
fi
if ! cmp -s "$work/frames.nv21" "$work/eyes.nv21"; then
  echo "run_example: a flat frame did not come out flat" >&2
  exit 1
fi
status=0
"$@" "$example" "$work/missing.txt" < /dev/null > /dev/null 2>&1 || status=$?
if [ "$status" -ne 1 ]; then
  echo "run_example: a missing calibration gave status $status, not 1" >&2
  exit 1
fi
echo "run_example: the README's example dewarped two frames"
