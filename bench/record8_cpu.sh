#!/usr/bin/env bash
# CPU of 8 loggers recording "MP3 64K" in real time beside 8 x lame encoding the same audio at
# the same settings (32 kHz dual channel, 64 kbit/s CBR, quality 3), and the longest main-thread
# stall. RUNS runs each; the medians and their ratio, with the machine's load, at the end.
# Usage: bench/record8_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]  (a RelWithDebInfo or Release build
# with KV_BENCH=ON)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
bench="$build/bench_record8_cpu"
[ -x "$bench" ] || { echo "build $build first (bench_record8_cpu)" >&2; exit 1; }
command -v lame >/dev/null || { echo "lame is missing (scripts/install-deps)" >&2; exit 1; }
wav="$top/resources/demo.wav"
[ -f "$wav" ] || "$top/scripts/make-demo-audio" "$wav" >/dev/null
work=$(mktemp -d /tmp/kv_rec8_XXXXXX)
trap 'rm -rf "$work"' EXIT

# The audio the loggers record in SECONDS (the demo looped), as lame's input, one copy each.
sox "$wav" "$work/long.wav" repeat $((seconds / 30 + 1))
sox "$work/long.wav" "$work/in.wav" trim 0 "$seconds"
for i in 0 1 2 3 4 5 6 7; do cp "$work/in.wav" "$work/in$i.wav"; done

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for run in $(seq 1 "$runs"); do
  line=$("$bench" "$seconds" --wav "$wav" | tail -1)
  echo "loggers run $run: $line"
  echo "$line" | sed -n 's/.* s CPU = \([0-9.]*\) %.*/\1/p' >>"$work/kv_cpu"
  echo "$line" | sed -n 's/.*stall longest \([0-9.]*\) ms.*/\1/p' >>"$work/kv_stall"
  echo "$line" | sed -n 's/.*its own CPU at most \([0-9.]*\) ms.*/\1/p' >>"$work/kv_stall_cpu"
  start=$(date +%s.%N)
  for i in 0 1 2 3 4 5 6 7; do
    /usr/bin/time -f '%U %S' -o "$work/lame$i.time" \
      lame --quiet -q 3 -b 64 --cbr -m d "$work/in$i.wav" "$work/out$i.mp3" &
  done
  wait
  # lame's CPU for the same audio, as a share of one core over the same SECONDS.
  share=$(cat "$work"/lame?.time | awk -v s="$seconds" '{t += $1 + $2} END {printf "%.2f", 100 * t / s}')
  echo "8 x lame run $run: $share % of one core for ${seconds} s of audio each"
  echo "$share" >>"$work/lame_cpu"
done
kv=$(median <"$work/kv_cpu")
lm=$(median <"$work/lame_cpu")
st=$(median <"$work/kv_stall")
sc=$(median <"$work/kv_stall_cpu")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf 'median of %d: loggers %.2f %%, 8 x lame %.2f %% of one core: %.2fx; longest main-thread stall %.2f ms (its own CPU %.2f ms)\n' \
  "$runs" "$kv" "$lm" "$(echo "$kv / $lm" | bc -l)" "$st" "$sc"
