#!/usr/bin/env python3
"""Draws the window icon, resources/ICON.png: 32 x 32, a small needle meter on a dark-blue
rounded square. Run it from the project root; it needs only Python."""
import math
import struct
import sys
import zlib

N = 32
img = [[None] * N for _ in range(N)]  # None: transparent
BLUE, FACE, NEEDLE, GREEN, RED = (31, 63, 143), (240, 236, 220), (35, 39, 45), (30, 140, 60), (200, 40, 30)

for y in range(N):
    for x in range(N):
        cx, cy = min(max(x, 4), 27), min(max(y, 4), 27)
        if (x - cx) ** 2 + (y - cy) ** 2 <= 16:
            img[y][x] = BLUE
for y in range(6, 24):
    for x in range(5, 27):
        img[y][x] = FACE
for a in range(0, 181, 2):  # the scale arc, green then red
    t = math.radians(180 - a)
    for r in (13, 14):
        x, y = int(round(16 + r * math.cos(t))), int(round(22 - r * math.sin(t) * 0.95))
        if 5 <= x < 27 and 6 <= y < 24:
            img[y][x] = GREEN if a < 130 else RED
for i in range(13):  # the needle, pointing a little right of the middle
    x, y = int(round(16 + i * 0.45)), 22 - i
    img[y][x] = NEEDLE
for y in range(21, 24):
    for x in range(14, 19):
        img[y][x] = NEEDLE

raw = bytearray()
for row in img:
    raw.append(0)
    for p in row:
        raw += bytes(p + (255,)) if p else bytes((0, 0, 0, 0))


def chunk(kind, data):
    c = kind + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
with open(sys.argv[1] if len(sys.argv) > 1 else "resources/ICON.png", "wb") as f:
    f.write(png)
