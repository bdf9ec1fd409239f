#!/usr/bin/env bash
# What a restart loses: on the real clock, with 35 days of events (an hour marker with its
# history and 60 other events an hour) and 840 hour files, the logger is started recording the
# simulated input in "PCM 16Bit"; the moment of the first stored frame (the padding before it
# counted in the file) less the moment the process was started is the audio the start lost.
# Beside it, ffmpeg capturing from ALSA's null device: its first packet's own wall-clock time
# stamp less its start. RUNS (default 5) of each, alternating; median and range.
# Usage: bench/restart_loss.sh [BUILD_DIR]   (default build)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
build=${1:-build}
runs=${RUNS:-5}
kv="$build/kestrivon"
[ -x "$kv" ] || { echo "build $build first (kestrivon)" >&2; exit 1; }
work=$(mktemp -d /tmp/kv_loss_XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$kv" "$runs" <<'PY'
import datetime, os, shutil, statistics, struct, subprocess, sys, time
work, kv, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
store = work + "/store/"
os.makedirs(store)
now = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
lines = ["VERSION 2.0\n"]
hist = "".join("\n%s %d " % (k, i) + "".join("%02X " % ((s * 7) % 40) for s in range(i, min(i + 32, 240)))
               for k in ("LMAX", "LMIN", "RMAX", "RMIN") for i in range(0, 240, 32)) + "\n"
for h in range(1, 841):
    t = now - datetime.timedelta(hours=h)
    for i in range(59, -1, -1):
        e = t + datetime.timedelta(seconds=1 + i * 59)
        lines.append("EVNT 0090 0002 %s L: %s\n" % (e.strftime("%Y-%m-%d %H:%M:%S"), "Voice" if i % 2 else "Music"))
    lines.append("EVNT 0000 000F %s - - NEW Hour - - store/%s.PCM\n" % (t.strftime("%Y-%m-%d %H:%M:%S"), t.strftime("%Y%m%d_%H")) + hist)
    with open(store + t.strftime("%Y%m%d_%H") + ".PCM", "wb") as f:
        f.write(b"\0" * 4096)
open(work + "/kestrivon.dat.orig", "w").write("".join(lines))
open(work + "/kestrivon.cfg", "w").write(
    "VERSION 2.0\nHSTY 35 0\nDAIR 5 -15\nFMAT 32000 {PCM 16Bit}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s}\n" % store)
rate, frames = 32000, 32000 * 4
with open(work + "/in.wav", "wb") as f:  # never zero: the first stored frame is found by it
    f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", frames * 4))
    f.write(b"\x10\x00\x20\x00" * frames)
open(work + "/asound.conf", "w").write('pcm.!default { type plug slave.pcm "kvnull" }\npcm.kvnull { type null }\n')

def ours():
    shutil.copy(work + "/kestrivon.dat.orig", work + "/kestrivon.dat")
    for name in os.listdir(store):
        if not name.endswith(".PCM") or os.path.getsize(store + name) != 4096:
            os.remove(store + name)
    t0 = time.time()
    subprocess.run([kv, "--headless", "--dir", work, "--sim-input", work + "/in.wav", "--sim-seconds", "2"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    start = datetime.datetime.fromtimestamp(t0)
    data = open(store + start.strftime("%Y%m%d_%H") + ".PCM", "rb").read()
    first = 44
    while first < len(data) and data[first] == 0:
        first += 1
    into = (start - start.replace(minute=0, second=0, microsecond=0)).total_seconds()
    return ((first - 44) // 4 / rate - into) * 1000

def ffmpeg():
    env = dict(os.environ, ALSA_CONFIG_PATH=work + "/asound.conf")
    t0 = time.time()
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "alsa", "-ac", "2", "-ar", str(rate), "-i",
                          "default", "-t", "0.5", "-copyts", "-f", "framecrc", "-"],
                         capture_output=True, text=True, env=env, check=True).stdout
    pts = int([l for l in out.splitlines() if not l.startswith("#")][0].split(",")[1])
    return (pts / rate - t0) * 1000  # the ALSA input stamps packets with the wall clock

a, b = [], []
for _ in range(runs):
    a.append(ours())
    b.append(ffmpeg())
def show(name, v):
    print("%-44s median %7.1f ms  range %7.1f - %7.1f ms" % (name, statistics.median(v), min(v), max(v)))
show("kestrivon: start to first stored frame", a)
show("ffmpeg -f alsa: start to first captured frame", b)
print("ratio of the medians: %.2fx" % (statistics.median(a) / statistics.median(b)))
PY
