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
  # A size change mid-stream: the rig's shape goes on (scaled to the first size, said once), any
  # other shape stops there with the frames before it.
  for part in 512x192 256x128; do
    make -f lavfi -i "testsrc2=size=$part:rate=25" -frames:v 5 "${x264[@]}" -f mpegts "size-$part.ts"
  done
  make -f lavfi -i "$pattern" -frames:v 5 "${x264[@]}" -f mpegts size-first.ts
  cat size-first.ts size-512x192.ts size-first.ts > resized.ts
  cat size-first.ts size-256x128.ts > reshaped.ts
  for case in "resized.ts|0|15|changes its frame size to 512x192 at 0.20 s; its frames are scaled to the first size" \
    "reshaped.ts|1|5|its size changes to 256x128, whose eyes are not of the rig's shape"; do
    IFS='|' read -r input expected count said <<< "$case"
    status=0
    dewarp "$input" "sized-${input%.ts}.mp4" 2> err-4.txt || status=$?
    [ "$status" -eq "$expected" ] && [ "$(grep -c "$said" err-4.txt)" -eq 1 ] || fail "$input: status $status, $(cat err-4.txt)"
    [ "$(frames "sized-${input%.ts}.mp4")" -eq "$count" ] && [ "$(stream "sized-${input%.ts}.mp4" v:0 width)" -eq 256 ] \
      || fail "$input: $(frames "sized-${input%.ts}.mp4") frames, $(stream "sized-${input%.ts}.mp4" v:0 width) wide"
  done
  echo "a size change of the rig's shape goes on, scaled; another shape stops"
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
  [ "$status" -eq 2 ] && grep -q "outside the range of libx264, 0 to 51" err-8.txt || fail "--crf 55: $(cat err-8.txt)"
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
  echo "tags, chapters and subtitles carried"
  # Text subtitles between containers: copied where the container holds them, else converted to
  # its own text subtitles (with a note), their words and times unchanged.
  printf '1\n00:00:00,000 --> 00:00:00,500\nhello\n\n2\n00:00:00,600 --> 00:00:01,000\nworld\n' > two.srt
  make -i base.mp4 -i two.srt -map 0:v -map 1 -c:v copy -c:s ass ass.mkv
  make -i base.mp4 -i two.srt -map 0:v -map 1 -c:v copy -c:s mov_text movtext.mp4
  make -i base.mp4 -i two.srt -map 0:v -map 1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:s webvtt vtt.webm
  words() {
    ffmpeg -nostdin -v error -i "$1" -map 0:s:0 -f srt - | tr -d '\r' | tr '\n' ' '
  }
  for case in "meta.mkv mp4 mov_text" "ass.mkv mp4 mov_text" "ass.mkv mov mov_text" "vtt.webm mp4 mov_text" \
    "movtext.mp4 mkv ass" "movtext.mp4 webm webvtt" "ass.mkv webm webvtt" "movtext.mp4 mov mov_text"; do
    read -r input extension codec <<< "$case"
    out=subtitles-${input%.*}.$extension
    dewarp "$input" "$out" 2> err-9.txt || fail "$input -> $out: $(cat err-9.txt)"
    [ "$(stream "$out" s:0 codec_name)" = "$codec" ] || fail "$out: subtitles '$(stream "$out" s:0 codec_name)': $(cat err-9.txt)"
    [ -n "$(words "$input")" ] && [ "$(words "$out")" = "$(words "$input")" ] \
      || fail "$out: '$(words "$out")', expected '$(words "$input")'"
    echo "$input -> $out: $codec"
  done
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

