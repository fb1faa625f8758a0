#!/usr/bin/env bash
# nuvrel dewarp with video files: the VR180 output as ffprobe sees it, exactness against the raw
# path, and the faults (an existing output, a size that is no stereo frame, an input cut short,
# Ctrl-C, a full disk, an output that cannot be created).
#
#   video_test.sh NUVREL RIG WORKDIR VIDEO_BUILT
#
# The inputs are a few dozen 256x128 frames of ffmpeg's testsrc2 with a tone, made here. The
# reference for exactness is nuvrel's raw path, which its own tests hold byte for byte to the
# library: the video path must give the same frames from the same decoded input.
#
# Without video support in the tool (VIDEO_BUILT is OFF) it checks the refusal only. Exits 77
# (skipped) when ffmpeg or ffprobe is not installed.
set -euo pipefail

tool=$1
rig=$2
work=$3
video_built=$4
# shellcheck source=script_support.sh
source "$(dirname "$0")/script_support.sh"
start_in "$work"

if [ "$video_built" != "ON" ]; then
  : > clip.mp4
  status=0
  "$tool" dewarp --calib "$rig" clip.mp4 out.mp4 2> err.txt || status=$?
  [ "$status" -eq 1 ] || fail "without video support: status $status"
  grep -q "video support was not built in" err.txt || fail "without video support: $(cat err.txt)"
  [ ! -e out.mp4 ] || fail "without video support: out.mp4 was written"
  echo "video support not built in: refused as such"
  exit 0
fi

if ! command -v ffmpeg >/dev/null 2>&1 || ! command -v ffprobe >/dev/null 2>&1; then
  echo "ffmpeg is not installed; skipped"
  exit 77
fi

width=256
height=96
frames=36
rate=24000/1001

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=${rate}" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$frames" -shortest \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac clip.mp4

# probe FILE ENTRIES: ffprobe's values of the first video stream, one per line.
probe() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries "stream=$2" -of default=nw=1 "$1"
}
side_data() {
  ffprobe -hide_banner "$1" 2>&1 | grep -E "stereo3d:|spherical:" || true
}

# 1. The VR180 output: metadata, every frame, the rate, the audio; mp4 and mkv, sbs and tb.
for case in "mp4 sbs side by side" "mkv sbs side by side" "mp4 tb top and bottom"; do
  read -r extension layout shown <<< "$case"
  out=vr-$layout.$extension
  "$tool" dewarp --calib "$rig" --layout "$layout" --quiet clip.mp4 "$out" 2> err.txt || fail "$out: $(cat err.txt)"
  [ ! -s err.txt ] || fail "$out: unexpected messages: $(cat err.txt)"
  metadata=$(side_data "$out")
  grep -q "stereo3d: $shown" <<< "$metadata" || fail "$out: no 'stereo3d: $shown' in: $metadata"
  grep -Eq "spherical: tiled equirectangular \(0.000000/0.000000/0.000000\) \[[0-9]+, 0, [0-9]+, 0\]" <<< "$metadata" \
    || fail "$out: no equirectangular bounds in: $metadata"
  size=$([ "$layout" = tb ] && echo "$((width / 2))x$((height * 2))" || echo "${width}x${height}")
  facts=$(probe "$out" width,height,r_frame_rate,nb_read_frames | tr '\n' ' ')
  [ "$facts" = "width=${size%x*} height=${size#*x} r_frame_rate=$rate nb_read_frames=$frames " ] \
    || fail "$out: video is '$facts'"
  audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$out")
  [ "$audio" = aac ] || fail "$out: audio is '$audio'"
  echo "$out: $shown, equirectangular with bounds, $frames frames at $rate, aac audio"
done
# The bounds as the muxer wrote them: a quarter of the full panorama's width on each side.
ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of default=nw=1 vr-sbs.mp4 > bounds.txt
grep -q "bound_left=129" bounds.txt && grep -q "bound_right=127" bounds.txt && grep -q "bound_top=0" bounds.txt \
  || fail "bounds: $(cat bounds.txt)"

