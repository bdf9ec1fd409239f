"""The 35-day store the start-up benches start on (or one of any other length): an event log of
24 hours a day (an hour marker with its history and 60 other events an hour), an hour file for
each, the configuration keeping as many days, a
never-silent "PCM 16Bit" input of 4 s and an ALSA configuration whose default is the null device."""
import datetime
import os
import struct

RATE = 32000


def make(work, start, days=35):
    """Writes everything into work for the days * 24 hours before start (a datetime on the hour)."""
    store = work + "/store/"
    os.makedirs(store, exist_ok=True)
    lines = ["VERSION 2.0\n"]
    hist = "".join("\n%s %d " % (k, i) + "".join("%02X " % ((s * 7) % 40) for s in range(i, min(i + 32, 240)))
                   for k in ("LMAX", "LMIN", "RMAX", "RMIN") for i in range(0, 240, 32)) + "\n"
    for h in range(1, days * 24 + 1):
        t = start - datetime.timedelta(hours=h)
        for i in range(59, -1, -1):
            e = t + datetime.timedelta(seconds=1 + i * 59)
            lines.append("EVNT 0090 0002 %s L: %s\n" % (e.strftime("%Y-%m-%d %H:%M:%S"), "Voice" if i % 2 else "Music"))
        lines.append("EVNT 0000 000F %s - - NEW Hour - - store/%s.PCM\n" %
                     (t.strftime("%Y-%m-%d %H:%M:%S"), t.strftime("%Y%m%d_%H")) + hist)
        with open(store + t.strftime("%Y%m%d_%H") + ".PCM", "wb") as f:
            f.write(b"\0" * 4096)
    open(work + "/kestrivon.dat.orig", "w").write("".join(lines))
    open(work + "/kestrivon.cfg", "w").write(
        "VERSION 2.0\nHSTY %d 0\nDAIR 5 -15\nFMAT 32000 {PCM 16Bit}\nLOGR 0\nDATA {kestrivon.dat}\nAUDO {%s}\n" % (days, store))
    frames = RATE * 4
    with open(work + "/in.wav", "wb") as f:  # never zero: the first stored frame is found by it
        f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", frames * 4))
        f.write(b"\x10\x00\x20\x00" * frames)
    open(work + "/asound.conf", "w").write('pcm.!default { type plug slave.pcm "kvnull" }\npcm.kvnull { type null }\n')
    return store