# 12. What the camera recorded beside the video: data tracks (a camm and a gpmd track as motion
#     data, a tmcd timecode), Opus audio, a second video stream and a cover picture, copied where
#     the container takes them, with their payloads unchanged, and a note for each left out.
section_12() {
  head -c 4096 /dev/zero | tr '\0' 'G' > motion.bin
  # FFmpeg's muxer writes a gpmd entry but none for camm: the first track is written as gpmd and
  # its sample entry renamed to the camm entry (the same plain entry, the same size).
  make -f lavfi -i "$pattern" -f data -i motion.bin -f data -i motion.bin -map 0 -map 1 -map 2 -t 1 "${x264[@]}" \
    -c:d copy -tag:d gpmd -bsf:d "setts=ts=N*18000" -timecode 01:00:00:00 gpmd2.mov
  perl -0777 -pe 's/\x00\x00\x00\x14gpmd/\x00\x00\x00\x14camm/' gpmd2.mov > telemetry.mov
  make -f lavfi -i "color=red:size=32x32" -frames:v 1 cover.png
  make -f lavfi -i "$pattern" -f lavfi -i "$tone" -f lavfi -i "testsrc=size=64x32:rate=25" -i cover.png \
    -map 0 -map 1 -map 2 -map 3 -t 1 "${x264[@]}" -c:v:2 png -disposition:v:2 attached_pic -c:a libopus extras.mp4
  streams() {
    ffprobe -v error -show_entries stream=codec_name,codec_type,codec_tag_string:stream_disposition=attached_pic \
      -of csv "$1" | grep '^stream,' | sed 's/^stream,//; s/,side_data.*//; s/,*$//' | tr '\n' ' '
  }
  # payload FILE TAG: the packets of the data track with that tag, their times and contents.
  payload() {
    local index
    index=$(ffprobe -v error -show_entries stream=index,codec_tag_string -of csv=p=0 "$1" | grep ",$2$" | cut -d, -f1)
    ffprobe -v error -show_data_hash crc32 -select_streams "$index" -show_entries packet=pts_time,data_hash -of csv=p=0 "$1"
  }
  local none="h264,video,[0][0][0][0],0"
  for case in \
    "telemetry.mov|mp4|h264,video,avc1,0 unknown,data,camm,0 bin_data,data,gpmd,0 unknown,data,tmcd,0 |-" \
    "telemetry.mov|mov|h264,video,avc1,0 unknown,data,camm,0 bin_data,data,gpmd,0 unknown,data,tmcd,0 |-" \
    "telemetry.mov|mkv|$none |data track (camm) of stream 1 cannot go into" \
    "telemetry.mov|m4v|h264,video,avc1,0 |data track (gpmd) of stream 2 cannot go into" \
    "telemetry.mov|ts|h264,video,[27][0][0][0],0 |timecode track of stream 3 cannot go into" \
    "extras.mp4|mp4|h264,video,avc1,0 opus,audio,Opus,0 h264,video,avc1,0 png,video,[0][0][0][0],1 |-" \
    "extras.mp4|mkv|$none opus,audio,[0][0][0][0],0 $none png,video,[0][0][0][0],1 |-" \
    "extras.mp4|webm|vp9,video,[0][0][0][0],0 opus,audio,[0][0][0][0],0 |cover picture (png) of stream 3 cannot go into" \
    "extras.mp4|mov|h264,video,avc1,0 aac,audio,mp4a,0 h264,video,avc1,0 |cover picture (png) of stream 3 cannot go into" \
    "extras.mp4|flv|$none mp3,audio,[0][0][0][0],0 |h264 video of stream 2 cannot go into" \
    "extras.mp4|avi|h264,video,H264,0 mp3,audio,U[0][0][0],0 |h264 video of stream 2 cannot go into"; do
    IFS='|' read -r input extension expected note <<< "$case"
    out=carried-${input%.*}.$extension
    dewarp "$input" "$out" 2> err-12.txt || fail "$input -> $out: $(cat err-12.txt)"
    [ "$(streams "$out")" = "$expected" ] || fail "$out: streams '$(streams "$out")', expected '$expected'"
    if [ "$note" = - ]; then
      ! grep -q "left out\|transcoded" err-12.txt || fail "$out: $(cat err-12.txt)"
    else
      grep -q "$note" err-12.txt || fail "$out: no '$note' in: $(cat err-12.txt)"
    fi
    echo "$input -> $out: $expected"
  done
  for out in carried-telemetry.mp4 carried-telemetry.mov; do
    for tag in camm gpmd; do
      [ -n "$(payload telemetry.mov $tag)" ] && [ "$(payload "$out" $tag)" = "$(payload telemetry.mov $tag)" ] \
        || fail "$out: the $tag packets differ: $(payload "$out" $tag | head -3)"
    done
    tc=$(ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of default=nw=1:nk=1 "$out")
    [ "$tc" = 01:00:00:00 ] || fail "$out: timecode '$tc'"
  done
  echo "camm and gpmd packets unchanged, the timecode kept"
}