"$tool" dewarp --calib "$rig" --no-vr-metadata --quiet clip.mp4 plain.mp4
[ -z "$(side_data plain.mp4)" ] || fail "--no-vr-metadata: $(side_data plain.mp4)"
echo "--no-vr-metadata: no side data"

# The chroma location: sited chroma (the default) sits at MPEG-2's left sites; the library's own
# (--chroma exact) at each block's top-left pixel.
for case in "|left" "--chroma exact|topleft"; do
  IFS='|' read -r options location <<< "$case"
  # shellcheck disable=SC2086
  "$tool" dewarp --calib "$rig" --quiet --frames 2 $options clip.mp4 located.mp4 -y
  [ "$(probe located.mp4 chroma_location)" = "chroma_location=$location" ] \
    || fail "'$options': $(probe located.mp4 chroma_location)"
done
echo "chroma location: left when sited, topleft with --chroma exact"

# 2. Lossless, edge and black: the video path gives the raw path's frames of the decoded input.
ffmpeg -nostdin -v error -i clip.mp4 -f rawvideo -pix_fmt nv21 clip.nv21
for outside in edge black; do
  "$tool" dewarp --calib "$rig" --size "${width}x${height}" --outside "$outside" clip.nv21 "expected-$outside.nv21"
  "$tool" dewarp --calib "$rig" --crf 0 --outside "$outside" --quiet clip.mp4 "lossless-$outside.mp4"
  ffmpeg -nostdin -v error -i "lossless-$outside.mp4" -f rawvideo -pix_fmt nv21 "decoded-$outside.nv21"
  cmp -s "expected-$outside.nv21" "decoded-$outside.nv21" || fail "--crf 0 --outside $outside: frames differ"
  echo "--crf 0 --outside $outside: every frame exactly the raw path's"
done
cmp -s expected-edge.nv21 expected-black.nv21 && fail "--outside black paints nothing"
# The tool's own split into planes for encoders that take no NV21 (FFV1 takes yuv420p): the same
# frames, byte for byte.
"$tool" dewarp --calib "$rig" --codec ffv1 --outside black --quiet clip.mp4 planar.mkv
ffmpeg -nostdin -v error -i planar.mkv -fps_mode passthrough -f rawvideo -pix_fmt nv21 decoded-planar.nv21
cmp -s expected-black.nv21 decoded-planar.nv21 || fail "ffv1 (yuv420p frames): frames differ"
echo "ffv1 (yuv420p frames): every frame exactly the raw path's"

# --crf and --preset reach the encoder: x264 writes its settings into the stream.
for case in "|crf=18.0|subme=7" "--crf 30 --preset ultrafast|crf=30.0|subme=0"; do
  IFS='|' read -r options crf subme <<< "$case"
  # shellcheck disable=SC2086
  "$tool" dewarp --calib "$rig" --quiet --frames 2 $options clip.mp4 quality.mp4 -y
  settings=$(grep -a -o "options: .*" quality.mp4 | head -1)
  grep -q " $crf " <<< "$settings" && grep -q " $subme " <<< "$settings" \
    || fail "'$options' gave: $(cut -c1-300 <<< "$settings")"
done
echo "--crf and --preset: the encoder's settings as given, and the defaults otherwise"

# Other formats than 8-bit 4:2:0 go through swscale, which the tool says once.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v 5 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv422p clip422.mkv
"$tool" dewarp --calib "$rig" --quiet clip422.mkv out422.mp4 2> err.txt || fail "yuv422p: $(cat err.txt)"
[ "$(grep -c "is yuv422p, not 8-bit 4:2:0: its frames are converted to NV21 with swscale" err.txt)" -eq 1 ] \
  || fail "yuv422p: $(cat err.txt)"
[ "$(probe out422.mp4 nb_read_frames)" = "nb_read_frames=5" ] || fail "yuv422p: $(probe out422.mp4 nb_read_frames)"
echo "yuv422p: converted with swscale, said once"

