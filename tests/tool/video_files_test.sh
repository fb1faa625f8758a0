#!/usr/bin/env bash
# nuvrel dewarp on files shaped like cameras' and editors' files, one row per behaviour: valid
# inputs that must convert whole with their timestamps, damage survived, the two inputs that once
# made the tool read out of bounds (a pixel format that changes mid-stream, an audio stream that
# appears mid-file), colour levels, audio the container cannot hold, names, encoders, metadata,
# signals and the user's files left alone.
#
#   video_files_test.sh NUVREL RIG WORKDIR VIDEO_BUILT
#
# Every input is made here with ffmpeg, a few frames of 256x96 (eyes of the rig's 4:3 shape).
# Timestamps are compared with ffprobe's reading of the input, relative to the first frame (the
# output starts at 0). Exits 77 (skipped) without video support or without ffmpeg.
set -euo pipefail

tool=$1
rig=$2
work=$3
video_built=$4
# shellcheck source=script_support.sh
source "$(dirname "$0")/script_support.sh"

if [ "$video_built" != "ON" ] || ! command -v ffmpeg >/dev/null 2>&1 || ! command -v ffprobe >/dev/null 2>&1; then
  echo "no video support or no ffmpeg; skipped"
  exit 77
fi
start_in "$work"

make() {
  ffmpeg -nostdin -v error -y "$@"
}
dewarp() {
  "$tool" dewarp --calib "$rig" --quiet "$@"
}
size=256x96
pattern="testsrc2=size=$size:rate=25"
tone="sine=frequency=440:sample_rate=48000"
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p)

# frames FILE: the video frames ffprobe decodes.
frames() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1"
}
# times FILE: the video frames' times, relative to the first, one a line.
times() {
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of default=nw=1:nk=1 "$1" |
    awk '/^-?[0-9]/ { if (n++ == 0) first = $1; printf "%.3f\n", $1 - first }'
}
# same_times A B: the frames' relative times agree to 2 ms.
same_times() {
  paste <(times "$1") <(times "$2") |
    awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 0.002 || NF != 2) bad = 1 } END { exit bad }'
}
stream() {  # stream FILE SELECTOR ENTRY
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1" | head -1 | sed 's/,*$//' 
}

make -f lavfi -i "$pattern" -f lavfi -i "$tone" -t 2 -g 12 "${x264[@]}" -c:a aac base.mp4
make -i base.mp4 -c copy -f mpegts part.ts

