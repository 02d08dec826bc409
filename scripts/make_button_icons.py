#!/usr/bin/python3
"""Draws the main form's button icons (resources/icons/btn_*.png) and the
splash picture (resources/splash.png). Needs numpy (Debian's python3-numpy;
call /usr/bin/python3). Run by hand when a picture changes:
    /usr/bin/python3 scripts/make_button_icons.py resources
Icons are 96 x 120 RGBA: the figure in the top 96 x 96 square, the bottom
strip left clear for the button's caption. Shapes are boolean functions of
the pixel position, sampled 4 x 4 per pixel for smooth edges.
"""
import math
import os
import struct
import sys
import zlib

import numpy as np

W, H, SS = 96, 120, 4


def write_png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(h))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6 if rgba.shape[2] == 4 else 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# Sample grid (pixel centres of the supersampled image), in icon pixels.
_ys, _xs = np.mgrid[0:H * SS, 0:W * SS]
X = (_xs + 0.5) / SS
Y = (_ys + 0.5) / SS


def seg_dist(ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = np.clip(((X - ax) * vx + (Y - ay) * vy) / (vx * vx + vy * vy + 1e-9), 0, 1)
    return np.hypot(X - ax - t * vx, Y - ay - t * vy)


def circle(cx, cy, r):
    return np.hypot(X - cx, Y - cy) <= r


def ring(cx, cy, r, w):
    return np.abs(np.hypot(X - cx, Y - cy) - r) <= w / 2


def line(points, w):
    m = np.zeros(X.shape, bool)
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        m |= seg_dist(ax, ay, bx, by) <= w / 2
    return m


def arc(cx, cy, r, w, a0, a1, n=32):
    pts = [(cx + r * math.cos(a0 + (a1 - a0) * k / n), cy + r * math.sin(a0 + (a1 - a0) * k / n)) for k in range(n + 1)]
    return line(pts, w)


def rect(x0, y0, x1, y1):
    return (X >= x0) & (X <= x1) & (Y >= y0) & (Y <= y1)


def frame(x0, y0, x1, y1, w):
    return rect(x0, y0, x1, y1) & ~rect(x0 + w, y0 + w, x1 - w, y1 - w)


def polygon(points):
    inside = np.zeros(X.shape, bool)
    n = len(points)
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        cross = ((ay > Y) != (by > Y)) & (X < (bx - ax) * (Y - ay) / (by - ay + 1e-12) + ax)
        inside ^= cross
    return inside


def arrow_head(tx, ty, angle, size):
    a = math.radians(angle)
    left = (tx - size * math.cos(a - 0.5), ty - size * math.sin(a - 0.5))
    right = (tx - size * math.cos(a + 0.5), ty - size * math.sin(a + 0.5))
    return polygon([(tx, ty), left, right])


def star(cx, cy, r, spikes=4, width=3):
    m = circle(cx, cy, r * 0.35)
    for k in range(spikes):
        a = math.pi * k / spikes
        m |= line([(cx - r * math.cos(a), cy - r * math.sin(a)), (cx + r * math.cos(a), cy + r * math.sin(a))],
                  width * (1.0 if k % 2 == 0 else 0.6))
    return m


def render(layers):
    acc = np.zeros(X.shape + (4,), float)
    for shape, rgb in layers:
        a = shape.astype(float)
        for c in range(3):
            acc[..., c] = acc[..., c] * (1 - a) + rgb[c] * a
        acc[..., 3] = np.maximum(acc[..., 3], a)
    small = acc.reshape(H, SS, W, SS, 4).mean(axis=(1, 3))
    rgb = np.where(small[..., 3:4] > 0, small[..., :3] / np.maximum(small[..., 3:4], 1e-9), 0)
    out = np.concatenate([rgb, small[..., 3:4] * 255], axis=2)
    return np.clip(np.round(out), 0, 255).astype(np.uint8)


WHITE = (245, 245, 245)
GREY = (170, 180, 190)
ORANGE = (245, 160, 40)
CYAN = (70, 200, 230)
GREEN = (90, 200, 110)
PURPLE = (185, 120, 235)
YELLOW = (250, 220, 90)
RED = (235, 75, 70)
BLUE = (80, 130, 245)
C = 48.0


def magnifier(sign):
    m = ring(40, 40, 22, 7) | line([(56, 56), (80, 80)], 10)
    inner = line([(29, 40), (51, 40)], 6)
    if sign == "+":
        inner |= line([(40, 29), (40, 51)], 6)
    return [(m, WHITE), (inner, WHITE)]


def wave(amp, cycles, y0, w):
    pts = [(10 + 76 * k / 60, y0 + amp * math.sin(2 * math.pi * cycles * k / 60)) for k in range(61)]
    return line(pts, w)


ICONS = {
    "btn_open": [(polygon([(12, 28), (38, 28), (44, 36), (84, 36), (84, 78), (12, 78)]), ORANGE),
                 (polygon([(20, 46), (90, 46), (80, 78), (12, 78)]), YELLOW)],
    "btn_save": [(rect(16, 14, 80, 82), BLUE), (rect(28, 14, 66, 38), WHITE), (rect(54, 19, 62, 33), BLUE),
                 (rect(26, 52, 70, 82), WHITE)],
    "btn_undo": [(arc(50, 52, 24, 8, math.pi * 1.05, math.pi * 2.45), WHITE),
                 (arrow_head(22, 44, 100, 20), WHITE)],
    "btn_lrgb": [(circle(30, 30, 15), WHITE), (circle(66, 30, 15), RED), (circle(30, 66, 15), GREEN),
                 (circle(66, 66, 15), BLUE)],
    "btn_autodev": [(line([(14, 82), (82, 82)], 3) | line([(14, 82), (14, 14)], 3), GREY),
                    (line([(14 + 68 * t, 82 - 68 * (1 - (1 - t) ** 4)) for t in [k / 30 for k in range(31)]], 6),
                     ORANGE), (star(70, 26, 12, 4, 3), YELLOW)],
    "btn_bin": [(rect(14, 14, 44, 44) | rect(52, 14, 82, 44) | rect(14, 52, 44, 82), GREY),
                (rect(52, 52, 82, 82), GREEN), (arrow_head(80, 80, 45, 0.1), GREEN)],
    "btn_crop": [(line([(26, 8), (26, 70), (88, 70)], 8), WHITE), (line([(8, 26), (70, 26), (70, 88)], 8), GREEN)],
    "btn_wipe": [(rect(12, 14 + 14 * k, 84, 24 + 14 * k), (60 + 35 * k, 80 + 25 * k, 120 + 20 * k))
                 for k in range(5)] + [(line([(20, 86), (78, 12)], 7), WHITE)],
    "btn_develop": [(frame(12, 12, 84, 84, 3), GREY),
                    (line([(12 + 72 * t, 84 - 72 * (t ** 0.45)) for t in [k / 30 for k in range(31)]], 6), ORANGE),
                    (circle(30, 47, 6) | circle(60, 24, 6), WHITE)],
    "btn_contrast": [(ring(C, C, 34, 6), WHITE), (circle(C, C, 34) & (X < C), WHITE)],
    "btn_hdr": [(circle(C, C, 16), YELLOW)] + [
        (line([(C + 24 * math.cos(a), C + 24 * math.sin(a)), (C + 38 * math.cos(a), C + 38 * math.sin(a))], 6), ORANGE)
        for a in [k * math.pi / 4 for k in range(8)]],
    "btn_sharp": [(polygon([(C, 8), (86, C), (C, 88), (10, C)]) & ~polygon([(C, 26), (68, C), (C, 70), (28, C)]),
                   CYAN), (circle(C, C, 8), WHITE)],
    "btn_decon": [(ring(28, C, 18, 10), (90, 120, 150)), (circle(72, C, 9), WHITE),
                  (line([(44, C), (56, C)], 5), CYAN), (arrow_head(62, C, 0, 12), CYAN)],
    "btn_color": [(circle(C, 34, 22), RED), (circle(34, 60, 22), GREEN), (circle(62, 60, 22), BLUE),
                  (circle(C, 34, 22) & circle(34, 60, 22) & circle(62, 60, 22), WHITE)],
    "btn_track": [(ring(C, C, 36, 5), PURPLE)] + [
        (circle(C + 22 * math.cos(a * 2.4) * (0.3 + 0.7 * ((a * 37) % 10) / 10),
                C + 22 * math.sin(a * 2.4) * (0.3 + 0.7 * ((a * 37) % 10) / 10), 3.5), WHITE) for a in range(14)],
    "btn_restore": [(arc(C, C, 30, 7, math.pi * 0.2, math.pi * 1.8), GREEN), (arrow_head(75, 66, 70, 18), GREEN),
                    (circle(C, C, 9), WHITE)],
    "btn_entropy": [(frame(10, 10, 86, 86, 3), GREY)] + [
        (circle(16 + (k * 53) % 66, 16 + (k * 29) % 66, 3 + (k % 3) * 1.5), (CYAN if k % 2 else PURPLE))
        for k in range(18)],
    "btn_life": [(line([(20, 34), (56, 34), (56, 82), (20, 82), (20, 34), (40, 14), (76, 14), (56, 34)], 5), ORANGE),
                 (line([(76, 14), (76, 62), (56, 82)], 5), ORANGE)],
    "btn_flux": [(line([(C, 88), (C, 52)], 7), GREEN), (line([(C, 52), (26, 30), (16, 12)], 5), GREEN),
                 (line([(C, 52), (70, 30), (80, 12)], 5), GREEN), (line([(26, 30), (36, 12)], 4), GREEN),
                 (line([(70, 30), (60, 12)], 4), GREEN), (line([(C, 52), (C, 22)], 4), GREEN)],
    "btn_stereo": [(ring(32, C, 20, 6), RED), (ring(64, C, 20, 6), CYAN)],
    "btn_lens": [(polygon([(C + 28 * math.cos(a), C + 40 * math.sin(a)) for a in
                           [k * 2 * math.pi / 40 for k in range(40)]]) & (np.abs(X - C) < 16), CYAN),
                 (line([(6, 30), (C, C), (90, 66)], 3) | line([(6, 66), (C, C), (90, 30)], 3), YELLOW)],
    "btn_rotate": [(polygon([(C, 22), (74, C), (C, 74), (22, C)]), GREY),
                   (arc(C, C, 38, 6, -math.pi * 0.9, -math.pi * 0.1), GREEN), (arrow_head(82, 38, 80, 16), GREEN)],
    "btn_mirrorh": [(line([(C, 8), (C, 88)], 4), WHITE), (polygon([(40, 20), (40, 76), (10, 76)]), CYAN),
                    (polygon([(56, 20), (56, 76), (86, 76)]), GREY)],
    "btn_mirrorv": [(line([(8, C), (88, C)], 4), WHITE), (polygon([(20, 40), (76, 40), (76, 10)]), CYAN),
                    (polygon([(20, 56), (76, 56), (76, 86)]), GREY)],
    "btn_mask": [(rect(12, 12, 84, 84) & ~circle(C, C, 24), PURPLE), (ring(C, C, 24, 3), WHITE)],
    "btn_layer": [(polygon([(C, 50), (88, 64), (C, 80), (8, 64)]), BLUE),
                  (polygon([(C, 32), (88, 46), (C, 62), (8, 46)]), GREEN),
                  (polygon([(C, 14), (88, 28), (C, 44), (8, 28)]), ORANGE)],
    "btn_boost": [(line([(C, 86), (C, 26)], 10), RED), (arrow_head(C, 8, -90, 30), RED),
                  (circle(24, 70, 8), GREEN), (circle(72, 70, 8), BLUE)],
    "btn_heal": [(rect(38, 12, 58, 84) | rect(12, 38, 84, 58), RED), (rect(40, 40, 56, 56), WHITE)],
    "btn_repair": [(star(C, C, 34, 4, 5), YELLOW), (ring(C, C, 22, 4), WHITE)],
    "btn_shrink": [(star(C, C, 14, 4, 3), YELLOW)] + [
        (line([(C + 40 * dx, C + 40 * dy), (C + 24 * dx, C + 24 * dy)], 5) |
         arrow_head(C + 20 * dx, C + 20 * dy, math.degrees(math.atan2(-dy, -dx)), 12), WHITE)
        for dx, dy in [(0.707, 0.707), (-0.707, 0.707), (0.707, -0.707), (-0.707, -0.707)]],
    "btn_synth": [(star(C, C, 40, 4, 3), YELLOW), (circle(C, C, 12), WHITE), (circle(C, C, 20) & ~circle(C, C, 12),
                                                                               (250, 235, 170))],
    "btn_grain": [(circle(12 + (k * 37) % 72, 12 + (k * 23) % 72, 2.5 + (k % 4)), (120 + (k * 40) % 130,) * 3)
                  for k in range(26)],
    "btn_stretch": [(rect(12 + 10 * k, 84 - h, 19 + 10 * k, 84), ORANGE)
                    for k, h in enumerate([6, 14, 30, 54, 70, 52, 34, 20])] + [(line([(8, 86), (88, 86)], 3), GREY)],
    "btn_wavelet": [(wave(22, 1.5, C, 6), CYAN), (wave(8, 4, C, 3), WHITE)],
    "btn_denoise": [(wave(6, 9, 34, 3), GREY), (wave(14, 1, 68, 7), CYAN), (arrow_head(C, 56, 90, 12), WHITE)],
    "btn_help": [(circle(C, C, 38), PURPLE), (arc(C, 36, 13, 8, math.pi * 1.05, math.pi * 2.35), WHITE),
                 (line([(C + 13 * math.cos(math.pi * 2.35), 36 + 13 * math.sin(math.pi * 2.35)), (C, 54), (C, 58)], 8),
                  WHITE), (circle(C, 70, 5), WHITE)],
    "btn_zoomout": magnifier("-"),
    "btn_zoomin": magnifier("+"),
}


def splash(path, w=880, h=440, seed=7):
    """A stretched deep-sky view: a spiral galaxy among stars."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    img = np.zeros((h, w, 3))
    img += np.array([0.020, 0.025, 0.045])
    img += rng.normal(0, 0.006, img.shape)
    # Galaxy: an inclined disc with two logarithmic arms and a bright core.
    cx, cy, tilt = w * 0.5, h * 0.5, 0.42
    dx, dy = (xx - cx), (yy - cy) / tilt
    a = -0.45
    rx, ry = dx * math.cos(a) - dy * math.sin(a), dx * math.sin(a) + dy * math.cos(a)
    r = np.hypot(rx, ry) + 1e-6
    th = np.arctan2(ry, rx)
    arms = 0.5 + 0.5 * np.cos(2 * (th - 1.6 * np.log(r / 12.0)))
    disc = np.exp(-r / 70.0)
    core = np.exp(-(r / 16.0) ** 2)
    glow = disc * (0.35 + 0.65 * arms ** 3)
    img += glow[..., None] * np.array([0.55, 0.62, 0.95]) * 0.9
    img += core[..., None] * np.array([1.0, 0.92, 0.75]) * 1.2
    hii = (arms > 0.93) & (disc > 0.15) & (rng.random((h, w)) < 0.02)
    img[hii] += np.array([0.9, 0.25, 0.45])
    # Stars with a Gaussian profile and a small colour spread.
    for _ in range(420):
        sx, sy = rng.random() * w, rng.random() * h
        peak = 0.15 + 2.5 * rng.random() ** 6
        sd = 0.6 + 1.4 * rng.random() ** 2
        tint = np.array([1.0, 0.95 + 0.1 * rng.random(), 0.85 + 0.3 * rng.random()])
        x0, x1 = int(max(0, sx - 6 * sd)), int(min(w, sx + 6 * sd + 1))
        y0, y1 = int(max(0, sy - 6 * sd)), int(min(h, sy + 6 * sd + 1))
        d2 = (xx[y0:y1, x0:x1] - sx) ** 2 + (yy[y0:y1, x0:x1] - sy) ** 2
        img[y0:y1, x0:x1] += (peak * np.exp(-d2 / (2 * sd * sd)))[..., None] * tint
    img = np.clip(img, 0, None)
    img = np.arcsinh(img * 6) / np.arcsinh(6 * 1.4)  # a display stretch
    out = np.clip(np.round(img * 255), 0, 255).astype(np.uint8)
    write_png(path, out)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources"
    for name, layers in ICONS.items():
        write_png(os.path.join(out, "icons", name + ".png"), render(layers))
    splash(os.path.join(out, "splash.png"))