# 10-bit: a 10-bit HDR10 input gives a 10-bit output (HEVC Main10 by default) with its colours and
# HDR side data; its levels are 10-bit (codes that are no multiple of 4, more than 256 of them). An
# 8-bit output of it is refused unless --force, and then carries no HDR side data.
hdr_params="log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v 3 -pix_fmt yuv420p10le \
  -c:v libx265 -x265-params "$hdr_params:max-cll=1000,400" -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc hdr10.mp4
"$tool" dewarp --calib "$rig" --quiet hdr10.mp4 out10.mp4 2> err.txt || fail "10-bit: $(cat err.txt)"
facts=$(probe out10.mp4 codec_name,profile,pix_fmt,color_transfer,color_primaries | tr '\n' ' ')
[ "$facts" = "codec_name=hevc profile=Main 10 pix_fmt=yuv420p10le color_transfer=smpte2084 color_primaries=bt2020 " ] \
  || fail "10-bit: the output is '$facts'"
ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of default=nw=1 out10.mp4 > hdr.txt
grep -q "max_content=1000" hdr.txt && grep -q "max_luminance=10000000/10000" hdr.txt || fail "10-bit: HDR: $(cat hdr.txt)"
"$tool" dewarp --calib "$rig" --quiet --codec ffv1 hdr10.mp4 levels.mkv 2> err.txt || fail "10-bit ffv1: $(cat err.txt)"
ffmpeg -nostdin -v error -i levels.mkv -frames:v 1 -f rawvideo -pix_fmt yuv420p10le levels.yuv
levels=$(python3 -c "
import sys, array
a = array.array('H'); a.frombytes(open('levels.yuv', 'rb').read()[:2 * $width * $height])
print(len(set(a)), sum(1 for v in a if v % 4))")
read -r distinct odd <<< "$levels"
[ "$distinct" -gt 256 ] && [ "$odd" -gt 0 ] || fail "10-bit: $distinct luma levels, $odd no multiple of 4"
"$tool" dewarp --calib "$rig" --quiet --bit-depth 8 hdr10.mp4 out8.mp4 2> err.txt && fail "8-bit of HDR10: accepted"
grep -q "is HDR (smpte2084 transfer): an 8-bit output of it bands" err.txt || fail "8-bit of HDR10: $(cat err.txt)"
"$tool" dewarp --calib "$rig" --quiet --bit-depth 8 --force hdr10.mp4 out8.mp4 2> err.txt || fail "--force: $(cat err.txt)"
[ "$(probe out8.mp4 pix_fmt)" = "pix_fmt=yuv420p" ] || fail "--force: $(probe out8.mp4 pix_fmt)"
ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of default=nw=1 out8.mp4 | grep -q "max_content" \
  && fail "--force: the 8-bit output carries HDR side data"
echo "10-bit: HEVC Main10 with HDR10 side data, $distinct luma levels ($odd no multiple of 4); 8-bit refused, then forced"
# What a 10-bit output cannot do is refused before any output, with the reason (status 2).
for case in "--chroma exact|--chroma exact is the library's 8-bit bytes" "--png p.png|--png shows 8-bit frames" \
            "--bit-depth 12|--bit-depth '12' is neither 8 nor 10" "--codec mpeg4|takes no 10-bit 4:2:0 frames"; do
  IFS='|' read -r options reason <<< "$case"
  rm -f refused.mp4
  # shellcheck disable=SC2086
  "$tool" dewarp --calib "$rig" --quiet $options hdr10.mp4 refused.mp4 2> err.txt && fail "'$options': accepted"
  grep -q -- "$reason" err.txt || fail "'$options': $(cat err.txt)"
  [ ! -e refused.mp4 ] || fail "'$options': an output was left"
done
echo "10-bit: --chroma exact, --png, another depth and an 8-bit encoder refused with the reason"

# 3. Refusals before any output: an existing output without -y, the input as output, a size
#    that is no stereo frame (eyes 127 pixels wide), an output that cannot be created, a
#    directory as output.
cp vr-sbs.mp4 kept.mp4
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=254x128:rate=25" -frames:v 3 -c:v libx264 -pix_fmt yuv420p odd.mp4
mkdir -p folder.mp4
for case in "kept.mp4|exists; -y replaces it" "clip.mp4|is the input file" "no/such/dir/out.mp4|cannot create" \
  "folder.mp4|folder.mp4 is a directory"; do
  out=${case%%|*}
  status=0
  "$tool" dewarp --calib "$rig" --quiet clip.mp4 "$out" 2> err.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "${case#*|}" err.txt || fail "$out: status $status, $(cat err.txt)"
done
cmp -s kept.mp4 vr-sbs.mp4 || fail "an existing output was touched without -y"
"$tool" dewarp --calib "$rig" --quiet -y --frames 2 clip.mp4 kept.mp4
[ "$(probe kept.mp4 nb_read_frames)" = "nb_read_frames=2" ] || fail "-y did not replace the output"
status=0
"$tool" dewarp --calib "$rig" odd.mp4 odd-out.mp4 2> err.txt || status=$?
[ "$status" -eq 1 ] && grep -q "multiple of 4" err.txt && [ ! -e odd-out.mp4 ] || fail "odd size: $(cat err.txt)"
echo "refused: an existing output, the input as output, an output that cannot be created, a directory, a 254x128 video"

# 4. An input cut short: reported, and the frames decoded before the cut kept in a valid file.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v 50 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p long.mkv
head -c $(($(stat -c %s long.mkv) / 2)) long.mkv > cut.mkv
status=0
"$tool" dewarp --calib "$rig" --quiet cut.mkv cut-out.mp4 2> err.txt || status=$?
[ "$status" -eq 1 ] && grep -q "cut short" err.txt || fail "cut input: status $status, $(cat err.txt)"
kept=$(probe cut-out.mp4 nb_read_frames)
[ "${kept#nb_read_frames=}" -gt 10 ] && [ "${kept#nb_read_frames=}" -lt 50 ] || fail "cut input: output has $kept"
echo "cut input: reported ($(head -1 err.txt | cut -c1-80)...), $kept kept"

# 5. Ctrl-C mid-job: status 130 and a playable file with the frames done. A slow preset keeps the
#    job going while the signal is sent.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x640:rate=25" -frames:v 400 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p slow.mkv
"$tool" dewarp --calib "$rig" --preset veryslow --progress slow.mkv stopped.mp4 2> progress.txt &
pid=$!
for _ in $(seq 200); do
  tr '\r' '\n' < progress.txt | grep -Eq "^nuvrel dewarp: ([3-9]|[1-9][0-9]+)/" && break
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "Ctrl-C: status $status, $(tr '\r' '\n' < progress.txt | tail -2)"
done_frames=$(grep -o "holds the [0-9]* frames" progress.txt | grep -o "[0-9]*")
[ "$(probe stopped.mp4 nb_read_frames)" = "nb_read_frames=$done_frames" ] && [ "$done_frames" -lt 400 ] \
  || fail "Ctrl-C: $done_frames frames reported, $(probe stopped.mp4 nb_read_frames) in the file"
ffmpeg -nostdin -v error -i stopped.mp4 -f null - || fail "Ctrl-C: the output does not play"
echo "Ctrl-C: status 130, $done_frames frames in a playable file"

# 6. A full disk (a file size limit: the writes fail as they would on a full file system): the
#    reason, status 1, and no file left, neither the output nor its temporary name.
status=0
(ulimit -f 64; exec "$tool" dewarp --calib "$rig" --quiet --crf 0 slow.mkv full.mp4) 2> err.txt || status=$?
[ "$status" -eq 1 ] && grep -q "cannot write full.mp4: File too large" err.txt || fail "full disk: status $status, $(cat err.txt)"
leftovers=$(ls | grep "^full" || true)
[ -z "$leftovers" ] || fail "full disk: left $leftovers"
echo "full disk: status 1, $(cat err.txt | cut -c1-60), nothing left"
echo "video test passed"
