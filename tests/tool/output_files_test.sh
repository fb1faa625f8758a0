#!/usr/bin/env bash
# The files the tool writes are only its own, and whole: one table per kind of output (photo PNG and
# JPEG, video, imported and estimated calibrations) run through the same rows.
#
#   output_files_test.sh NUVREL RIG CAMCHAIN WORKDIR FAIL_CLOSE_LIBRARY VIDEO_BUILT PHOTO_BUILT
#
# Rows: a symbolic link planted at the name the temporary file had when it was predictable
# (OUT.<pid>.part) is not followed; a FIFO given as OUT is written as a stream (an MP4 fragmented)
# and stays a FIFO; so does a character device; pipe:NAME is standard output; a close that fails (data that never reached
# the disk) and a full disk at the last block fail the job and leave nothing. Then photos under SIGTERM and SIGHUP, and raw frames
# on a full disk (a file size limit, with SIGXFSZ ignored as the tool does) keeping whole frames.
set -euo pipefail

tool=$1
rig=$2
camchain=$3
work=$4
fail_close=$5
video_built=$6
photo_built=$7
# shellcheck source=script_support.sh
source "$(dirname "$0")/script_support.sh"
start_in "$work"

have_ffmpeg=no
command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 && have_ffmpeg=yes

# The faces, as "name|output extension|arguments before OUT": each writes OUT from its input.
faces=()
if [ "$photo_built" = ON ] && [ "$have_ffmpeg" = yes ]; then
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=512x192" -frames:v 1 photo.jpg
  faces+=("photo-png|png|dewarp --calib $rig --quiet photo.jpg" "photo-jpeg|jpg|dewarp --calib $rig --quiet photo.jpg")
fi
if [ "$video_built" = ON ] && [ "$have_ffmpeg" = yes ]; then
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=256x96:rate=25" -frames:v 5 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p clip.mkv
  faces+=("video-mp4|mp4|dewarp --calib $rig --quiet clip.mkv" "video-mkv|mkv|dewarp --calib $rig --quiet clip.mkv")
fi
if "$tool" import --from kalibr "$camchain" -o probe.txt >/dev/null 2>&1; then
  faces+=("import|txt|import --from kalibr $camchain -o" "rig|txt|rig --size 2560x960 --fov 200 -o")
fi

# whole FILE EXT: the file is a complete output of its kind.
whole() {
  case "$2" in
    txt) "$tool" check "$1" >/dev/null 2>&1 ;;
    *) ffmpeg -nostdin -v error -xerror -i "$1" -f null - >/dev/null 2>&1 ;;
  esac
}

for face in "${faces[@]}"; do
  IFS='|' read -r name ext args <<< "$face"
  # shellcheck disable=SC2206
  command=($args)

  # A link planted at OUT.<pid>.part, the shell's pid being the tool's once it execs.
  out=planted-$name.$ext
  echo "someone else's file" > victim-$name
  status=0
  sh -c 'ln -s "$1" "$2.$$.part"; shift 2; exec "$@"' sh "victim-$name" "$out" "$tool" "${command[@]}" "$out" \
    > out.txt 2> err.txt || status=$?
  [ "$status" -eq 0 ] || fail "$name, planted link: status $status, $(cat err.txt)"
  [ "$(cat victim-$name)" = "someone else's file" ] || fail "$name, planted link: the linked file was written"
  [ -f "$out" ] && [ ! -L "$out" ] && whole "$out" "$ext" || fail "$name, planted link: $out is not a whole output"

  # A FIFO: its reader gets the whole output, and the FIFO stays.
  out=fifo-$name.$ext
  mkfifo "$out"
  cat "$out" > "read-$name.$ext" &
  reader=$!
  status=0
  "$tool" "${command[@]}" "$out" > out.txt 2> err.txt || status=$?
  [ "$status" -eq 0 ] || fail "$name, FIFO: status $status, $(cat err.txt)"
  wait "$reader"
  [ -p "$out" ] || fail "$name, FIFO: $out was replaced"
  whole "read-$name.$ext" "$ext" || fail "$name, FIFO: the reader did not get a whole output"
  if [ "$ext" = mp4 ]; then
    # Fragmented, with the VR180 boxes in its index.
    ffprobe -v error -show_streams "read-$name.$ext" > streams.txt
    grep -q "side_data_type=Spherical Mapping" streams.txt \
      || fail "$name, FIFO: no spherical metadata"
  fi

  # FFmpeg's pipe: names are standard output (not a file of that name).
  if [ "$name" != import ] && [ "$name" != rig ]; then
    status=0
    "$tool" "${command[@]}" "pipe:out-$name.$ext" > "piped-$name.$ext" 2> err.txt || status=$?
    [ "$status" -eq 0 ] && whole "piped-$name.$ext" "$ext" || fail "$name, pipe:: status $status, $(cat err.txt)"
    [ ! -e "pipe:out-$name.$ext" ] || fail "$name, pipe:: a file named pipe:out-$name.$ext was written"
  fi

  # A character device (the null device, made here): written to, never replaced.
  if [ "$(id -u)" = 0 ] && mknod "null-$name.$ext" c 1 3 2>/dev/null; then
    out=null-$name.$ext
    status=0
    "$tool" "${command[@]}" "$out" > out.txt 2> err.txt || status=$?
    [ -c "$out" ] || fail "$name, character device: $out was replaced"
    [ "$status" -eq 0 ] || fail "$name, character device: status $status, $(cat err.txt)"
  fi

  # A close that fails: the job fails and leaves neither OUT nor a temporary file.
  out=close-$name.$ext
  status=0
  LD_PRELOAD=$fail_close NUVREL_FAIL_CLOSE_OF=.part ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$tool" "${command[@]}" "$out" > out.txt 2> err.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "Input/output error" err.txt || fail "$name, failing close: status $status, $(cat err.txt)"
  leftovers=$(ls | grep "^close-$name" || true)
  [ -z "$leftovers" ] || fail "$name, failing close: left $leftovers"
  # A full disk at the last block (a file size limit one block short of the whole output): the job
  # fails and leaves neither OUT nor a temporary file.
  out=full-$name.$ext
  blocks=$((($(stat -c %s "planted-$name.$ext") - 1) / 1024))
  # An output within one block is left out: a limit of 0 also stops what a sanitizer's runtime
  # writes before the tool ignores SIGXFSZ.
  if [ "$blocks" -gt 0 ]; then
    # The messages through a pipe: the limit is on every file the tool writes, err.txt too.
    status=0
    (ulimit -f "$blocks"; exec "$tool" "${command[@]}" "$out" 2>&1) | cat > err.txt || status=$?
    [ "$status" -eq 1 ] && grep -q "File too large" err.txt || fail "$name, full disk: status $status, $(cat err.txt)"
    leftovers=$(ls | grep "^full-$name" || true)
    [ -z "$leftovers" ] || fail "$name, full disk: left $leftovers"
  fi
  echo "$name: a planted link not followed; a FIFO and a device written as streams; a failing close and a full disk fail the job"