# The rows are independent (each section makes its own files from base.mp4): they run side by
# side, each with its own messages file, and the test fails when any of them does.
# 1. Valid files: exit 0, every frame, the input's times; the output starts at 0.
section_1() {
  make -i base.mp4 -c copy -output_ts_offset 10 offset.mkv                    # a start offset
  make -ss 1.3 -i base.mp4 -c copy editlist.mp4                              # an edit list
  make -f lavfi -t 1 -i "$pattern" -f lavfi -t 2 -i "$tone" "${x264[@]}" -c:a aac longaudio.mp4
  make -f lavfi -i "$pattern" -frames:v 16 -vf "settb=1/1000,setpts='if(lt(N,8),N*0.04,0.32+(N-8)*0.1)/TB'" \
    -fps_mode passthrough "${x264[@]}" vfr.mkv                                # variable frame rate
  make -f lavfi -i "$pattern" -frames:v 12 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 clip.webm
  cp base.mp4 camera.bin                                                      # known by content
  for input in offset.mkv editlist.mp4 longaudio.mp4 vfr.mkv clip.webm camera.bin; do
    out=valid-${input%.*}.mp4
    dewarp "$input" "$out" 2> err-1.txt || fail "$input: $(cat err-1.txt)"
    [ "$(frames "$out")" = "$(frames "$input")" ] || fail "$input: $(frames "$out") frames of $(frames "$input")"
    same_times "$input" "$out" || fail "$input: times differ: $(paste <(times "$input") <(times "$out") | head -20)"
    start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$out")
    awk -v s="$start" 'BEGIN { exit !(s < 0.1) }' || fail "$input: the output starts at $start"
    echo "$input: $(frames "$out") frames at the input's times, from $start s"
  done
  # The longer audio is kept whole; a constant-rate .webm gives steady packet durations.
  audio=$(stream valid-longaudio.mp4 a:0 duration)
  awk -v d="$audio" 'BEGIN { exit !(d > 1.9) }' || fail "longaudio: the audio lasts $audio s"
  steps=$(ffprobe -v error -select_streams v:0 -show_entries packet=duration -of csv=p=0 valid-clip.mp4 | sort -u | wc -l)
  [ "$steps" -eq 1 ] || fail "webm: $steps different frame durations"
  # The variable-rate input's last frame keeps its length.
  last_of() {
    ffprobe -v error -select_streams v:0 -show_entries packet=duration_time -of default=nw=1:nk=1 "$1" | tail -1
  }
  last=$(last_of valid-vfr.mp4)
  [ "$last" = "$(last_of vfr.mkv)" ] || fail "vfr: the last frame lasts $last s, in the input $(last_of vfr.mkv) s"
  echo "longer audio kept ($audio s), webm steady, vfr's last frame $last s"

  # Transport streams joined with cat, as cameras write chapters: in order, in sync, the whole length.
  cat part.ts part.ts > joined.ts
  dewarp joined.ts joined.mp4 2> err-1.txt || fail "joined.ts: $(cat err-1.txt)"
  [ "$(frames joined.mp4)" = 100 ] || fail "joined.ts: $(frames joined.mp4) frames"
  video=$(stream joined.mp4 v:0 duration)
  audio=$(stream joined.mp4 a:0 duration)
  awk -v v="$video" -v a="$audio" 'BEGIN { exit !(v > 3.9 && v < 4.1 && a > 3.8 && a < 4.1) }' \
    || fail "joined.ts: video $video s, audio $audio s"
  echo "joined.ts: 100 frames, video $video s, audio $audio s"
}

# 2. A truncated transport stream is reported; so is a cut Matroska file (see video_test.sh).
section_2() {
  head -c $(($(stat -c %s part.ts) / 2 + 100)) part.ts > half.ts
  status=0
  dewarp half.ts half.mp4 2> err-2.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "cut short" err-2.txt || fail "half.ts: status $status, $(cat err-2.txt)"
  echo "half.ts: reported cut short"
}

# 3. Damage: a packet whose NAL length is garbled is read past (exit 0, counted, the frames around
#    it kept); with --stop-on-damage the job stops there with status 1, the frames before kept.
section_3() {
  offset=$(ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 base.mp4 | sed -n 20p)
  cp base.mp4 damaged.mp4
  printf '\377\377\377\377' | dd of=damaged.mp4 bs=1 seek="$offset" conv=notrunc status=none
  decoded=$(ffmpeg -nostdin -v quiet -i damaged.mp4 -map 0:v -f framecrc - | grep -vc '^#')
  dewarp damaged.mp4 damaged-out.mp4 2> err-3.txt || fail "damaged.mp4: $(cat err-3.txt)"
  grep -q "damaged.mp4 is damaged: 1 video packet could not be decoded" err-3.txt || fail "damaged.mp4: $(cat err-3.txt)"
  # FFmpeg's own line about it stands on a line of its own, never glued onto the progress line.
  "$tool" dewarp --calib "$rig" --progress -y damaged.mp4 damaged-out.mp4 2> progress-3.txt
  tr '\r' '\n' < progress-3.txt | grep -q "^\[h264 @" || fail "damaged.mp4: FFmpeg's line: $(cat -A progress-3.txt | head -5)"
  tr '\r' '\n' < progress-3.txt | grep -q "frames.*\[h264 @" && fail "damaged.mp4: glued: $(cat -A progress-3.txt | head -5)"
  kept=$(frames damaged-out.mp4)
  [ "$kept" -ge $((decoded - 12)) ] || fail "damaged.mp4: $kept frames kept, ffmpeg decodes $decoded"
  status=0
  dewarp --stop-on-damage damaged.mp4 stopped.mp4 2> err-3.txt || status=$?
  [ "$status" -eq 1 ] && [ "$(frames stopped.mp4)" -lt "$kept" ] || fail "--stop-on-damage: status $status, $(cat err-3.txt)"
  echo "damaged.mp4: $kept frames kept (ffmpeg decodes $decoded), --stop-on-damage stops at $(frames stopped.mp4)"
}

