#!/usr/bin/python3
"""Side by side: drawing a 1280 x 1024 picture view of the 24-megapixel star
field (bench/ui_picture_view) against OpenCV doing the nearest work on the
same picture in the same run: cut out the visible part, nearest-neighbour
resize it to the view (at the fit zoom) and map it through a 16-bit to 8-bit
display table. Prints medians and our/OpenCV ratios (below 1: we are faster).

usage: compare_picture_view.py [BUILD_DIR]   (default build/linux64; needs the
ui_picture_view and starfield_raw programs of the linux64 preset and python3-opencv)

Ours reads machine-word planes and writes 0x00RRGGBB frame-buffer pixels in one
pass; OpenCV works on interleaved 16-bit RGB and the table is applied with
numpy's take, so the ratios compare whole operations, not kernels.
"""
import sys

from peer import side_by_side, starfield

import cv2
import numpy as np

REPS = 7    # timings per measurement
ROUNDS = 3  # ours and OpenCV take turns, so that load changes hit both
VIEW_W, VIEW_H = 1280, 1024


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    h, w = img.shape[:2]
    img16 = np.ascontiguousarray((img * 65535.0).astype(np.uint16))
    table = np.array([v // 32 if v < 8192 else 255 for v in range(65536)], dtype=np.uint8)
    canvas = np.zeros((VIEW_H, VIEW_W, 3), dtype=np.uint8)

    fit = int(min(VIEW_W / w, VIEW_H / h) * 100 - 1)
    zw, zh = w * fit // 100, h * fit // 100
    x0, y0 = (VIEW_W - zw) // 2, (VIEW_H - zh) // 2

    def at_fit():
        small = cv2.resize(img16, (zw, zh), interpolation=cv2.INTER_NEAREST)
        canvas[y0:y0 + zh, x0:x0 + zw] = np.take(table, small)

    sx, sy = w // 3, h // 3

    def at_100():
        np.take(table, img16[sy:sy + VIEW_H, sx:sx + VIEW_W], out=canvas)

    cases = [  # (our benchmark, label, peer)
        ("BM_PictureViewDraw/zoom:0/table_mask:1/real_time", "fit zoom (%d %%), display table" % fit, at_fit),
        ("BM_PictureViewDraw/zoom:100/table_mask:1/real_time", "100 %, display table", at_100),
    ]
    print("1280 x 1024 view; medians of %d turns" % ROUNDS)
    side_by_side(build, "ui_picture_view", cases, REPS, ROUNDS, peer="OpenCV")


if __name__ == "__main__":
    main()
