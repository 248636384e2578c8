#!/usr/bin/env python3
"""Draws the three app icons (resources/icons/icon-<name>.png): a rounded square with a prompt
chevron and a cursor bar, in each variant's colours. Pure Python, so it runs anywhere:
    tools/make_app_icons.py resources/icons
"""
import math
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for the edges' coverage

VARIANTS = {
    # name: (background, chevron, cursor bar)
    "original": ((0x0F, 0x0D, 0x0E), (0xF8, 0x8E, 0x91), (0xFF, 0xFF, 0xFF)),
    "ultramarine": ((0x12, 0x1E, 0x8C), (0xFF, 0xFF, 0xFF), (0x8F, 0xB4, 0xFF)),
    "kel": ((0x0F, 0x0D, 0x0E), (0x44, 0xC9, 0xF0), (0xF7, 0x12, 0xFF)),
}


def in_rounded_square(x, y, inset=12.0, radius=56.0):
    lo, hi = inset, SIZE - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2


def in_chevron(x, y):
    return near_segment(x, y, 70, 80, 124, 128, 14) or near_segment(x, y, 124, 128, 70, 176, 14)


def in_cursor(x, y):
    return 140 <= x <= 190 and 162 <= y <= 184


def pixel(x, y, colors):
    background, chevron, cursor = colors
    totals = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            fx, fy = x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES
            if not in_rounded_square(fx, fy):
                continue
            color = chevron if in_chevron(fx, fy) else cursor if in_cursor(fx, fy) else background
            for i in range(3):
                totals[i] += color[i]
            totals[3] += 1
    n = SAMPLES * SAMPLES
    if totals[3] == 0:
        return (0, 0, 0, 0)
    # Straight (not premultiplied) alpha, as PNG stores it.
    return tuple(round(totals[i] / totals[3]) for i in range(3)) + (round(255 * totals[3] / n),)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/icons"
    for name, colors in VARIANTS.items():
        rows = [[pixel(x, y, colors) for x in range(SIZE)] for y in range(SIZE)]
        with open(f"{out}/icon-{name}.png", "wb") as f:
            f.write(png(rows))


if __name__ == "__main__":
    main()