# 13. The VR180 metadata in every container that has a place for it (a QuickTime file gets the
#     boxes FFmpeg writes into MP4 only, its index still at the front and its frames the same),
#     and a warning from every other one.
section_13() {
  for case in "mp4|yes" "mkv|yes" "webm|yes" "mov|yes" "ts|no" "m2ts|no" "avi|no" "flv|no"; do
    IFS='|' read -r extension carries <<< "$case"
    out=vr.$extension
    dewarp --frames 3 base.mp4 "$out" 2> err-13.txt || fail "$out: $(cat err-13.txt)"
    marks=$(ffprobe -v error -select_streams v:0 -show_entries stream_side_data=side_data_type -of csv=p=0 "$out" |
      grep -c "Stereo 3D\|Spherical" || true)
    warned=$(grep -c "muxer writes no VR180 metadata" err-13.txt || true)
    if [ "$carries" = yes ]; then
      [ "$marks" -eq 2 ] && [ "$warned" -eq 0 ] || fail "$out: $marks marks, $(cat err-13.txt)"
    else
      [ "$warned" -eq 1 ] || fail "$out: no warning: $(cat err-13.txt)"
    fi
  done
  moov=$(grep -obUa moov vr.mov | head -1 | cut -d: -f1)
  mdat=$(grep -obUa mdat vr.mov | head -1 | cut -d: -f1)
  [ "$moov" -lt "$mdat" ] || fail "vr.mov: moov at $moov, mdat at $mdat"
  decoded() {
    ffmpeg -nostdin -v error -i "$1" -map 0 -f framemd5 - | grep -v '^#' | cut -d, -f1,2,6
  }
  [ -n "$(decoded vr.mov)" ] && [ "$(decoded vr.mov)" = "$(decoded vr.mp4)" ] || fail "vr.mov: not the frames of vr.mp4"
  "$tool" dewarp --calib "$rig" --quiet --layout tb --frames 3 base.mp4 vr-tb.mov
  shown=$(ffprobe -hide_banner vr-tb.mov 2>&1)  # whole: grep -q would cut ffprobe's pipe short
  grep -q "stereo3d: top and bottom" <<< "$shown" || fail "vr-tb.mov: $shown"
  echo "VR180 metadata in mp4, mkv, webm and mov; a warning for ts, m2ts, avi and flv"
}

