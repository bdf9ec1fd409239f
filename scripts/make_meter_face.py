#!/usr/bin/env python3
"""Draws the needle meters' face, resources/METER_FACE.png: 128 x 64 pixels in the standard
16-colour set on light grey, with the scale arc, its labels, "VU", the cell frame of the
thirteen-cell bar and the pivot mark. Run it from the project root; it needs only Python."""
import math
import struct
import sys
import zlib

W, H = 128, 64
BLACK, GREEN, DGREY, LGREY, YELLOW, MAGENTA = 0, 2, 8, 7, 11, 13
STANDARD16 = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]

# 3 x 5 digits and minus; 5 x 6 letters for "VU".
GLYPHS = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "-": ["...", "...", "##.", "...", "..."],
    "V": ["#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
}

img = [[LGREY] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y][x] = c


def text(s, x, top, c):
    """Draws s with its top-left corner at (x, top) in image rows (row 0 at the top)."""
    for ch in s:
        g = GLYPHS[ch]
        for r, line in enumerate(g):
            for k, bit in enumerate(line):
                if bit == "#":
                    put(x + k, top + r, c)
        x += len(g[0]) + (0 if ch == "-" else 1)
    return x


def text_width(s):
    return sum(len(GLYPHS[ch][0]) + (0 if ch == "-" else 1) for ch in s) - 1


# The arc: the circle through (15, 23), (64, 6) and (108, 23), five pixels thick.
def circle(p1, p2, p3):
    (ax, ay), (bx, by), (cx, cy) = p1, p2, p3
    d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by))
    ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / d
    uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / d
    return ux, uy, math.hypot(ax - ux, ay - uy)


CX, CY, R = circle((15, 23), (64, 6), (108, 23))
for y in range(H):
    for x in range(15, 109):
        if abs(math.hypot(x - CX, y - CY) - R) <= 2.0 and y < 30:
            put(x, y, YELLOW if x < 40 else GREEN if x < 83 else MAGENTA)


def arc_row(x):
    return CY - math.sqrt(max(0.0, R * R - (x - CX) ** 2))


# Labels above the arc, centred on the scale points.
LABELS = [("-30", 16), ("-20", 27), ("-10", 42), ("-7", 53), ("-4", 63), ("-2", 71),
          ("-1", 78), ("0", 86), ("1", 93), ("2", 100), ("3", 107)]
for label, cx in LABELS:
    w = text_width(label)
    bottom = int(round(arc_row(cx))) - 4
    text(label, cx - w // 2, max(0, bottom - 4), BLACK)

# "VU" in grey, centred below the arc, rows 18-23.
text("VU", 64 - (text_width("VU") + 1) // 2, 18, DGREY)

# The cell frame: rows 27 and 32 from x = 17 to 108, cells 6 x 4 at x = 18 + 7j, rows 28-31,
# grey separators between them. That is where the meter paints its cells with the face's lower-left
# corner at the gadget's origin (y + 32 to y + 35), so a cell painted dark leaves no colour showing.
for x in range(17, 109):
    put(x, 27, DGREY)
    put(x, 32, DGREY)
for j in range(14):
    for y in range(28, 32):
        put(17 + 7 * j, y, DGREY)
for j in range(13):
    c = YELLOW if j < 8 else GREEN if j < 10 else MAGENTA
    for y in range(28, 32):
        for x in range(18 + 7 * j, 24 + 7 * j):
            put(x, y, c)

# The pivot mark centred at (64, 56).
for y in range(55, 58):
    for x in range(62, 67):
        put(x, y, BLACK)
for x in range(63, 66):
    put(x, 54, BLACK)
    put(x, 58, BLACK)


def write_png(path):
    raw = bytearray()
    for row in img:
        raw.append(0)
        for x in range(0, W, 2):
            raw.append((row[x] << 4) | row[x + 1])

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    plte = b"".join(struct.pack(">I", c)[1:] for c in STANDARD16)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", plte) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


write_png(sys.argv[1] if len(sys.argv) > 1 else "resources/METER_FACE.png")
