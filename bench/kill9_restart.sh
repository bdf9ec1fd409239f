#!/usr/bin/env bash
# kill -9 at random moments of a real-clock recording, each time restarted at once in the same
# clock hour. Reports per kill: the audio lost (from the decoded hour file against the input),
# the events lost (shown on the console before the kill, missing from the event log after it),
# and whether the configuration and the event log read back whole.
# Usage: bench/kill9_restart.sh [BUILD_DIR] [FORMAT]   (defaults: build-rel, "PCM 16Bit")
#        KILLS=20 SEED=1 PAUSE_MIN=2 PAUSE_MAX=14 bench/kill9_restart.sh build-rel "MP3 64K"
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
build=${1:-build-rel}
format=${2:-PCM 16Bit}
kills=${KILLS:-20}
seed=${SEED:-1}
pause_min=${PAUSE_MIN:-2}
pause_max=${PAUSE_MAX:-14}
kv="$build/kestrivon"
tool="$build/kestrivon-tool"
[ -x "$kv" ] && [ -x "$tool" ] || { echo "build $build first (kestrivon, kestrivon-tool)" >&2; exit 1; }
work=$(mktemp -d /tmp/kv_kill9_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/store"

# The input names its own frames: left = frame index (low 16 bits), right = index >> 16, so a
# lossless hour file tells for every sample which input frame it holds. 120 s, never looped.
python3 - "$work/in.wav" <<'EOF'
import struct, sys
rate, frames = 32000, 120 * 32000
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", frames * 4))
    f.write(b"".join(struct.pack("<hH", (i & 0xFFFF) - 65536 if i & 0x8000 else i & 0xFFFF, i >> 16)
                     for i in range(frames)))
EOF
printf 'VERSION 2.0\nHSTY 35 0\nDAIR 5 -15\nFMAT 32000 {%s}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s/store/}\n' \
  "$format" "$work" > "$work/kestrivon.cfg"

# Runs of random length (2 to 14 s by default); all must fall in one clock hour, so wait for
# the next hour when this one has too little left.
intervals=$(python3 -c "import random; random.seed($seed); print(' '.join('%.2f' % random.uniform($pause_min, $pause_max) for _ in range($kills)))")
need=$(python3 -c "print(int(sum(map(float, '$intervals'.split())) + 2 * $kills + 30))")
left=$(( 3600 - $(date +%M) * 60 - $(date +%S | sed 's/^0//') ))
if [ "$left" -lt "$need" ]; then
  echo "waiting $((left + 5)) s for the next clock hour" >&2
  sleep $((left + 5))
fi

# "Whole": the configuration reads as it did before the first run; the event log reads and its
# rewrite by the tool is byte for byte the file.
"$tool" config "$work/kestrivon.cfg" > "$work/cfg.before"
: > "$work/kills.txt"
k=0
for pause in $intervals; do
  k=$((k + 1))
  start=$(date +%s.%N)
  "$kv" --headless --dir "$work" --sim-input "$work/in.wav" 2> "$work/console_$k.txt" &
  pid=$!
  sleep "$pause"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  killed=$(date +%s.%N)
  cfg=bad; log=bad
  "$tool" config "$work/kestrivon.cfg" > "$work/cfg.out" 2>/dev/null && cmp -s "$work/cfg.out" "$work/cfg.before" && cfg=whole
  if [ -e "$work/kestrivon.dat" ]; then
    "$tool" eventlog "$work/kestrivon.dat" > "$work/log.out" 2>/dev/null && cmp -s "$work/log.out" "$work/kestrivon.dat" && log=whole
    cp "$work/kestrivon.dat" "$work/log_$k.dat"
  else
    log=none; : > "$work/log_$k.dat"
  fi
  echo "$k $start $killed $cfg $log" >> "$work/kills.txt"
done
# A last run ends in order, so the hour file is decoded as an operator would find it.
"$kv" --headless --dir "$work" --sim-input "$work/in.wav" --sim-seconds 3 2> "$work/console_last.txt"

hour=$(ls "$work/store" | grep -v unreadable | sort | tail -1)
first=$(head -1 "$work/kills.txt" | cut -d' ' -f2)
from_ms=$(python3 -c "import time; t=$first; lt=time.localtime(t); print(max(0, int((lt.tm_min * 60 + lt.tm_sec - 2) * 1000)))")
"$tool" decode "$work/store/$hour" "$work/hour.wav" --from "$from_ms" >/dev/null
ls "$work/store" | grep -q unreadable && echo "hour files set aside: $(ls "$work/store" | grep unreadable)"

python3 - "$work" "$from_ms" "$format" <<'EOF'
import re, struct, sys, time, glob
work, from_ms, fmt = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rate = 32000
data = open(work + "/hour.wav", "rb").read()
pos = data.index(b"data") + 8
n = (len(data) - pos) // 4
s = struct.unpack("<%dh" % (2 * n), data[pos:pos + 4 * n])
t0 = from_ms / 1000.0  # hour offset of sample 0
lossless = not fmt.upper().startswith("MP3")
segments = []  # (hour offset of first stored sample, of the end, first input frame)
if lossless:
    i = 0
    while i < n:
        l, r = s[2 * i], s[2 * i + 1]
        if l == 0 and r == 0:
            i += 1
            continue
        idx = (l & 0xFFFF) | (r << 16)
        j = i + 1
        while j < n and ((s[2 * j] & 0xFFFF) | (s[2 * j + 1] << 16)) == idx + (j - i):
            j += 1
        segments.append((t0 + i / rate, t0 + j / rate, idx))
        i = j
else:
    # Lossy: audio spans are where the left channel is not silent for 10 ms or more.
    quiet, i, start = 0, 0, None
    for i in range(n):
        if abs(s[2 * i]) >= 64:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet >= 320:
                segments.append((t0 + start / rate, t0 + (i - quiet + 1) / rate, -1))
                start, quiet = None, 0
    if start is not None:
        segments.append((t0 + start / rate, t0 + (n - quiet) / rate, -1))

def hour_offset(epoch):  # seconds into the local clock hour
    lt = time.localtime(epoch)
    return lt.tm_min * 60 + lt.tm_sec + (epoch % 1)

ev_re = re.compile(r"^(\d\d):(\d\d):(\d\d)  (.*)$")
def console_events(path):
    out = []
    for line in open(path, errors="replace"):
        m = ev_re.match(line.rstrip("\n"))
        if m:
            out.append(("%s:%s:%s" % m.groups()[:3], m.group(4)))
    return out
def log_events(path):
    out = set()
    for line in open(path, errors="replace"):
        if line.startswith("EVNT ") and len(line) > 35:
            out.add((line[26:34], line[35:].rstrip("\n")))
    return out

kills = [l.split() for l in open(work + "/kills.txt")]
print("format %s, %d kills, %d stored runs in the decoded hour" % (fmt, len(kills), len(segments)))
print("kill  run_s  lost_at_kill_s  gap_to_restart_s  events_shown  events_lost  config  eventlog")
lost_total, gaps = 0, []
for k, (num, start, killed, cfg, log) in enumerate(kills):
    killed_at = hour_offset(float(killed))
    # The run of this start: the stored span that ends nearest before the kill.
    seg = [g for g in segments if g[0] <= killed_at + 0.05]
    seg = max(seg, key=lambda g: g[0]) if seg else None
    nxt = [g for g in segments if seg and g[0] > seg[0]]
    nxt = min(nxt, key=lambda g: g[0]) if nxt else None
    lost_at_kill = killed_at - seg[1] if seg else float("nan")
    gap = (nxt[0] - seg[1]) if seg and nxt else float("nan")
    gaps.append(gap)
    shown = console_events(work + "/console_%s.txt" % num)
    saved = log_events(work + "/log_%s.dat" % num)
    lost = [e for e in shown if e not in saved]
    lost_total += len(lost)
    print("%4s  %5.2f  %14.3f  %16.3f  %12d  %11d  %6s  %8s" %
          (num, float(killed) - float(start), lost_at_kill, gap, len(shown), len(lost), cfg, log))
ok = [g for g in gaps if g == g]
if ok:
    print("audio not stored per kill (kill to restart included): min %.3f s, mean %.3f s, max %.3f s"
          % (min(ok), sum(ok) / len(ok), max(ok)))
print("events lost in all: %d" % lost_total)
EOF
