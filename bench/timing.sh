# The benchmark scripts' timing, sourced by them (bench/video_bench.sh, bench/stabilise_bench.sh).

# seconds COMMAND...: the fastest wall time of $runs runs, in seconds.
seconds() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    best=$(awk -v t="$took" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}