# 4. The two inputs that once read out of bounds: yuv444p then yuv420p10le in one stream, and an
#    audio stream that begins in the second of two joined files.
section_4() {
  make -f lavfi -i "$pattern" -frames:v 5 -c:v libx264 -preset ultrafast -pix_fmt yuv444p -f mpegts p444.ts
  make -f lavfi -i "$pattern" -frames:v 5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le -f mpegts p10.ts
  cat p444.ts p10.ts > formats.ts
  dewarp formats.ts formats.mp4 2> err-4.txt || fail "formats.ts: $(cat err-4.txt)"
  [ "$(frames formats.mp4)" -eq 10 ] || fail "formats.ts: $(frames formats.mp4) frames"
  make -f lavfi -i "$pattern" -frames:v 150 "${x264[@]}" -f mpegts silent.ts  # past the 5 s probed at open
  make -f lavfi -i "$pattern" -f lavfi -i "$tone" -frames:v 10 "${x264[@]}" -c:a aac -f mpegts -streamid 1:0x101 talking.ts
  cat silent.ts talking.ts > late-audio.ts
  dewarp late-audio.ts late-audio.mp4 2> err-4.txt || fail "late-audio.ts: $(cat err-4.txt)"
  grep -q "begins after the start of the file; it is left out" err-4.txt || fail "late-audio.ts: $(cat err-4.txt)"
  [ "$(frames late-audio.mp4)" -eq 160 ] || fail "late-audio.ts: $(frames late-audio.mp4) frames"
  echo "a format change mid-stream and an audio stream mid-file: every frame, no fault"
}

# 5. Colour: a full-range yuvj422p MJPEG keeps its white and its tag.
section_5() {
  make -f lavfi -i "color=white:size=$size" -frames:v 2 -c:v mjpeg -pix_fmt yuvj422p white.avi
  "$tool" dewarp --calib "$rig" --quiet --outside edge --frames 1 white.avi white.nv21
  white=$(od -An -tu1 -j $((48 * 256 + 64)) -N 1 white.nv21 | tr -d ' ')
  [ "$white" -ge 250 ] || fail "yuvj422p: white is $white"
  dewarp white.avi white.mp4
  [ "$(stream white.mp4 v:0 color_range)" = pc ] || fail "yuvj422p: tagged $(stream white.mp4 v:0 color_range)"
  # Black outside the lens at the full range's level.
  "$tool" dewarp --calib "$rig" --quiet --outside black --frames 1 white.avi black.nv21
  black=$(head -c $((256 * 96)) black.nv21 | od -An -tu1 -v | tr -s ' ' '\n' | sort -n | sed -n 2p)
  [ "$black" -eq 0 ] || fail "yuvj422p: black outside the lens is $black"
  echo "yuvj422p: white stays $white, black is $black, tagged full range"
}

# 6. Audio the container cannot hold is transcoded, every track with its language and default.
section_6() {
  make -f lavfi -i "$pattern" -f lavfi -i "$tone" -f lavfi -i "$tone" -t 1 -map 0 -map 1 -map 2 "${x264[@]}" \
    -c:a:0 pcm_s16le -c:a:1 flac -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu \
    -disposition:a:0 0 -disposition:a:1 default tracks.mkv
  dewarp tracks.mkv tracks.mp4 2> err-6.txt || fail "tracks.mkv: $(cat err-6.txt)"
  tracks=$(ffprobe -v error -select_streams a -show_entries stream=codec_name:stream_tags=language:stream_disposition=default \
    -of csv=p=0 tracks.mp4 | tr '\n' ' ')
  [ "$tracks" = "aac,0,eng aac,1,deu " ] || fail "tracks.mkv: audio is '$tracks'"
  [ "$(grep -c "it is transcoded to aac" err-6.txt)" -eq 2 ] || fail "tracks.mkv: $(cat err-6.txt)"
  echo "pcm and flac into mp4: $tracks"
}

