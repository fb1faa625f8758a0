#!/usr/bin/env bash
# nuvrel dewarp between two ffmpeg processes, as the README shows it, and the NV21 byte order.
#
#   ffmpeg_round_trip.sh NUVREL RIG WORKDIR
#
# 1. ffmpeg makes a few frames of its test pattern as a raw NV21 stream, nuvrel dewarps it from a
#    pipe to a pipe, and ffmpeg encodes the result (lossless); ffprobe must count every frame at
#    the stereo size, and ffmpeg's decoding must give back exactly the bytes nuvrel wrote.
# 2. ffmpeg's NV21 carries V before U in each chroma pair, as the library and the tool assume: a
#    red frame's first chroma byte is V (high for red), a blue frame's is V (low for blue), and a
#    frame with a red left eye and a blue right eye comes out of nuvrel red on the left and blue on
#    the right, both in nuvrel's own preview picture and in ffmpeg's reading of nuvrel's output.
#
# Exits 77 (skipped) when ffmpeg or ffprobe is not installed.
set -euo pipefail

tool=$1
rig=$2
work=$3

if ! command -v ffmpeg >/dev/null 2>&1 || ! command -v ffprobe >/dev/null 2>&1; then
  echo "ffmpeg is not installed; skipped"
  exit 77
fi

# shellcheck source=script_support.sh
source "$(dirname "$0")/script_support.sh"
start_in "$work"

width=256
height=128
frames=5
eye=$((width / 2))
frame_bytes=$((width * height * 3 / 2))

# 1. The pipeline.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v "$frames" \
    -f rawvideo -pix_fmt nv21 - \
  | "$tool" dewarp --calib "$rig" --size "${width}x${height}" - - \
  | tee dewarped.nv21 \
  | ffmpeg -nostdin -v error -f rawvideo -pix_fmt nv21 -s "${width}x${height}" -i - -c:v ffv1 dewarped.mkv

[ "$(stat -c %s dewarped.nv21)" -eq $((frames * frame_bytes)) ] || fail "nuvrel wrote $(stat -c %s dewarped.nv21) bytes"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=width,height,nb_read_frames -of csv=p=0 dewarped.mkv)
[ "$probe" = "${width},${height},${frames}" ] || fail "ffprobe reads '$probe', expected '${width},${height},${frames}'"
ffmpeg -nostdin -v error -i dewarped.mkv -f rawvideo -pix_fmt nv21 decoded.nv21
cmp -s dewarped.nv21 decoded.nv21 || fail "ffmpeg does not decode the bytes nuvrel wrote"
echo "pipeline: $frames frames of ${width}x${height} through nuvrel dewarp and back"

# 2. Byte order. bytes FILE OFFSET COUNT: the unsigned bytes there, blank separated.
bytes() {
  od -An -tu1 -j "$2" -N "$3" "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}
ffmpeg -nostdin -v error -f lavfi -i "color=c=red:size=${eye}x${height}" -frames:v 1 -f rawvideo -pix_fmt nv21 red.nv21
ffmpeg -nostdin -v error -f lavfi -i "color=c=blue:size=${eye}x${height}" -frames:v 1 -f rawvideo -pix_fmt nv21 blue.nv21
read -r red_v red_u <<< "$(bytes red.nv21 $((eye * height)) 2)"
read -r blue_v blue_u <<< "$(bytes blue.nv21 $((eye * height)) 2)"
# BT.601 video range: red has V 240, U 90; blue has V 110, U 240.
[ "$red_v" -gt 200 ] && [ "$red_u" -lt 120 ] || fail "red's chroma pair is V=$red_v U=$red_u, expected V first (240, 90)"
[ "$blue_v" -lt 140 ] && [ "$blue_u" -gt 200 ] || fail "blue's chroma pair is V=$blue_v U=$blue_u, expected V first (110, 240)"
echo "byte order: red V=$red_v U=$red_u, blue V=$blue_v U=$blue_u (V first)"

ffmpeg -nostdin -v error -f lavfi -i "color=c=red:size=${eye}x${height}" -f lavfi -i "color=c=blue:size=${eye}x${height}" \
  -filter_complex hstack -frames:v 1 -f rawvideo -pix_fmt nv21 red-blue.nv21
"$tool" dewarp --calib "$rig" --size "${width}x${height}" --png preview.png red-blue.nv21 red-blue-out.nv21
ffmpeg -nostdin -v error -i preview.png -f rawvideo -pix_fmt rgb24 preview.rgb
ffmpeg -nostdin -v error -f rawvideo -pix_fmt nv21 -s "${width}x${height}" -i red-blue-out.nv21 \
  -f rawvideo -pix_fmt rgb24 output.rgb
middle_row=$((height / 2))
for picture in preview.rgb output.rgb; do
  read -r lr lg lb <<< "$(bytes "$picture" $(((middle_row * width + eye / 2) * 3)) 3)"
  read -r rr rg rb <<< "$(bytes "$picture" $(((middle_row * width + eye + eye / 2) * 3)) 3)"
  [ "$lr" -gt 220 ] && [ "$lg" -lt 35 ] && [ "$lb" -lt 35 ] || fail "$picture: left eye is ($lr,$lg,$lb), expected red"
  [ "$rr" -lt 35 ] && [ "$rg" -lt 35 ] && [ "$rb" -gt 220 ] || fail "$picture: right eye is ($rr,$rg,$rb), expected blue"
  echo "$picture: left eye ($lr,$lg,$lb), right eye ($rr,$rg,$rb)"
done
echo "ffmpeg round trip passed"
