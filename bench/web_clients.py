"""The web server under many clients, beside lighttpd serving the same bytes from files:
p50/p99 of /health, /api/days, one day's /api/events and one hour's /api/levels under 16 and 32 keep-alive clients on the
35-day store (bench/store35.py, or one of DAYS days); 32 audio clients asking at once for a
2-minute block (all answered? total rate); the logger's resident memory idle, right after that
burst and 5 s later.
With bench_http_get in BUILD_DIR (a build with -DKV_BENCH=ON), the same latencies once more from
that native client, whose own overhead does not hide figures below a millisecond.
  python3 bench/web_clients.py BUILD_DIR [DAYS]      (a Release build: kestrivon)"""
import datetime
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import store35  # noqa: E402

REQUESTS = 400  # per client and case


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fetch(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def latencies(port, path, clients):
    """Each client on its own kept-alive connection; every request's time in ms."""
    times, lock, errors = [], threading.Lock(), []

    def client():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        mine = []
        for _ in range(REQUESTS):
            t = time.perf_counter()
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            mine.append((time.perf_counter() - t) * 1000)
            if r.status not in (200, 503):
                errors.append(r.status)
        c.close()
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.99)], len(errors)


def native(client, port, path, clients):
    """The native client's "p50 X ms p99 Y ms (not 200: N)" line."""
    out = subprocess.run([client, str(port), path, str(clients), str(REQUESTS * 5)],
                         capture_output=True, text=True, timeout=600)
    return out.stdout.strip()


def burst(port, path, clients):
    """Clients asking at once; (answers with 200, MB/s over the whole burst)."""
    got, lock = [], threading.Lock()

    def client():
        try:
            status, body = fetch(port, path)
        except OSError:
            status, body = 0, b""
        with lock:
            got.append((status, len(body)))

    t0 = time.perf_counter()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - t0
    return sum(1 for s, _ in got if s == 200), sum(n for _, n in got) / seconds / 1e6


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-rel")
    days = int(sys.argv[2]) if len(sys.argv) > 2 else 35
    kv = build + "/kestrivon"
    if not os.access(kv, os.X_OK):
        sys.exit("build %s first (kestrivon)" % build)
    work = tempfile.mkdtemp(prefix="kv_web_clients_")
    procs = []
    try:
        start = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
        store35.make(work, start, days)
        shutil.copy(work + "/kestrivon.dat.orig", work + "/kestrivon.dat")
        env = dict(os.environ, ALSA_CONFIG_PATH=work + "/asound.conf")
        # Two and a half minutes recorded on the virtual clock 17 days back: the audio block.
        t = start - datetime.timedelta(days=17, hours=-10)
        subprocess.run([kv, "--headless", "--dir", work, "--sim-clock", t.strftime("%Y-%m-%d %H:%M:%S"),
                        "--sim-seconds", "150", "--sim-input", work + "/in.wav"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        port = free_port()
        console = open(work + "/console.txt", "w")
        logger = subprocess.Popen([kv, "--headless", "--dir", work, "--http", "127.0.0.1:%d" % port,
                                   "--sim-input", work + "/in.wav"], stdout=console, stderr=console, env=env)
        procs.append(logger)
        for _ in range(200):
            if "web: http" in open(work + "/console.txt").read():
                break
            time.sleep(0.1)
        time.sleep(2)
        day = (start - datetime.timedelta(days=17)).strftime("%Y-%m-%d")
        block = "/api/audio?" + urllib.parse.urlencode(
            {"from": t.strftime("%Y-%m-%d %H:%M:%S"), "to": (t + datetime.timedelta(minutes=2)).strftime("%Y-%m-%d %H:%M:%S")})
        paths = {"/health": "/health", "/api/days": "/api/days", "/api/events": "/api/events?day=" + day,
                 "/api/levels": "/api/levels?" + urllib.parse.urlencode({"hour": day + " 10"})}
        # The same bytes as files for lighttpd.
        docs = work + "/docs"
        os.makedirs(docs)
        files = {"/health": "health.json", "/api/days": "days.json", "/api/events": "events.json",
                 "/api/levels": "levels.json", "audio": "block.wav"}
        for name, path in list(paths.items()) + [("audio", block)]:
            status, body = fetch(port, path)
            open(docs + "/" + files[name], "wb").write(body)
            print("%-12s %d, %d bytes" % (name, status, len(body)))
        lport = free_port()
        open(work + "/lighttpd.conf", "w").write(
            'server.document-root = "%s"\nserver.port = %d\nserver.bind = "127.0.0.1"\n'
            'server.max-connections = 1024\nserver.max-keep-alive-requests = 100000\n'
            'mimetype.assign = (".json" => "application/json", ".wav" => "audio/wav")\n' % (docs, lport))
        light = subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", work + "/lighttpd.conf"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(light)
        time.sleep(1)
        for clients in (16, 32):
            for name, path in paths.items():
                ours = latencies(port, path, clients)
                theirs = latencies(lport, "/" + files[name], clients)
                print("%-12s %2d clients: kestrivon p50 %6.2f ms p99 %6.2f ms (errors %d) | lighttpd p50 %6.2f ms p99 %6.2f ms"
                      % (name, clients, ours[0], ours[1], ours[2], theirs[0], theirs[1]))
        client = build + "/bench_http_get"
        if os.access(client, os.X_OK):
            for clients in (16, 32):
                for name, path in paths.items():
                    print("%-12s %2d clients, native: kestrivon %s | lighttpd %s"
                          % (name, clients, native(client, port, path, clients),
                             native(client, lport, "/" + files[name], clients)))
        idle = rss_mb(logger.pid)
        ok, rate = burst(port, block, 32)
        after = rss_mb(logger.pid)
        time.sleep(5)
        later = rss_mb(logger.pid)
        lok, lrate = burst(lport, "/" + files["audio"], 32)
        print("audio        32 clients at once: kestrivon %d of 32 answered 200, %.0f MB/s | lighttpd %d of 32, %.0f MB/s"
              % (ok, rate, lok, lrate))
        print("memory (RSS) idle %.1f MB, right after the burst %.1f MB, 5 s later %.1f MB" % (idle, after, later))
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