# 7. Names: a .webm output is a VP9 video; an audio name is refused before anything is read;
#    an existing file (video or raw) is left alone without -y, and by a job that writes no frame.
section_7() {
  dewarp --frames 3 base.mp4 out.webm
  [ "$(stream out.webm v:0 codec_name)" = vp9 ] || fail "out.webm: $(stream out.webm v:0 codec_name)"
  # An audio container, and one that takes a picture only as cover art.
  for audio in out.wav out.mp3; do
    status=0
    dewarp base.mp4 "$audio" 2> err-7.txt || status=$?
    [ "$status" -eq 2 ] && [ ! -e "$audio" ] || fail "$audio: status $status, $(cat err-7.txt)"
  done
  for kept in x.webm x.nv21; do
    echo precious > "$kept"
    status=0
    dewarp base.mp4 "$kept" 2> err-7.txt || status=$?
    [ "$status" -eq 1 ] && grep -q "exists; -y replaces it" err-7.txt && [ "$(cat "$kept")" = precious ] \
      || fail "$kept: status $status, $(cat err-7.txt)"
  done
  make -f lavfi -i "$pattern" -frames:v 3 "${x264[@]}" -bsf:v "noise=drop=1" empty.mp4
  status=0
  dewarp -y empty.mp4 x.webm 2> err-7.txt || status=$?
  [ "$status" -eq 1 ] && [ "$(cat x.webm)" = precious ] || fail "no frame: status $status, $(cat err-7.txt)"
  echo "out.webm is vp9, out.wav and out.mp3 refused, existing files kept"
}

# 8. Encoders: a codec's name, hvc1 and the index at the front, svt-av1 on its own defaults, a
#    crf out of range, the note about wide H.264.
section_8() {
  dewarp --codec hevc --frames 3 base.mp4 hevc.mp4
  [ "$(stream hevc.mp4 v:0 codec_name,codec_tag_string)" = hevc,hvc1 ] || fail "hevc: $(stream hevc.mp4 v:0 codec_tag_string)"
  moov=$(grep -obUa moov hevc.mp4 | head -1 | cut -d: -f1)
  mdat=$(grep -obUa mdat hevc.mp4 | head -1 | cut -d: -f1)
  [ "$moov" -lt "$mdat" ] || fail "hevc.mp4: moov at $moov, mdat at $mdat"
  "$tool" dewarp --calib "$rig" --quiet --codec libsvtav1 --frames 3 base.mp4 av1.mp4 2> err-8.txt || fail "svtav1: $(cat err-8.txt)"
  status=0
  dewarp --crf 55 base.mp4 crf.mp4 2> err-8.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "outside the range of libx264, 0 to 51" err-8.txt || fail "--crf 55: $(cat err-8.txt)"
  dewarp --bitrate 1.5M --frames 3 base.mp4 rate.mp4 || fail "--bitrate 1.5M"
  make -f lavfi -i "testsrc2=size=4104x96:rate=25" -frames:v 2 "${x264[@]}" wide.mp4
  dewarp wide.mp4 wide-out.mp4 2> err-8.txt
  grep -q "most headsets decode H.264 wider than 4096" err-8.txt || fail "wide: $(cat err-8.txt)"
  grep -q "warning: .* is calibrated at 1280x960" err-8.txt || fail "wide: no aspect warning: $(cat err-8.txt)"
  echo "hevc as hvc1 with moov first, svt-av1, --crf range, --bitrate 1.5M, the wide H.264 note, the aspect warning"
}

# 9. Metadata: tags, chapters and subtitles carried where the container takes them.
section_9() {
  printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' > words.srt
  printf ';FFMETADATA1\ntitle=Rig test\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n' > meta.txt
  make -i base.mp4 -i words.srt -i meta.txt -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c copy -c:s srt meta.mkv
  dewarp meta.mkv meta-out.mkv
  dewarp meta.mkv meta-out.mp4 2> err-9.txt
  [ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 meta-out.mkv)" = "Rig test" ] || fail "meta: title"
  [ "$(ffprobe -v error -show_chapters -of csv=p=0 meta-out.mp4 | wc -l)" -eq 1 ] || fail "meta: chapters"
  [ "$(stream meta-out.mkv s:0 codec_name)" = subrip ] || fail "meta: subtitles in mkv"
  grep -q "subrip subtitles of stream 2 cannot go into" err-9.txt || fail "meta: $(cat err-9.txt)"
  echo "tags, chapters and subtitles carried; subtitles mp4 cannot hold noted"
}

