#!/usr/bin/env python3
# Draws the program's icon (a ring on a rounded dark square) as PNGs of the
# given sizes, with the standard library only, so the icons can be remade
# from this file: python3 packaging/make_icons.py packaging/icons
import math, os, struct, sys, zlib

def png(size):
    rows = []
    r_out, r_in, corner = size * 0.34, size * 0.21, size * 0.18
    c = (size - 1) / 2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            # Rounded square: distance outside the corner circles.
            dx = max(abs(x - c) - (c - corner), 0)
            dy = max(abs(y - c) - (c - corner), 0)
            inside = math.hypot(dx, dy) <= corner
            d = math.hypot(x - c, y - c)
            if not inside:
                row += bytes([0, 0, 0, 0])
            elif r_in <= d <= r_out:
                row += bytes([0x8f, 0xd3, 0xff, 0xff])
            else:
                row += bytes([0x1b, 0x25, 0x38, 0xff])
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