done

# Photos under SIGTERM and SIGHUP: the photo being written is finished, the job ends with 128 plus
# the signal's number; a second signal ends it at once. Either way no temporary file stays and
# every photo written is whole.
if [ "$photo_built" = ON ] && [ "$have_ffmpeg" = yes ]; then
  mkdir -p shots
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=2560x960" -frames:v 1 -q:v 2 shots/a.jpg
  for i in $(seq 2 40); do cp shots/a.jpg "shots/$i.jpg"; done
  for row in "TERM 1 143" "HUP 1 129" "TERM 2 143"; do
    read -r signal count expected <<< "$row"
    rm -rf vr
    "$tool" dewarp --calib "$rig" --progress shots vr 2> "signal-$signal.txt" &
    pid=$!
    for _ in $(seq 400); do grep -q "photo 3 of" "signal-$signal.txt" && break; sleep 0.02; done
    kill "-$signal" "$pid"
    if [ "$count" = 2 ]; then
      for _ in $(seq 100); do grep -q "finishing" "signal-$signal.txt" && break; sleep 0.02; done
      sleep 0.3  # a second request, not the first one's echo
      kill "-$signal" "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq "$expected" ] && grep -q "finishing this photo" "signal-$signal.txt" \
      || fail "SIG$signal x$count: status $status, $(cat "signal-$signal.txt")"
    [ "$count" = 2 ] || grep -q "interrupted; [0-9]* of 40 photos written" "signal-$signal.txt" \
      || fail "SIG$signal: $(cat "signal-$signal.txt")"
    leftovers=$(ls vr | grep "\.part$" || true)
    [ -z "$leftovers" ] || fail "SIG$signal x$count: left $leftovers"
    for written in vr/*.jpg; do
      whole "$written" jpg || fail "SIG$signal x$count: $written is not whole"
    done
  done
  echo "photos: SIGTERM and SIGHUP end the batch whole, twice at once; no temporary file stays"
fi

# Raw frames on a full disk: each file keeps the whole frames written before the failing one (128x64
# frames of 12288 bytes, eyes of 6144, under a limit of 40 KiB: 3 joined frames, 6 eyes).
head -c $((12288 * 10)) /dev/urandom > frames.nv21
"$tool" dewarp --calib "$rig" --size 128x64 --quiet frames.nv21 all.nv21
"$tool" dewarp --calib "$rig" --size 128x64 --quiet --layout separate frames.nv21 all-left.nv21 all-right.nv21
# Rows: "layout|bytes each file keeps|outputs|files to look at" ("-" is standard output, to full.nv21).
rows=("joined|12288 * 3|full.nv21|full.nv21"
      "separate|6144 * 6|--layout separate full-left.nv21 full-right.nv21|full-left.nv21 full-right.nv21"
      "standard output|12288 * 3|-|full.nv21")
for row in "${rows[@]}"; do
  IFS='|' read -r name bytes outputs files <<< "$row"
  # shellcheck disable=SC2206
  outputs=($outputs)
  rm -f full*.nv21
  status=0
  (ulimit -f 40; exec "$tool" dewarp --calib "$rig" --size 128x64 --quiet frames.nv21 "${outputs[@]}" \
     > "$([ "${outputs[0]}" = - ] && echo full.nv21 || echo /dev/null)") 2> err.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "File too large" err.txt || fail "raw $name, full disk: status $status, $(cat err.txt)"
  for file in $files; do
    [ "$(stat -c %s "$file")" -eq $((bytes)) ] || fail "raw $name, full disk: $file holds $(stat -c %s "$file") bytes"
    cmp -s "$file" <(head -c $((bytes)) "all${file#full}") || fail "raw $name, full disk: $file is not the first frames"
  done
done
echo "raw frames on a full disk: whole frames only, in every layout and on standard output"
echo "output files test passed"