# 14. Pipes: a container to standard output (`-` or `pipe:` with --format, or `pipe:NAME.mkv`),
#     and a container probed from standard input; the stream is complete and nothing is left.
section_14() {
  make -i base.mp4 -c copy streamed.mkv  # an MP4 has its index at the end: no input for a pipe
  for case in \
    "base.mp4|base.mp4 pipe:piped.mkv|stdout-14.bin|yes" \
    "base.mp4|--format mp4 base.mp4 -|stdout-14.bin|yes" \
    "base.mp4|--format matroska base.mp4 pipe:1|stdout-14.bin|yes" \
    "streamed.mkv|- from-stdin.mkv|from-stdin.mkv|yes" \
    "part.ts|--format mpegts - -|stdout-14.bin|no"; do
    IFS='|' read -r input arguments result marked <<< "$case"
    rm -f stdout-14.bin
    status=0
    # shellcheck disable=SC2086
    dewarp --frames 5 $arguments < "$input" > stdout-14.bin 2> err-14.txt || status=$?
    [ "$status" -eq 0 ] || fail "'$arguments': status $status, $(cat err-14.txt)"
    count=$(frames "$result" | tail -1)  # a transport stream's program lists the stream again
    [ "$count" = 5 ] || fail "'$arguments': $count frames in $result"
    marks=$(ffprobe -v error -select_streams v:0 -show_entries stream_side_data=side_data_type -of csv=p=0 "$result" |
      grep -c "Stereo 3D\|Spherical" || true)
    [ "$marked" = no ] || [ "$marks" -eq 2 ] || fail "'$arguments': $marks VR marks"
    leftover=$(ls | grep -E "^(pipe:|-|from-stdin).*\.part$" || true)  # the other sections' are their own
    [ -z "$leftover" ] || fail "'$arguments': $leftover left"
    echo "'$arguments' < $input: 5 frames in $result"
  done
  # A FIFO is a stream too: a QuickTime stream says it gets no VR180 boxes, a camm track that it is
  # left out (both are written into a finished file only), and the gpmd track goes through.
  make -i base.mp4 -map 0:v -c copy -timecode 01:00:00:00 streamed.mov
  head -c 4096 /dev/zero | tr '\0' 'G' > motion-14.bin
  make -i streamed.mov -f data -i motion-14.bin -f data -i motion-14.bin -map 0:v -map 1 -map 2 -c copy -tag:d gpmd \
    -bsf:d "setts=ts=N*18000" gpmd-14.mov
  perl -0777 -pe 's/\x00\x00\x00\x14gpmd/\x00\x00\x00\x14camm/' gpmd-14.mov > telemetry-14.mov
  for case in "streamed.mov|fifo-14.mov|a QuickTime stream (to a pipe, a FIFO or a device) gets no VR180" \
    "telemetry-14.mov|fifo-14.mp4|the camera motion track (camm) of stream 1 cannot go into a stream"; do
    IFS='|' read -r input fifo said <<< "$case"
    rm -f "$fifo"
    mkfifo "$fifo"
    cat "$fifo" > "read-$fifo" &
    reader=$!
    dewarp --frames 5 "$input" "$fifo" 2> err-14.txt || fail "$input -> $fifo: $(cat err-14.txt)"
    wait "$reader"
    [ -p "$fifo" ] && grep -q "$said" err-14.txt || fail "$input -> $fifo: $(cat err-14.txt)"
    count=$(frames "read-$fifo")
    [ "$count" = 5 ] || fail "$input -> $fifo: $count frames read"
  done
  tags=$(ffprobe -v error -show_entries stream=codec_tag_string -of csv read-fifo-14.mp4 | grep '^stream,' |
    sed 's/^stream,//; s/,.*//' | tr '\n' ' ')
  [ "$tags" = "avc1 gpmd tmcd " ] || fail "fifo-14.mp4: streams $tags"
  echo "FIFOs: .mov said to get no VR180 boxes, camm left out with a note, gpmd kept"
  status=0
  dewarp --format nonesuch base.mp4 - > /dev/null 2> err-14.txt || status=$?
  [ "$status" -eq 2 ] && grep -q "not a container FFmpeg writes" err-14.txt || fail "--format nonesuch: $(cat err-14.txt)"
}

# 15. Only the tool's words unless asked: no probe lines of FFmpeg's before the tool's own for an
#     empty or broken input, no encoder banners (SVT-AV1, x265); with --verbose they show.
section_15() {
  : > empty.mp4
  head -c 3000 base.mp4 > broken.mp4
  for case in "1|empty.mp4|is empty" "1|broken.mp4|cannot open broken.mp4" "0|--codec libsvtav1 --frames 2 base.mp4|" \
    "0|--codec libx265 --frames 2 base.mp4|" "0|--verbose --codec libsvtav1 --frames 2 base.mp4|Svt\[info\]"; do
    IFS='|' read -r expected arguments said <<< "$case"
    status=0
    # shellcheck disable=SC2086
    dewarp -y $arguments words-15.mp4 2> err-15.txt || status=$?
    [ "$status" -eq "$expected" ] || fail "'$arguments': status $status, $(cat err-15.txt)"
    [ -z "$said" ] || grep -q "$said" err-15.txt || fail "'$arguments': no '$said' in: $(cat err-15.txt)"
    if [[ "$arguments" != --verbose* ]]; then
      others=$(grep -v "^nuvrel dewarp: " err-15.txt || true)
      [ -z "$others" ] || fail "'$arguments': lines not the tool's: $others"
    fi
  done
  echo "empty and broken inputs, SVT-AV1 and x265: only the tool's words; --verbose shows the banner"
}

