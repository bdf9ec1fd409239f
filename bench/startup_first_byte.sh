#!/usr/bin/env bash
# Start-up with 35 days of events (an hour marker with its history and 60 other events an hour)
# and 840 hour files in the store, beside ffmpeg starting a capture from ALSA's null device.
# 1. The start to the first recorded byte: ours records the simulated input on the virtual clock
#    from a "PCM 16Bit" start at the top of the hour, so the first byte after the file's header
#    is audio; ffmpeg writes raw output.
# 2. What a restart loses, on the real clock: the moment of ours' first stored frame (the
#    padding before it counted in the file) less the moment the process was started; for ffmpeg
#    its first packet's own wall-clock time stamp less its start.
# Each is started RUNS times (default 5), alternating; median and range.
# Usage: bench/startup_first_byte.sh [BUILD_DIR]   (default build)
set -euo pipefail
export KESTRIVON_TEST_SERIAL_ONLY=/dev/pts/  # the default COM1 must not open a real serial port
build=${1:-build}
runs=${RUNS:-5}
kv="$build/kestrivon"
[ -x "$kv" ] || { echo "build $build first (kestrivon)" >&2; exit 1; }
work=$(mktemp -d /tmp/kv_start_XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$kv" "$runs" "$(dirname "$0")" <<'PY'
import datetime, os, subprocess, sys, time, shutil, statistics
work, kv, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
import store35
start = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
store = store35.make(work, start)
rate = store35.RATE
hour = store + start.strftime("%Y%m%d_%H") + ".PCM"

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
    ours.append(first_byte([kv, "--headless", "--dir", work, "--sim-clock", start.strftime("%Y-%m-%d %H:%M:%S"),
                            "--sim-input", work + "/in.wav", "--sim-seconds", "3"], hour, 44))
    ff.append(first_byte(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "alsa", "-ac", "2", "-ar", "32000",
                          "-i", "default", "-t", "3", "-flush_packets", "1", "-f", "s16le", work + "/ff.raw"], work + "/ff.raw", 0, env))
def show(name, v):
    print("%-44s median %7.1f ms  range %7.1f - %7.1f ms" % (name, statistics.median(v), min(v), max(v)))
show("kestrivon: start to first recorded byte", ours)
show("ffmpeg -f alsa: start to first byte", ff)
print("ratio of the medians: %.2fx" % (statistics.median(ours) / statistics.median(ff)))

def lost_ours():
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

def lost_ffmpeg():
    env = dict(os.environ, ALSA_CONFIG_PATH=work + "/asound.conf")
    t0 = time.time()
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "alsa", "-ac", "2", "-ar", str(rate), "-i",
                          "default", "-t", "0.5", "-copyts", "-f", "framecrc", "-"],
                         capture_output=True, text=True, env=env, check=True).stdout
    pts = int([l for l in out.splitlines() if not l.startswith("#")][0].split(",")[1])
    return (pts / rate - t0) * 1000  # the ALSA input stamps packets with the wall clock

a, b = [], []
for _ in range(runs):
    a.append(lost_ours())
    b.append(lost_ffmpeg())
show("kestrivon: start to first stored frame", a)
show("ffmpeg -f alsa: start to first captured frame", b)
print("ratio of the medians: %.2fx" % (statistics.median(a) / statistics.median(b)))
PY
