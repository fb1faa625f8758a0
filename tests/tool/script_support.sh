# What the tool's shell tests share; sourced, after they have read their arguments.
#
#   start_in DIR    an empty working directory DIR, entered
#   fail TEXT...    the failure on standard error, exit 1
#
# It also points the sanitizers at the suppressions for FFmpeg's uninstrumented libraries and the
# encoders they load, which are not ours to check (ffmpeg.tsan.supp, ffmpeg.lsan.supp).
support_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$support_dir/ffmpeg.tsan.supp"
# Without the list of suppressions used at exit, which would stand among the tool's own lines.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$support_dir/ffmpeg.lsan.supp:print_suppressions=0"

start_in() {
  rm -rf "$1"
  mkdir -p "$1"
  cd "$1"
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
