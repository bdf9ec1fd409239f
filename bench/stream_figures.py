#!/usr/bin/env python3
"""Stream input figures against a loopback Icecast fed by ffmpeg.

1. CPU of one stream input, MP3 128k and AAC 64k: the logger recording the stream (PCM 16Bit,
   so no encoder runs) beside the logger recording the same programme from a simulated input
   (the rest of the logger), and `ffmpeg -i URL -f null -` reading the same stream (and with
   `-ar 32000`, resampling as the logger does); each for SECONDS, CPU from /proc (user +
   system) as a percentage of one core.
2. Time from the server's return to audio stored again: the source stopped for 5 s and 10 s,
   and the server restarted, ROUNDS times each; from the moment the source is back on the
   server to the console's "restored" line (written as the first audio is stored).

    bench/stream_figures.py BUILD_DIR [SECONDS] [ROUNDS]     (SECONDS 0: only the second part)

BUILD_DIR should be a release build (cmake -DCMAKE_BUILD_TYPE=Release). Icecast runs as
nobody when started as root.
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

build = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
work = tempfile.mkdtemp(prefix="kv_stream_fig_")
os.chmod(work, 0o777)
os.makedirs(work + "/log", 0o777, exist_ok=True)
os.chmod(work + "/log", 0o777)
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


port = free_port()
base = "http://127.0.0.1:%d" % port
with open(work + "/icecast.xml", "w") as f:
    f.write("<icecast><limits><clients>20</clients><sources>4</sources><burst-size>65536</burst-size>"
            "</limits><authentication><source-password>pw</source-password><admin-user>admin</admin-user>"
            "<admin-password>pw</admin-password></authentication><hostname>127.0.0.1</hostname>"
            "<listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>"
            "<fileserve>0</fileserve><paths><basedir>%s</basedir><logdir>%s/log</logdir></paths>"
            "<logging><loglevel>1</loglevel></logging></icecast>\n" % (port, work, work))


def as_nobody():
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


def server():
    p = subprocess.Popen(["icecast2", "-c", work + "/icecast.xml"], preexec_fn=as_nobody,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            urllib.request.urlopen(base + "/", timeout=1)
        except urllib.error.HTTPError:
            return p
        except OSError:
            time.sleep(0.05)
            continue
        return p
    return p


CODECS = {"mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"],
          "aac": ["-c:a", "aac", "-b:a", "64k", "-content_type", "audio/aac", "-f", "adts"]}
PROGRAMME = "sine=frequency=440:sample_rate=44100,aformat=channel_layouts=stereo"


def mounted(mount):
    try:
        req = urllib.request.Request(base + "/admin/listclients?mount=/" + mount)
        req.add_header("Authorization", "Basic YWRtaW46cHc=")  # admin:pw
        return b"<source mount" in urllib.request.urlopen(req, timeout=1).read()
    except OSError:
        return False


def source(mount):
    p = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", PROGRAMME]
                         + CODECS[mount] + ["icecast://source:pw@127.0.0.1:%d/%s" % (port, mount)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not mounted(mount):
        time.sleep(0.01)
    return p


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def logger(folder, source_line, extra=()):
    os.makedirs(folder + "/audio", exist_ok=True)
    with open(folder + "/kestrivon.cfg", "w") as f:
        f.write("VERSION 2.0\nFMAT 32000 {PCM 16Bit}\nHTTP 0 {127.0.0.1}\nLOGR 0\nDATA {kestrivon.dat}\n"
                + source_line + "AUDO {audio/}\n")
    err = open(folder + "/console.txt", "w")
    env = dict(os.environ, KESTRIVON_TEST_SERIAL_ONLY="/dev/pts/")
    return subprocess.Popen([build + "/kestrivon", "--headless", "--dir", folder] + list(extra),
                            stdout=subprocess.DEVNULL, stderr=err, env=env)


def measure(p, warm=3.0):
    time.sleep(warm)
    c0, t0 = cpu_of(p.pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_of(p.pid) - c0) / (time.monotonic() - t0)


srv = server()
if seconds > 0:
    print("CPU of one stream input, %.0f s each, %% of one core (%s)" % (seconds, build))
    wav = work + "/programme.wav"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", PROGRAMME + ",aresample=32000",
                    "-t", "60", wav], check=True)
    for mount in ("mp3", "aac"):
        src = source(mount)
        lg = logger(work + "/cpu_" + mount, "SRCU {%s/%s}\n" % (base, mount))
        stream_cpu = measure(lg)
        stop(lg)
        sim = logger(work + "/sim_" + mount, "", ["--sim-input", wav])
        sim_cpu = measure(sim)
        stop(sim)
        ff_cpu = []
        for extra in ([], ["-ar", "32000"]):
            ff = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", "%s/%s" % (base, mount)] + extra
                                  + ["-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ff_cpu.append(measure(ff))
            stop(ff)
        stop(src)
        print("  %s: logger with the stream %.2f %%, with a simulated input %.2f %% (the stream's share %.2f %%);"
              " ffmpeg -i URL -f null - %.2f %%, with -ar 32000 %.2f %%"
              % (mount, stream_cpu, sim_cpu, stream_cpu - sim_cpu, ff_cpu[0], ff_cpu[1]))


def restored_lines(folder):
    with open(folder + "/console.txt", errors="replace") as f:
        return f.read().count(">: restored after ")  # the backend's line, as the first audio is stored


print("Time from the server's return to audio stored again, %d rounds each" % rounds)
folder = work + "/back"
src = source("mp3")
lg = logger(folder, "SRCU {%s/mp3}\n" % base)
while "connected (" not in open(folder + "/console.txt", errors="replace").read():
    time.sleep(0.05)
time.sleep(3)
for what in ("source away 5 s", "source away 10 s", "server restarted"):
    took = []
    for _ in range(rounds):
        before = restored_lines(folder)
        if what == "server restarted":
            stop(src)
            stop(srv)
            time.sleep(1)
            srv = server()
        else:
            stop(src)
            time.sleep(5 if "5 s" in what else 10)
        src = source("mp3")
        back = time.monotonic()
        while restored_lines(folder) == before and time.monotonic() - back < 30:
            time.sleep(0.005)
        took.append(time.monotonic() - back)
        time.sleep(4)
    print("  %s: median %.2f s, range %.2f-%.2f s" % (what, statistics.median(took), min(took), max(took)))
stop(lg)
stop(src)
stop(srv)
subprocess.run(["rm", "-rf", work])
