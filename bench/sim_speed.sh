#!/usr/bin/env bash
# Simulated-run speed of the logger (simulated seconds per wall second) for one logger in
# "MP3 64K" and "PCM LOG" over two simulated hours, side by side with the command-line encoder
# on the same audio. Usage: bench/sim_speed.sh [BUILD_DIR]  (a Release build without sanitizers)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
build=${1:-build-release}
kv="$build/kestrivon"
tool="$build/kestrivon-tool"
[ -x "$kv" ] && [ -x "$tool" ] || { echo "build $build first (kestrivon, kestrivon-tool)" >&2; exit 1; }
work=$(mktemp -d /tmp/kv_speed_XXXXXX)
trap 'rm -rf "$work"' EXIT

# Ten minutes of programme: a chord with a slow tremolo, speech-like bursts and pauses.
sox -q -n -r 32000 -c 2 -b 16 "$work/chord.wav" synth 240 sine 440 sine 554 sine 659 tremolo 0.5 40 gain -6
sox -q -n -r 32000 -c 2 -b 16 "$work/bursts.wav" synth 240 sine 220 tremolo 4 100 gain -3
sox -q -n -r 32000 -c 2 -b 16 "$work/gap.wav" trim 0 60
sox -q "$work/chord.wav" "$work/gap.wav" "$work/bursts.wav" "$work/gap.wav" "$work/prog.wav"
audio_seconds=$(soxi -D "$work/prog.wav")

wall() {  # prints the wall seconds of a command
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

run_logger() {  # format seconds -> wall seconds of a simulated run
  local d="$work/run_${1// /_}"
  rm -rf "$d"
  mkdir -p "$d/store"
  printf 'VERSION 2.0\nFMAT 32000 {%s}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s/store/}\n' "$1" "$d" >"$d/kestrivon.cfg"
  wall "$kv" --headless --dir "$d" --sim-clock "2026-01-05 10:00:00" --sim-seconds "$2" \
    --sim-input "$work/prog.wav"
}

best() {  # the smallest of the arguments
  printf '%s\n' "$@" | sort -g | head -1
}

printf '%-34s %10s %14s\n' "run" "wall s" "sim s / wall s"
for fmt in "MP3 64K" "PCM LOG"; do
  w=$(run_logger "$fmt" 7200)
  printf '%-34s %10.2f %14.1f\n' "logger $fmt (7200 s)" "$w" "$(echo "7200 / $w" | bc -l)"
done

# Side by side on the same ten minutes, alternating, best of three each: the machine is shared.
a=(); b=()
for i in 1 2 3; do
  a+=("$(run_logger "MP3 64K" "${audio_seconds%.*}")")
  b+=("$(wall "$tool" encode --format "MP3 64K" "$work/prog.wav" "$work/tool.mp3")")
done
la=$(best "${a[@]}"); tb=$(best "${b[@]}")
printf '%-34s %10.2f %14.1f\n' "logger MP3 64K (${audio_seconds%.*} s, best of 3)" "$la" \
  "$(echo "$audio_seconds / $la" | bc -l)"
printf '%-34s %10.2f %14.1f\n' "tool encode MP3 64K (best of 3)" "$tb" "$(echo "$audio_seconds / $tb" | bc -l)"
printf 'logger / tool speed: %.2f\n' "$(echo "$tb / $la" | bc -l)"
