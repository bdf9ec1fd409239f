#!/usr/bin/env bash
# Side-by-side timings on one hour of 32 kHz stereo programme made with sox:
#   kestrivon-tool encode --format "MP3 64K"  vs  lame (CBR 64, dual channel, same quality)
#   kestrivon-tool encode --format "PCM LOG"  vs  ffmpeg -f mulaw
#   kestrivon-tool decode of that MP3         vs  mpg123 -w
# Each run is timed RUNS times (default 2), alternating, and the best time is kept.
# Usage: bench/side_by_side.sh [BUILD_DIR]   (default build-rel, configured Release if missing)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-rel}
runs=${RUNS:-2}
seconds=${SECONDS_OF_AUDIO:-3600}
quality=3  # the encoder's quality level (MP3ENC_QUALITY in platform/mp3/mp3enc_lame.h)

if [ ! -x "$build/kestrivon-tool" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target kestrivon-tool >/dev/null
fi
tool=$build/kestrivon-tool
work=$(mktemp -d /tmp/kv_side_XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "making $seconds s of 32 kHz stereo programme in $work ..."
sox -n -r 32000 -c 2 -b 16 "$work/hour.wav" synth "$seconds" pinknoise synth "$seconds" sine mix 220-880 \
  tremolo 0.5 40 vol 0.3

# Best wall-clock seconds of a command over the runs.
best() {
  local b="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}

row() {  # name ours theirs target
  awk -v n="$1" -v a="$2" -v b="$3" -v t="$4" \
    'BEGIN{r=a/b; printf "%-34s %8.2f s %8.2f s  %5.2fx  (target <= %.2fx) %s\n", n, a, b, r, t, (r<=t?"ok":"MISSED")}'
}

ours_mp3=$(best "$tool" encode --format "MP3 64K" "$work/hour.wav" "$work/kv.PCM")
lame_mp3=$(best lame --quiet -b 64 --cbr -m d -q $quality -t --resample 32 "$work/hour.wav" "$work/lame.mp3")
ours_log=$(best "$tool" encode --format "PCM LOG" "$work/hour.wav" "$work/kv_log.PCM")
ff_log=$(best ffmpeg -v error -nostdin -y -i "$work/hour.wav" -f mulaw "$work/ff.ulaw")
ours_dec=$(best "$tool" decode "$work/kv.PCM" "$work/kv.wav")
mpg_dec=$(best mpg123 -q -w "$work/mpg.wav" "$work/kv.PCM")

printf "%-34s %10s %10s\n" "" "kestrivon" "reference"
row "encode MP3 64K vs lame" "$ours_mp3" "$lame_mp3" 1.05
row "encode PCM LOG vs ffmpeg mulaw" "$ours_log" "$ff_log" 0.50
row "decode MP3 vs mpg123 -w" "$ours_dec" "$mpg_dec" 1.10
