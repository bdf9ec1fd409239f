#!/usr/bin/env bash
# CPU of the whole logger with its window open on a virtual X display (xvfb-run): one simulated
# input in real time, so the meters, strips and clock move every tick; CPU seconds over wall
# seconds, start-up included.
# Usage: bench/window_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]  (a RelWithDebInfo or Release build)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-rel}
seconds=${2:-60}
runs=${3:-1}
kv="$build/kestrivon"
[ -x "$kv" ] || { echo "build $build first (kestrivon)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }
wav="$top/resources/demo.wav"
[ -f "$wav" ] || "$top/scripts/make-demo-audio" "$wav" >/dev/null
work=$(mktemp -d /tmp/kv_wincpu_XXXXXX)
trap 'rm -rf "$work"' EXIT

for run in $(seq 1 "$runs"); do
  d="$work/run$run"
  mkdir -p "$d/store"
  printf 'VERSION 2.0\nFMAT 32000 {PCM LOG}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s/store/}\n' "$d" >"$d/kestrivon.cfg"
  xvfb-run -a -s '-screen 0 1024x768x24' /usr/bin/time -f '%U %S %e' -o "$d/time" \
    "$kv" --dir "$d" --sim-seconds "$seconds" --sim-input "$wav" >/dev/null 2>"$d/console"
  read -r user sys wall <"$d/time"
  printf 'run %d: %.2f s user + %.2f s sys over %.2f s wall = %.2f %% of one core\n' \
    "$run" "$user" "$sys" "$wall" "$(echo "100 * ($user + $sys) / $wall" | bc -l)"
done
