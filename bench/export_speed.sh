#!/bin/sh
# Export speed of a two-hour block (10:00-12:00) of MP3 64K and of PCM LOG hour files (32 kHz
# stereo) through kestrivon-tool export-audio, beside cat of the same hour files and ffmpeg
# working on the same span. Page cache warm for all. Prints seconds and MB/s (of the bytes read).
#   bench/export_speed.sh BUILD_DIR [WORK_DIR]
# WORK_DIR keeps the hour files for bench_export_stall (KV_EXPORT_HOURS=WORK_DIR).
set -eu
build=${1:?usage: export_speed.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d /tmp/kv_export_speed_XXXXXX)}
tool="$build/kestrivon-tool"
mkdir -p "$work/mp3" "$work/log" "$work/out"
now() { date +%s.%N; }
report() {  # name start end bytes
  awk -v n="$1" -v a="$2" -v b="$3" -v s="$4" 'BEGIN { t = b - a; printf "%-34s %7.2f s %8.1f MB/s\n", n, t, s / 1e6 / t }'
}

if [ ! -s "$work/log/20260304_11.PCM" ]; then
  # An hour of programme-like sound: a tone with noise, 32 kHz stereo.
  ffmpeg -v error -y -f lavfi -i "sine=frequency=330:sample_rate=32000:duration=3600" \
    -f lavfi -i "anoisesrc=sample_rate=32000:amplitude=0.1:duration=3600" \
    -filter_complex amix=inputs=2 -ac 2 -c:a pcm_s16le "$work/hour.wav"
  "$tool" encode --format "PCM LOG" --rate 32000 "$work/hour.wav" "$work/log/20260304_10.PCM" >/dev/null 2>&1
  cp "$work/log/20260304_10.PCM" "$work/log/20260304_11.PCM"
  "$tool" encode --format "MP3 64K" --rate 32000 "$work/hour.wav" "$work/mp3/20260304_10.PCM" >/dev/null 2>&1
  cp "$work/mp3/20260304_10.PCM" "$work/mp3/20260304_11.PCM"
  rm -f "$work/hour.wav"
fi
printf 'VERSION 2.0\nLOGR 0\nAUDO {mp3/}\n' >"$work/mp3.cfg"
printf 'VERSION 2.0\nLOGR 0\nAUDO {log/}\n' >"$work/log.cfg"

for kind in mp3 log; do
  a="$work/$kind/20260304_10.PCM"; b="$work/$kind/20260304_11.PCM"
  bytes=$(( $(stat -c %s "$a") + $(stat -c %s "$b") ))
  cat "$a" "$b" >/dev/null  # warm
  t0=$(now); cat "$a" "$b" >"$work/out/cat.bin"; t1=$(now)
  report "cat $kind hour files" "$t0" "$t1" "$bytes"
  rm -f "$work/out/cat.bin"
  t0=$(now)
  "$tool" export-audio --config "$work/$kind.cfg" "2026-03-04 10:00:00" "2026-03-04 12:00:00" \
    "$work/out/block" >/dev/null 2>&1
  t1=$(now)
  report "export-audio $kind 2 h" "$t0" "$t1" "$bytes"
  ls -l "$work/out/" | awk 'NR > 1 { print "  output", $5, $9 }'
  if [ "$kind" = mp3 ]; then
    t0=$(now)
    ffmpeg -v error -y -i "concat:$a|$b" -c:a pcm_s16le "$work/out/ffmpeg.wav"
    t1=$(now)
    report "ffmpeg decode mp3 span to wav" "$t0" "$t1" "$bytes"
    t0=$(now)
    ffmpeg -v error -y -i "concat:$a|$b" -c:a copy "$work/out/ffmpeg.mp3"
    t1=$(now)
    report "ffmpeg copy mp3 span" "$t0" "$t1" "$bytes"
  else
    # ffmpeg knows no LOG codes: the nearest is its copy of the same span as 16-bit PCM.
    t0=$(now)
    ffmpeg -v error -y -i "$work/out/block.wav" -c:a pcm_s16le "$work/out/ffmpeg.wav"
    t1=$(now)
    report "ffmpeg pcm wav to wav, same span" "$t0" "$t1" "$bytes"
  fi
  rm -f "$work/out/"*
done
echo "hour files kept in $work"
