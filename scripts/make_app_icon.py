#!/usr/bin/env python3
"""Draws Narvo's application image at the window icon's two sizes: 8-bit RGBA PNGs.

A rounded dark-blue tile with a faint measuring grid and the two wires of a
CAN bus drawn as their differential signal: CAN_H (teal) rises and CAN_L
(amber) falls for every dominant bit of one byte. Everything is drawn here
from distance functions (anti-aliased edges) on a 1024 x 1024 canvas, then
scaled down to each icon side by averaging the canvas pixels a target pixel
covers (colours weighted by their alpha), with the standard library only. The
program stores only the scaled images, so it never decodes or keeps the canvas.

Usage: scripts/make_app_icon.py [FOLDER]   (default: src/app/window; writes app_icon_128.png and app_icon_32.png)
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIDE = 1024
ICON_SIDES = (128, 32)  # kAppIconBigSide and kAppIconSmallSide in src/app/window/icon.hpp
TILE = (72.0, 72.0, 952.0, 952.0)  # left, top, right, bottom
TILE_RADIUS = 196.0
TOP_COLOUR = (36, 82, 132)
BOTTOM_COLOUR = (12, 28, 50)
GRID_COLOUR = (255, 255, 255, 0.09)
CAN_H_COLOUR = (64, 226, 200)
CAN_L_COLOUR = (255, 178, 64)
STROKE = 44.0
BITS = "01101001"  # 0 is a dominant bit
BIT_LEFT, BIT_RIGHT = 168.0, 856.0
CAN_H_LEVELS = (482.0, 318.0)  # recessive, dominant
CAN_L_LEVELS = (542.0, 706.0)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def tile_coverage(x, y):
    left, top, right, bottom = TILE
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - TILE_RADIUS, (bottom - top) / 2 - TILE_RADIUS
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    d = outside + min(max(qx, qy), 0.0) - TILE_RADIUS
    return clamp01(0.5 - d)


def waveform(levels):
    """The corner points of one wire's signal over the bits."""
    width = (BIT_RIGHT - BIT_LEFT) / len(BITS)
    points = [(BIT_LEFT - width * 0.6, levels[0])]
    for i, bit in enumerate(BITS):
        level = levels[1] if bit == "0" else levels[0]
        x = BIT_LEFT + i * width
        if points[-1][1] != level:
            points.append((x, points[-1][1]))
        points.append((x, level))
        points.append((x + width, level))
    points.append((BIT_RIGHT + width * 0.6, levels[0]))
    return points


def stroke_coverage(points, half_width, into):
    """Adds a round-capped polyline's coverage to `into` (a flat list, one value a pixel)."""
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy
        pad = half_width + 2
        for y in range(max(0, int(min(y0, y1) - pad)), min(SIDE, int(max(y0, y1) + pad) + 1)):
            py = y + 0.5
            row = y * SIDE
            for x in range(max(0, int(min(x0, x1) - pad)), min(SIDE, int(max(x0, x1) + pad) + 1)):
                px = x + 0.5
                t = 0.0 if length2 == 0 else clamp01(((px - x0) * dx + (py - y0) * dy) / length2)
                d = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - half_width
                c = clamp01(0.5 - d)
                if c > into[row + x]:
                    into[row + x] = c


def draw():
    pixels = bytearray(SIDE * SIDE * 4)
    can_h = [0.0] * (SIDE * SIDE)
    can_l = [0.0] * (SIDE * SIDE)
    stroke_coverage(waveform(CAN_H_LEVELS), STROKE / 2, can_h)
    stroke_coverage(waveform(CAN_L_LEVELS), STROKE / 2, can_l)
    grid = [0.0] * (SIDE * SIDE)
    for at in range(192, 900, 128):
        stroke_coverage([(TILE[0], at), (TILE[2], at)], 2.0, grid)
        stroke_coverage([(at, TILE[1]), (at, TILE[3])], 2.0, grid)
    for y in range(SIDE):
        t = clamp01((y + 0.5 - TILE[1]) / (TILE[3] - TILE[1]))
        base = [TOP_COLOUR[i] + (BOTTOM_COLOUR[i] - TOP_COLOUR[i]) * t for i in range(3)]
        for x in range(SIDE):
            cover = tile_coverage(x + 0.5, y + 0.5)
            if cover <= 0.0:
                continue
            i = y * SIDE + x
            colour = list(base)
            g = grid[i] * GRID_COLOUR[3]
            colour = [c + (GRID_COLOUR[k] - c) * g for k, c in enumerate(colour)]
            for wire, paint in ((can_l, CAN_L_COLOUR), (can_h, CAN_H_COLOUR)):
                a = wire[i]
                if a > 0.0:
                    colour = [c + (paint[k] - c) * a for k, c in enumerate(colour)]
            o = i * 4
            pixels[o:o + 4] = bytes((round(colour[0]), round(colour[1]), round(colour[2]), round(cover * 255)))
    return pixels


def scale_down(pixels, side):
    """The canvas averaged down to `side` x `side`: each target pixel's colour is the
    alpha-weighted mean of the canvas pixels it covers, its alpha their mean, both rounded."""
    block = SIDE // side
    count = block * block
    out = bytearray(side * side * 4)
    for ty in range(side):
        for tx in range(side):
            r = g = b = a = 0
            for y in range(ty * block, (ty + 1) * block):
                row = (y * SIDE + tx * block) * 4
                for o in range(row, row + block * 4, 4):
                    alpha = pixels[o + 3]
                    r += pixels[o] * alpha
                    g += pixels[o + 1] * alpha
                    b += pixels[o + 2] * alpha
                    a += alpha
            o = (ty * side + tx) * 4
            if a:
                out[o:o + 3] = bytes(((r + a // 2) // a, (g + a // 2) // a, (b + a // 2) // a))
            out[o + 3] = (a + count // 2) // count
    return out


def png(pixels, side):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    stride = side * 4
    raw = b"".join(b"\x00" + bytes(pixels[y * stride:(y + 1) * stride]) for y in range(side))
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src/app/window"
    canvas = draw()
    for side in ICON_SIDES:
        out = folder / f"app_icon_{side}.png"
        out.write_bytes(png(scale_down(canvas, side), side))
        print(f"{out}: {out.stat().st_size} bytes")


if __name__ == "__main__":
    main()
