#!/bin/sh
# Time to the first byte and transfer rate of a two-hour block (2026-03-04 10:00-12:00, MP3 64K,
# and PCM LOG answered as WAV) from the web access's /api/audio, beside curl of the same two hour
# files served by python3 -m http.server on the same machine. Page cache warm; median of 5 runs.
#   bench/web_audio.sh BUILD_DIR WORK_DIR    (WORK_DIR as bench/export_speed.sh leaves it)
set -eu
build=$(cd "${1:?usage: web_audio.sh BUILD_DIR WORK_DIR}" && pwd)
work=$(cd "${2:?usage: web_audio.sh BUILD_DIR WORK_DIR}" && pwd)
run=$(mktemp -d /tmp/kv_web_audio_XXXXXX)
mkdir -p "$run/audio"
# Loggers 1 and 2 read the two folders; logger 0 records nowhere near them, so nothing is purged.
printf 'VERSION 2.0\nFMAT 32000 {PCM LOG}\nHTTP 0 {127.0.0.1}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {audio/}\nLOGR 1\nAUDO {%s/mp3/}\nLOGR 2\nAUDO {%s/log/}\n' \
  "$work" "$work" >"$run/kestrivon.cfg"
"$build/kestrivon" --headless --dir "$run" --http 127.0.0.1:0 2>"$run/console.txt" &
logger=$!
python3 -m http.server --bind 127.0.0.1 --directory "$work" 18751 >/dev/null 2>&1 &
server=$!
trap 'kill $logger $server 2>/dev/null; wait 2>/dev/null; rm -rf "$run"' EXIT
for i in $(seq 100); do grep -q "web: http" "$run/console.txt" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o "http://127.0.0.1:[0-9]*/" "$run/console.txt" | head -1)
sleep 1
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() {  # name then URLs fetched one after the other; prints median TTFB (ms), MB/s, bytes
  name=$1; shift
  set -- $(for u in "$@"; do printf -- '-o /dev/null %s ' "$u"; done)
  curl -s "$@" >/dev/null  # warm
  for i in 1 2 3 4 5; do
    curl -s -w '%{time_starttransfer} %{time_total} %{size_download}\n' "$@" |
      awk '{ if (NR == 1) first = $1; total += $2; bytes += $3 } END { printf "%f %f %d\n", first, bytes / total / 1e6, bytes }'
  done >"$run/m.txt"
  ttfb=$(cut -d' ' -f1 "$run/m.txt" | median)
  rate=$(cut -d' ' -f2 "$run/m.txt" | median)
  bytes=$(cut -d' ' -f3 "$run/m.txt" | head -1)
  awk -v n="$name" -v t="$ttfb" -v r="$rate" -v b="$bytes" \
    'BEGIN { printf "%-44s first byte %8.2f ms  %8.1f MB/s  %6.0f MB\n", n, t * 1000, r, b / 1e6 }'
}
block="from=2026-03-04%2010:00:00&to=2026-03-04%2012:00:00"
measure "/api/audio MP3 64K (frames copied)" "${url}api/audio?logger=1&$block"
measure "http.server, the two MP3 hour files" http://127.0.0.1:18751/mp3/20260304_10.PCM http://127.0.0.1:18751/mp3/20260304_11.PCM
measure "/api/audio PCM LOG -> WAV (decoded)" "${url}api/audio?logger=2&$block"
measure "http.server, the two PCM LOG hour files" http://127.0.0.1:18751/log/20260304_10.PCM http://127.0.0.1:18751/log/20260304_11.PCM
