#!/bin/sh
# Export speed of a two-hour block (10:00-12:00) of MP3 64K and of PCM LOG hour files (32 kHz
# stereo) through kestrivon-tool export-audio, side by side in one run with its peers: cat of the
# same hour files into a file (page cache only, and followed by a flush to the disk, since the
# export bounds its dirty pages and so runs at the disk's pace), and ffmpeg's nearest equivalent
# (MP3: a stream copy of the two hours; PCM LOG: mu-law WAV of the same length to 16-bit WAV).
# Page cache warm for the inputs; every output goes to the same folder, and all writeback is
# finished before each measurement. Prints the median and range of ROUNDS paired runs.
#   bench/export_speed.sh BUILD_DIR [WORK_DIR] [ROUNDS]
# WORK_DIR keeps the hour files for bench_export_stall (KV_EXPORT_HOURS=WORK_DIR).
set -eu
build=${1:?usage: export_speed.sh BUILD_DIR [WORK_DIR] [ROUNDS]}
work=${2:-$(mktemp -d /tmp/kv_export_speed_XXXXXX)}
rounds=${3:-5}
tool="$build/kestrivon-tool"
mkdir -p "$work/mp3" "$work/log" "$work/out"
now() { date +%s.%N; }

if [ ! -s "$work/log/20260304_11.PCM" ]; then
  # An hour of programme-like sound: a tone with noise, 32 kHz stereo.
  ffmpeg -v error -y -f lavfi -i "sine=frequency=330:sample_rate=32000:duration=3600" \
    -f lavfi -i "anoisesrc=sample_rate=32000:amplitude=0.1:duration=3600" \
    -filter_complex amix=inputs=2 -ac 2 -c:a pcm_s16le "$work/hour.wav"
  "$tool" encode --format "PCM LOG" --rate 32000 "$work/hour.wav" "$work/log/20260304_10.PCM" >/dev/null 2>&1
  cp "$work/log/20260304_10.PCM" "$work/log/20260304_11.PCM"
  "$tool" encode --format "MP3 64K" --rate 32000 "$work/hour.wav" "$work/mp3/20260304_10.PCM" >/dev/null 2>&1
  cp "$work/mp3/20260304_10.PCM" "$work/mp3/20260304_11.PCM"
  ffmpeg -v error -y -i "$work/hour.wav" -c:a pcm_mulaw "$work/hour_ulaw.wav"
  rm -f "$work/hour.wav"
fi
printf 'VERSION 2.0\nLOGR 0\nAUDO {mp3/}\n' >"$work/mp3.cfg"
printf 'VERSION 2.0\nLOGR 0\nAUDO {log/}\n' >"$work/log.cfg"
results="$work/results.txt"
: >"$results"

# name command...: runs the command after all writeback is done, records its seconds, removes
# what it wrote.
measure() {
  name=$1
  shift
  rm -f "$work/out/"*
  sync
  t0=$(now)
  "$@"
  t1=$(now)
  echo "$name $t0 $t1" | awk '{ printf "%s %.4f\n", $1, $3 - $2 }' >>"$results"
}
cat_to() { cat "$1" "$2" >"$work/out/cat.bin"; }
cat_flushed() { cat "$1" "$2" >"$work/out/cat.bin"; sync -f "$work/out/cat.bin"; }
flushed() { "$@"; sync -f "$work/out"; }  # a command, then its output on the disk
export_block() {
  "$tool" export-audio --config "$work/$1.cfg" "2026-03-04 10:00:00" "2026-03-04 12:00:00" \
    "$work/out/block" >/dev/null 2>&1
}

for round in $(seq "$rounds"); do
  for kind in mp3 log; do
    a="$work/$kind/20260304_10.PCM"; b="$work/$kind/20260304_11.PCM"
    cat "$a" "$b" >/dev/null  # warm
    measure "cat_$kind" cat_to "$a" "$b"
    measure "cat+sync_$kind" cat_flushed "$a" "$b"
    measure "export_$kind" export_block "$kind"
    if [ "$round" = 1 ]; then
      ls -l "$work/out/" | awk -v k="$kind" 'NR > 1 { print "  export " k " output", $5, "bytes" }'
    fi
    if [ "$kind" = mp3 ]; then
      measure "ffmpeg_copy_mp3" ffmpeg -v error -y -i "concat:$a|$b" -c:a copy "$work/out/ffmpeg.mp3"
      measure "ffmpeg+sync_mp3" flushed ffmpeg -v error -y -i "concat:$a|$b" -c:a copy "$work/out/ffmpeg.mp3"
    else
      cat "$work/hour_ulaw.wav" >/dev/null
      measure "ffmpeg_ulaw_to_wav_log" ffmpeg -v error -y -stream_loop 1 -i "$work/hour_ulaw.wav" \
        -c:a pcm_s16le "$work/out/ffmpeg.wav"
      measure "ffmpeg+sync_log" flushed ffmpeg -v error -y -stream_loop 1 -i "$work/hour_ulaw.wav" \
        -c:a pcm_s16le "$work/out/ffmpeg.wav"
    fi
  done
done
rm -f "$work/out/"*

echo "seconds over $rounds rounds: median [min .. max]"
for name in cat_mp3 cat+sync_mp3 export_mp3 ffmpeg_copy_mp3 ffmpeg+sync_mp3 cat_log cat+sync_log export_log \
    ffmpeg_ulaw_to_wav_log ffmpeg+sync_log; do
  grep "^$name " "$results" | awk '{ print $2 }' | sort -n |
    awk -v n="$name" '{ v[NR] = $1 } END { printf "%-24s %8.3f [%.3f .. %.3f]\n", n, v[int((NR + 1) / 2)], v[1], v[NR] }'
done
echo "hour files kept in $work"
