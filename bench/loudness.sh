#!/usr/bin/env bash
# Loudness figures: the meter's cost per channel-hour beside libebur128 alone (bench_loudness_bench),
# 8 loggers recording "PCM 16Bit" in real time with and without measuring (CPU and the longest
# main-thread stall, bench_record8_cpu), and one programme's figures beside ffmpeg's ebur128
# filter (-af ebur128=peak=true): integrated, range, highest true peak and the short-term
# figure of every second.
# Usage: bench/loudness.sh [BUILD_DIR] [SECONDS] [RUNS]  (a Release build with KV_BENCH=ON)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-60}
runs=${3:-3}
for b in bench_loudness_bench bench_record8_cpu kestrivon kestrivon-tool; do
  [ -x "$build/$b" ] || { echo "build $build first ($b)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/kv_loud_XXXXXX)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# 1. The meter against libebur128 alone: one iteration is a minute of 32 kHz stereo.
"$build/bench_loudness_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$work/micro.csv"
lib=$(grep '^"BM_Libebur128Alone_median"' "$work/micro.csv" | cut -d, -f4)
ours=$(grep '^"BM_LoudnessMeter_median"' "$work/micro.csv" | cut -d, -f4)
printf 'per channel-hour (CPU): libebur128 alone %.1f ms, the meter %.1f ms: %.3fx\n' \
  "$(echo "$lib * 30" | bc -l)" "$(echo "$ours * 30" | bc -l)" "$(echo "$ours / $lib" | bc -l)"

# 2. Eight loggers recording in real time, without and with the loudness workers.
sox -D -n -r 32000 -c 2 -b 16 "$work/prog.wav" synth 20 pinknoise vol -18dB : synth 10 sine 440 vol -25dB \
  : synth 10 pinknoise vol -12dB
for mode in off on; do
  for run in $(seq 1 "$runs"); do
    flag=""
    [ "$mode" = on ] && flag=--loudness
    line=$("$build/bench_record8_cpu" "$seconds" --wav "$work/prog.wav" --format "PCM 16Bit" $flag | tail -1)
    echo "8 loggers, loudness $mode, run $run: $line"
    echo "$line" | sed -n 's/.* s CPU = \([0-9.]*\) %.*/\1/p' >>"$work/cpu_$mode"
    echo "$line" | sed -n 's/.*stall longest \([0-9.]*\) ms.*/\1/p' >>"$work/stall_$mode"
  done
done
off=$(median <"$work/cpu_off")
on=$(median <"$work/cpu_on")
printf 'median of %d: 8 loggers %.2f %% of one core without loudness, %.2f %% with (+%.2f %%, 8 x the meter: %.2f %%); longest main-thread stall %.2f ms without, %.2f ms with\n' \
  "$runs" "$off" "$on" "$(echo "$on - $off" | bc -l)" "$(echo "8 * $ours / 60000 * 100" | bc -l)" \
  "$(median <"$work/stall_off")" "$(median <"$work/stall_on")"

# 3. Agreement with ffmpeg on ten minutes of programme recorded on the virtual clock.
pieces=""
for i in $(seq 0 19); do
  pieces="$pieces synth 10 pinknoise vol -$((14 + i % 7 * 3))dB : synth 10 sine $((200 + 97 * i)) vol -$((20 + i % 5 * 4))dB :"
done
eval sox -D -n -r 32000 -c 2 -b 16 "$work/agree.wav" "${pieces%:}"
mkdir -p "$work/run/audio"
printf 'VERSION 2.0\nFMAT 32000 {PCM 16Bit}\nHTTP 0 {127.0.0.1}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {audio/}\n' >"$work/run/kestrivon.cfg"
"$build/kestrivon" --headless --dir "$work/run" --sim-clock "2026-07-05 10:00:00" --sim-seconds 400 \
  --sim-input "$work/agree.wav" >/dev/null 2>&1
"$build/kestrivon-tool" loudness --config "$work/run/kestrivon.cfg" "2026-07-05 10:00:00" "2026-07-05 11:00:00" >"$work/ours.txt"
"$build/kestrivon-tool" loudness --csv --config "$work/run/kestrivon.cfg" "2026-07-05 10:00:00" "2026-07-05 11:00:00" >"$work/ours.csv"
measured=$(sed -n 's/^measured: \([0-9]*\) s/\1/p' "$work/ours.txt")
ffmpeg -nostats -hide_banner -t "$measured" -i "$work/agree.wav" \
  -af "ebur128=peak=true:metadata=1,ametadata=mode=print:file=$work/meta.txt" -f null - 2>/dev/null
awk -v ours="$work/ours.txt" -v csv="$work/ours.csv" '
  BEGIN {
    while ((getline l < ours) > 0) { split(l, f, " "); o[f[1]] = f[2] }
    while ((getline l < csv) > 0) { if (split(l, f, ",") == 4 && f[3] != "") { split(f[1], t, ":"); st[t[2] * 60 + t[3]] = f[3] } }
  }
  /^frame:/ { split($3, p, ":"); pts = p[2] }
  /^lavfi.r128.S=/ { split($0, v, "="); e = pts + 0.1; n = int(e + 0.5); if ((e - n) ^ 2 < 1e-4) s[n - 1] = v[2] }
  /^lavfi.r128.I=/ { split($0, v, "="); I = v[2] }
  /^lavfi.r128.LRA=/ { split($0, v, "="); L = v[2] }
  /^lavfi.r128.true_peak=/ { split($0, v, "="); if (v[2] > P) P = v[2] }
  END {
    for (k in st) if ((k in s) && s[k] > -70) { d = st[k] - s[k]; if (d < 0) d = -d; if (d > m) m = d; c++ }
    printf "agreement with ffmpeg over %d s: integrated %s against %.2f LUFS, range %s against %.2f LU, true peak max %s against %.2f dBTP; short-term differs by at most %.2f LU over %d seconds\n",
      c, o["integrated:"], I, o["lra:"], L, o["true_peak_max:"], 20 * log(P) / log(10), m, c
  }' "$work/meta.txt"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
