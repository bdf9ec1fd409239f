#!/usr/bin/env bash
# Times `kestrivon-tool verify` beside `sha256sum` of the same hour files.
# Usage: bench/verify_speed.sh BUILD [DAYS] [MB_PER_HOUR] [RUNS]
# Makes DAYS days of 24 hour files of random bytes (default 2 days of 100 MB) with their
# manifests, written by sha256sum itself (the format is the same), chained as the logger chains
# them; then RUNS runs of each, page cache warm, and prints the medians.
set -euo pipefail
build=${1:?build folder}; days=${2:-2}; mb=${3:-100}; runs=${4:-5}
tool=$(cd "$build" && pwd)/kestrivon-tool
work=$(mktemp -d /tmp/kv_verify_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/audio"
"$tool" config --defaults > "$work/kestrivon.cfg"
sed -i 's/^HSTY [0-9]*/HSTY 400/' "$work/kestrivon.cfg"
cd "$work/audio"
prev=""
for d in $(seq 1 "$days"); do
  day=$(date -d "2026-01-01 + $d days" +%Y%m%d)
  for h in $(seq -w 0 23); do head -c "${mb}M" /dev/urandom > "${day}_$h.PCM"; done
  { if [ -n "$prev" ]; then echo "# previous $prev $(sha256sum "$prev" | cut -c1-64)"; else echo "# previous none"; fi
    sha256sum "${day}"_*.PCM; } > "$day.sha256"
  prev="$day.sha256"
done
cat ./*.PCM > /dev/null  # warm
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
t() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
"$tool" verify --config "$work/kestrivon.cfg" | tail -1
ours=$(for i in $(seq "$runs"); do t "$tool" verify --config "$work/kestrivon.cfg"; done | median)
theirs=$(for i in $(seq "$runs"); do t sha256sum ./*.PCM; done | median)
files=$((days * 24))
echo "hour files: $files of $mb MB"
echo "kestrivon-tool verify: ${ours} s"
echo "sha256sum:             ${theirs} s"
echo "ratio: $(echo "scale=2; $ours / $theirs" | bc)"