# 10. What the output makes of the input, said once: a rotated phone video, interlacing, 10-bit HDR
# (10-bit out, with its tags and side data).
section_10() {
  make -i base.mp4 -c copy -metadata:s:v rotate=90 rotated.mp4
  make -f lavfi -i "$pattern" -frames:v 4 "${x264[@]}" -flags +ildct+ilme -x264opts tff=1 interlaced.mkv
  make -f lavfi -i "$pattern" -frames:v 3 -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
    -x265-params "log-level=error:hdr10=1:max-cll=1000,400:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)" hdr.mkv
  for case in "rotated.mp4|shown rotated by 90 degrees" "interlaced.mkv|is interlaced" "hdr.mkv|is yuv420p10le: its frames are converted to P010 with swscale"; do
    input=${case%%|*}
    dewarp "$input" "said-${input%.*}.mkv" 2> err-10.txt || fail "$input: $(cat err-10.txt)"
    [ "$(grep -c "${case#*|}" err-10.txt)" -eq 1 ] || fail "$input: $(cat err-10.txt)"
  done
  [ "$(stream said-hdr.mkv v:0 color_transfer)" = smpte2084 ] || fail "hdr: transfer $(stream said-hdr.mkv v:0 color_transfer)"
  ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of default=nw=1 said-hdr.mkv > hdr.txt
  grep -q "max_content=1000" hdr.txt && grep -q "max_luminance=1000" hdr.txt || fail "hdr: side data $(cat hdr.txt)"
  [ "$(stream said-hdr.mkv v:0 pix_fmt)" = yuv420p10le ] || fail "hdr: $(stream said-hdr.mkv v:0 pix_fmt)"
  echo "rotation, interlacing and the 10-bit conversion said once; HDR stays 10-bit with its tags and side data"
}

# 11. Signals: SIGTERM ends the job whole with 143; a second one leaves no temporary file; the
# same signal twice at once (as `timeout` sends it, to the tool and to its process group) is one.
section_11() {
  make -f lavfi -i "testsrc2=size=640x240:rate=25" -frames:v 300 "${x264[@]}" long.mkv
  for signals in 1 2 at-once; do
    out=term-$signals.mp4
    # A second signal ends the process from its handler, its threads still running: by design,
    # so ThreadSanitizer is not to call them leaked.
    leaks=$([ "$signals" = 2 ] && echo 0 || echo 1)
    TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=$leaks" \
      "$tool" dewarp --calib "$rig" --preset veryslow --progress long.mkv "$out" 2> progress-11.txt &
    pid=$!
    for _ in $(seq 200); do
      tr '\r' '\n' < progress-11.txt | grep -Eq "^nuvrel dewarp: ([3-9]|[1-9][0-9]+)/" && break
      sleep 0.05
    done
    kill -TERM "$pid"
    if [ "$signals" = at-once ]; then
      kill -TERM "$pid"
    elif [ "$signals" = 2 ]; then
      for _ in $(seq 100); do grep -q "finishing" progress-11.txt && break; sleep 0.02; done
      sleep 0.3  # a second request, not the first one's echo
      kill -TERM "$pid"
    fi
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 143 ] && grep -q "finishing \.\.\." progress-11.txt || fail "SIGTERM x$signals: status $status"
    leftover=$(ls | grep "^$out\..*\.part$" || true)
    [ -z "$leftover" ] || fail "SIGTERM x$signals: $leftover left"
    if [ "$signals" != 2 ]; then
      ffmpeg -nostdin -v error -i "$out" -f null - || fail "SIGTERM x$signals: the output does not play"
    else
      [ ! -e "$out" ] || fail "SIGTERM twice: $out was written"
    fi
  done
  echo "SIGTERM: 143 with a playable file; twice: no temporary file left; twice at once: one request"
}

pids=()
for section in 1 2 3 4 5 6 7 8 9 10 11; do
  ( set -e; "section_$section" ) &
  pids+=("$!")
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ "$status" -eq 0 ] || fail "a section failed (its message is above)"
echo "video files test passed"
