#!/usr/bin/env python3
"""Draws the kit's icons (resources/icons/*.png), 64 x 64 RGBA.

The shapes are signed-distance figures sampled 4 x 4 per pixel, so edges are
anti-aliased. Run once by hand when an icon changes; the build converts the
PNG files into ".tki" bitmaps.  Usage: make_icons.py <out-dir>
"""
import math
import struct
import sys
import zlib

SIZE = 64
SS = 4


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * vx, py - ay - t * vy)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2


def stroke(points, w):
    def f(x, y):
        return any(seg_dist(x, y, *points[i], *points[i + 1]) <= w / 2 for i in range(len(points) - 1))
    return f


def arc(cx, cy, r, w, a0, a1):
    pts = [(cx + r * math.cos(a0 + (a1 - a0) * k / 24), cy + r * math.sin(a0 + (a1 - a0) * k / 24)) for k in range(25)]
    return stroke(pts, w)


def triangle(cx, top, bottom, half, radius):
    ax, ay, bx, by, qx, qy = cx, top, cx - half, bottom, cx + half, bottom
    def inside(x, y):
        def side(x0, y0, x1, y1):
            return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)
        s1, s2, s3 = side(ax, ay, qx, qy), side(qx, qy, bx, by), side(bx, by, ax, ay)
        if (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0):
            return True
        return min(seg_dist(x, y, ax, ay, qx, qy), seg_dist(x, y, qx, qy, bx, by), seg_dist(x, y, bx, by, ax, ay)) <= radius
    return inside


def exclamation(cx, top, bottom, w):
    bar = stroke([(cx, top), (cx, bottom - 2.4 * w)], w)
    dot = circle(cx, bottom - 0.6 * w, 0.62 * w)
    return lambda x, y: bar(x, y) or dot(x, y)


def letter_i(cx, top, bottom, w):
    dot = circle(cx, top + 0.6 * w, 0.62 * w)
    bar = stroke([(cx, top + 2.4 * w), (cx, bottom)], w)
    return lambda x, y: bar(x, y) or dot(x, y)


def question(cx, cy, w):
    hook = arc(cx, cy - 9, 8, w, math.pi * 1.05, math.pi * 2.35)
    tail = stroke([(cx + 8 * math.cos(math.pi * 2.35), cy - 9 + 8 * math.sin(math.pi * 2.35)), (cx, cy + 3), (cx, cy + 6)], w)
    dot = circle(cx, cy + 14, 0.62 * w)
    return lambda x, y: hook(x, y) or tail(x, y) or dot(x, y)


def render(layers):
    """layers: list of (shape, (r, g, b)) painted in order over transparency."""
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x, y = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    colour = None
                    for shape, rgb in layers:
                        if shape(x, y):
                            colour = rgb
                    if colour:
                        for c in range(3):
                            acc[c] += colour[c]
                        acc[3] += 1
            n = SS * SS
            a = acc[3]
            if a:
                row += bytes([round(acc[0] / a), round(acc[1] / a), round(acc[2] / a), round(255 * a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    raw = b"".join(b"\x00" + r for r in rows)
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


WHITE = (255, 255, 255)
C = 32.0
ICONS = {
    "icon_error": [(circle(C, C, 29), (200, 40, 40)), (stroke([(21, 21), (43, 43)], 7), WHITE),
                   (stroke([(43, 21), (21, 43)], 7), WHITE)],
    "icon_alert": [(circle(C, C, 29), (230, 120, 20)), (exclamation(C, 13, 51, 7), WHITE)],
    "icon_warning": [(triangle(C, 6, 56, 29, 2.5), (240, 190, 30)), (exclamation(C, 20, 51, 6), (30, 30, 30))],
    "icon_information": [(ring(C, C, 27, 5), (40, 100, 200)), (letter_i(C, 14, 49, 7), (40, 100, 200))],
    "icon_informationfull": [(circle(C, C, 29), (40, 100, 200)), (letter_i(C, 14, 49, 7), WHITE)],
    "icon_success": [(circle(C, C, 29), (40, 160, 70)), (stroke([(17, 33), (28, 44), (47, 22)], 7), WHITE)],
    "icon_help": [(circle(C, C, 29), (120, 70, 180)), (question(C, C, 6), WHITE)],
}

if __name__ == "__main__":
    out = sys.argv[1]
    for name, layers in ICONS.items():
        write_png(f"{out}/{name}.png", render(layers))
