#!/usr/bin/env bash
# CPU of the whole logger recording 8 simulated inputs in real time to "MP3 64K" (logger 0
# writes its hour file, all 8 meter), as CPU seconds over wall seconds, start-up included.
# Usage: bench/record8_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]  (a RelWithDebInfo or Release build)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-rel}
seconds=${2:-60}
runs=${3:-1}
kv="$build/kestrivon"
[ -x "$kv" ] || { echo "build $build first (kestrivon)" >&2; exit 1; }
wav="$top/resources/demo.wav"
[ -f "$wav" ] || "$top/scripts/make-demo-audio" "$wav" >/dev/null
work=$(mktemp -d /tmp/kv_rec8_XXXXXX)
trap 'rm -rf "$work"' EXIT

# Eight distinct files, so no input shares its pages with another.
inputs=""
for i in 0 1 2 3 4 5 6 7; do
  cp "$wav" "$work/in$i.wav"
  inputs+="${inputs:+,}$work/in$i.wav"
done

for run in $(seq 1 "$runs"); do
  d="$work/run$run"
  mkdir -p "$d/store"
  printf 'VERSION 2.0\nFMAT 32000 {MP3 64K}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s/store/}\n' "$d" >"$d/kestrivon.cfg"
  /usr/bin/time -f '%U %S %e' -o "$d/time" \
    "$kv" --headless --dir "$d" --sim-seconds "$seconds" --sim-input "$inputs" >/dev/null 2>"$d/console"
  read -r user sys wall <"$d/time"
  files=$(find "$d/store" -type f | wc -l)
  printf 'run %d: %.2f s user + %.2f s sys over %.2f s wall = %.2f %% of one core; %d hour file(s)\n' \
    "$run" "$user" "$sys" "$wall" "$(echo "100 * ($user + $sys) / $wall" | bc -l)" "$files"
done