# 16. --ss, -t and --to cut the input as ffmpeg's input options do: the output starts at 0 with the
#     input's frame at the start (lossless, so the frames compare exactly), the audio cut alike.
section_16() {
  # A transport stream with B-frames and a key frame a second: its demuxer seeks to a time, not to
  # a key frame, so the tool looks further back for one.
  make -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "$tone" -t 3 -c:v libx264 -preset medium -g 25 \
    -pix_fmt yuv420p -c:a aac -f mpegts gop.ts
  hashes() {
    ffmpeg -nostdin -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{ print $6 }'
  }
  for input in base.mp4 gop.ts; do
    dewarp --crf 0 "$input" "whole-16-${input%.*}.mkv"
    hashes "whole-16-${input%.*}.mkv" > "whole-16-${input%.*}.txt"
  done
  for case in "base.mp4|--ss 1|25|25" "base.mp4|--ss 0.5 -t 1|13|25" "base.mp4|--ss 0:00.5 --to 1.5|13|25" \
    "base.mp4|-t 0.5|0|13" "base.mp4|--to 1000ms|0|25" "gop.ts|--ss 1.1 -t 1|27|25" "gop.ts|--ss 2.04|51|24"; do
    IFS='|' read -r input options first count <<< "$case"
    # shellcheck disable=SC2086
    dewarp --crf 0 $options "$input" cut-16.mkv -y 2> err-16.txt || fail "$input '$options': $(cat err-16.txt)"
    hashes cut-16.mkv > cut-16.txt
    [ "$(wc -l < cut-16.txt)" -eq "$count" ] || fail "$input '$options': $(wc -l < cut-16.txt) frames, expected $count"
    cmp -s cut-16.txt <(tail -n +$((first + 1)) "whole-16-${input%.*}.txt" | head -n "$count") \
      || fail "$input '$options': the frames are not the input's $first to $((first + count - 1))"
    start=$(stream cut-16.mkv v:0 start_time)
    audio=$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 cut-16.mkv | sort -g |
      sed -n '1p;$p' | tr '\n' ' ')
    awk -v s="$start" -v a="$audio" -v n="$count" 'BEGIN { split(a, t, " "); end = n * 0.04
      exit !(s < 0.001 && t[1] >= 0 && t[1] < 0.03 && t[2] > end - 0.06 && t[2] < end) }' \
      || fail "$input '$options': video from $start, audio packets from/to $audio"
    echo "$input '$options': the input's frames $first to $((first + count - 1)) from 0, audio $audio"
  done
  # The timecode moves with the start: 38 frames in (the first at or after 1.5 s) is 01:00:01:13.
  make -i base.mp4 -map 0:v -c copy -timecode 01:00:00:00 timecode-16.mov
  for extension in mov mp4; do
    dewarp --ss 1.5 timecode-16.mov "timecode-16-cut.$extension"
    tc=$(ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of default=nw=1:nk=1 \
      "timecode-16-cut.$extension")
    [ "$tc" = 01:00:01:13 ] || fail "--ss 1.5 into .$extension: timecode '$tc'"
  done
  status=0
  dewarp -t 1 --to 2 base.mp4 cut-16.mkv -y 2> err-16.txt || status=$?
  [ "$status" -eq 2 ] || fail "-t with --to: status $status, $(cat err-16.txt)"
  status=0
  dewarp --ss 5 base.mp4 late-16.mkv 2> err-16.txt || status=$?
  [ "$status" -eq 1 ] && grep -q "no video frame from 5.00 s on" err-16.txt && [ ! -e late-16.mkv ] \
    || fail "--ss past the end: status $status, $(cat err-16.txt)"
}

pids=()
for section in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
  ( set -e; "section_$section" ) &
  pids+=("$!")
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ "$status" -eq 0 ] || fail "a section failed (its message is above)"
echo "video files test passed"
