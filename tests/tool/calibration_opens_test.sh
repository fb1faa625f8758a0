#!/usr/bin/env bash
# A job opens the calibration file once: a raw dewarp (its check, its set-up and its warnings all
# take the one reading) and `check --size`. Counted with strace; skipped (77) without it.
#
#   calibration_opens_test.sh TOOL RIG WORKDIR
set -euo pipefail
tool=$1
rig=$2
work=$3
source "$(dirname "$0")/script_support.sh"
command -v strace >/dev/null || { echo "strace is not installed (Debian: strace)"; exit 77; }
start_in "$work"
cp "$rig" rig.txt
head -c $((128 * 64 * 3 / 2 * 2)) /dev/urandom > in.nv21

opens() {
  # LeakSanitizer cannot run under ptrace: a sanitized tool would fail at its exit.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -e trace=open,openat -o trace.txt "$@" >/dev/null 2>&1 || fail "$* failed"
  grep -c 'rig\.txt"' trace.txt || true
}

rows=(
  "dewarp --calib rig.txt --size 128x64 in.nv21 out.nv21"
  "dewarp -y --calib rig.txt --size 128x64 --eye-size 48x32 --rotate 5,0,0 --layout tb in.nv21 out.nv21"
  "dewarp -y --calib rig.txt --size 128x64 --layout separate in.nv21 left.nv21 right.nv21"
  "check rig.txt --size 128x64 --eye-size 32x32"
)
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086
  count=$(opens "$tool" $row)
  [ "$count" = 1 ] || fail "nuvrel $row opened the calibration $count times"
done
echo "4 passed, 0 failed"
