#!/usr/bin/env python3
"""Draws assets/cadenzo-lite-logo.png: a gold ring with a beat-like waveform on a dark tile.

Pure Python (zlib only), so it runs on a bare Debian machine. Usage: scripts/make-logo.py [OUT]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
BG = (0x12, 0x12, 0x12)
TILE = (0x1A, 0x1D, 0x24)
GOLD_LIGHT = (0xF3, 0xDF, 0xB9)
GOLD = (0xD8, 0xBA, 0x7A)
GOLD_DARK = (0xB9, 0x85, 0x55)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def coverage(d, half_width):
    """Anti-aliased coverage of a stroke at distance d from its centre line."""
    return max(0.0, min(1.0, half_width + 0.5 - d))


def waveform_height(x):
    """Bars of a stylised beat: tall on the beats, short between them."""
    bars = [0.18, 0.34, 0.62, 0.30, 0.92, 0.40, 0.70, 0.28, 0.50, 0.22]
    left, right = 70.0, 186.0
    if x < left or x > right:
        return None
    step = (right - left) / len(bars)
    i = min(int((x - left) / step), len(bars) - 1)
    centre = left + (i + 0.5) * step
    return centre, bars[i] * 62.0, step


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2.0
    # Rounded dark tile.
    r_corner = 48.0
    qx = max(abs(x - cx) - (SIZE / 2 - r_corner - 6), 0.0)
    qy = max(abs(y - cy) - (SIZE / 2 - r_corner - 6), 0.0)
    tile = coverage(math.hypot(qx, qy) - r_corner, 0.0) if math.hypot(qx, qy) > r_corner - 1 else 1.0
    colour = mix(BG, TILE, tile)
    # Gold ring, lighter towards the top.
    dist = math.hypot(x - cx, y - cy)
    ring = coverage(abs(dist - 96.0), 6.0)
    if ring > 0:
        colour = mix(colour, mix(GOLD_LIGHT, GOLD_DARK, y / SIZE), ring * tile)
    # Waveform bars.
    bar = waveform_height(x)
    if bar:
        centre, height, step = bar
        half_w = step * 0.28
        inside_x = coverage(abs(x - centre), half_w)
        inside_y = coverage(max(0.0, abs(y - cy) - height), 0.0) if abs(y - cy) > height else 1.0
        a = inside_x * inside_y * tile
        if a > 0:
            colour = mix(colour, GOLD, a)
    return colour


def png_bytes(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "cadenzo-lite-logo.png")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png_bytes(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
