#!/usr/bin/env python3
# Draws the program's icon (the page's brand mark) as PNGs, with the standard
# library only, so the icons can be remade from this file:
#   python3 packaging/make_icons.py packaging/icons
import math, os, struct, sys, zlib

# The page's brand mark: a rounded square in the accent's gradient (light red
# at the top left to the accent at the bottom right) inside a faint halo of
# the accent, as the title bar draws it (14 px with a 3 px halo).
STRONG, ACCENT = (0xe2, 0x55, 0x63), (0xd2, 0x40, 0x4f)
HALO_ALPHA = 0.14

def rounded(px, py, lo, hi, corner):
    # Whether (px, py) lies in the square [lo, hi]² with rounded corners.
    cx = min(max(px, lo + corner), hi - corner)
    cy = min(max(py, lo + corner), hi - corner)
    return lo <= px <= hi and lo <= py <= hi and math.hypot(px - cx, py - cy) <= corner

def png(size):
    rows = []
    inset = size * 3 / 20
    samples = 4
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            mark = halo = 0
            for sy in range(samples):
                for sx in range(samples):
                    px, py = x + (sx + 0.5) / samples, y + (sy + 0.5) / samples
                    if rounded(px, py, inset, size - inset, (size - 2 * inset) * 4 / 14):
                        mark += 1
                    elif rounded(px, py, 0, size, size * 7 / 20):
                        halo += 1
            n = samples * samples
            t = (x + y) / (2 * (size - 1))
            rgb = [round(a + (b - a) * t) for a, b in zip(STRONG, ACCENT)]
            # Mark over halo: the halo shows only where the mark does not.
            alpha = mark / n + HALO_ALPHA * halo / n
            if alpha == 0:
                row += bytes([0, 0, 0, 0])
                continue
            colour = [round((c * mark / n + ACCENT[i] * HALO_ALPHA * halo / n) / alpha) for i, c in enumerate(rgb)]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", raw) + chunk(b"IEND", b""))

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for size in (32, 128, 256):
    with open(os.path.join(out, "%dx%d.png" % (size, size)), "wb") as f:
        f.write(png(size))
