#!/usr/bin/env bash
# Start-up to the first recorded byte with 35 days of events (an hour marker with its history and
# 60 other events an hour) and 840 hour files in the store, beside ffmpeg starting a capture
# (ALSA's null device, raw output). Ours records the simulated input from a "PCM 16Bit" start at
# the top of the hour, so the first byte after the file's header is audio. Each is started
# RUNS times (default 5), alternating; median and range of the time from the start of the
# process to the first byte of audio in its file.
# Usage: bench/startup_first_byte.sh [BUILD_DIR]   (default build)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
build=${1:-build}
runs=${RUNS:-5}
kv="$build/kestrivon"
[ -x "$kv" ] || { echo "build $build first (kestrivon)" >&2; exit 1; }
work=$(mktemp -d /tmp/kv_start_XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$kv" "$runs" <<'PY'
import os, struct, subprocess, sys, time, shutil, statistics
work, kv, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
store = work + "/store/"
os.makedirs(store)
# Day numbers of the logger's calendar, for the names and dates of 35 days before 2026-06-05.
import datetime
start = datetime.datetime(2026, 6, 5, 10, 0, 0)
lines = ["VERSION 2.0\n"]
hist = "".join("\n%s %d " % (k, i) + "".join("%02X " % ((s * 7) % 40) for s in range(i, min(i + 32, 240)))
               for k in ("LMAX", "LMIN", "RMAX", "RMIN") for i in range(0, 240, 32)) + "\n"
for h in range(1, 841):
    t = start - datetime.timedelta(hours=h)
    for i in range(59, -1, -1):
        e = t + datetime.timedelta(seconds=1 + i * 59)
        lines.append("EVNT 0090 0002 %s L: %s\n" % (e.strftime("%Y-%m-%d %H:%M:%S"), "Voice" if i % 2 else "Music"))
    lines.append("EVNT 0000 000F %s - - NEW Hour - - store/%s.PCM\n" % (t.strftime("%Y-%m-%d %H:%M:%S"), t.strftime("%Y%m%d_%H")) + hist)
    with open(store + t.strftime("%Y%m%d_%H") + ".PCM", "wb") as f:
        f.write(b"\0" * 4096)
log = "".join(lines)
open(work + "/kestrivon.dat.orig", "w").write(log)
open(work + "/kestrivon.cfg", "w").write(
    "VERSION 2.0\nHSTY 35 0\nDAIR 5 -15\nFMAT 32000 {PCM 16Bit}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s}\n" % store)
rate, frames = 32000, 32000 * 4
with open(work + "/in.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", frames * 4))
    f.write(b"\x10\x00\x20\x00" * frames)
open(work + "/asound.conf", "w").write('pcm.!default { type plug slave.pcm "kvnull" }\npcm.kvnull { type null }\n')
hour = store + "20260605_10.PCM"

def first_byte(cmd, path, header, env=None):
    if os.path.exists(path):
        os.remove(path)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    while True:
        try:
            if os.stat(path).st_size > header:
                break
        except FileNotFoundError:
            pass
        if time.perf_counter() - t0 > 20:
            p.kill(); p.wait()
            return float("nan")
        time.sleep(0.0002)
    t = time.perf_counter() - t0
    p.terminate(); p.wait()
    return t * 1000

env = dict(os.environ, ALSA_CONFIG_PATH=work + "/asound.conf")
ours, ff = [], []
for _ in range(runs):
    shutil.copy(work + "/kestrivon.dat.orig", work + "/kestrivon.dat")
    ours.append(first_byte([kv, "--headless", "--dir", work, "--sim-clock", "2026-06-05 10:00:00",
                            "--sim-input", work + "/in.wav", "--sim-seconds", "3"], hour, 44))
    ff.append(first_byte(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "alsa", "-ac", "2", "-ar", "32000",
                          "-i", "default", "-t", "3", "-flush_packets", "1", "-f", "s16le", work + "/ff.raw"], work + "/ff.raw", 0, env))
def show(name, v):
    print("%-34s median %7.1f ms  range %7.1f - %7.1f ms" % (name, statistics.median(v), min(v), max(v)))
show("kestrivon, 35 days, 840 hour files", ours)
show("ffmpeg -f alsa (null device)", ff)
print("ratio of the medians: %.2fx" % (statistics.median(ours) / statistics.median(ff)))
PY
