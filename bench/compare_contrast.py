#!/usr/bin/python3
"""Side by side: the local contrast tool's envelope step against OpenCV on the
min/max map of the same 24-megapixel star field, in the same run. Prints
medians and our/peer ratios (below 1: we are faster).

usage: compare_contrast.py [BUILD_DIR] [--big]   (default build/linux64; needs the
app_contrast and starfield_raw programs of the linux64 preset and python3-opencv)

Peers: the disc minimum and maximum are cv2.erode and cv2.dilate with an
elliptical element of the disc's size (our discs also grow near the borders,
OpenCV's stay at the base radius); the whole envelope step adds the weighted
spread, whose peer is three cv2.filter2D calls with the disc's weight kernel
(sums of the extremes and of the weights). --big adds map 2048 / radius 256 at
all cores only (ours: median of two runs; OpenCV: one run), which takes minutes.
"""
import os
import sys
import time

from peer import header, ours, opencv_threads, row, side_by_side, starfield

import cv2
import numpy as np


def minmax_map(img, size):
    h, w = img.shape[:2]
    mw, mh = (size, h * size // w) if w > h else (w * size // h, size)
    lo = cv2.resize(img.min(axis=2), (mw, mh), interpolation=cv2.INTER_AREA)
    hi = cv2.resize(img.max(axis=2), (mw, mh), interpolation=cv2.INTER_AREA)
    return lo, hi


def disc(r):
    return cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * r - 1, 2 * r - 1))


def weights(r):
    y, x = np.mgrid[-r + 1:r, -r + 1:r]
    d2 = (x * x + y * y).astype(np.float64)
    w = np.floor(17 - 16 * np.exp(-4 * d2 / (r * r)))
    w[d2 >= r * r] = 0
    return w.astype(np.float32)


def extremes(lo, hi, k):
    return cv2.erode(lo, k, borderType=cv2.BORDER_REPLICATE), cv2.dilate(hi, k, borderType=cv2.BORDER_REPLICATE)


def envelope(lo, hi, k, w):
    a, b = extremes(lo, hi, k)
    sa = cv2.filter2D(a, -1, w, borderType=cv2.BORDER_CONSTANT)
    sb = cv2.filter2D(b, -1, w, borderType=cv2.BORDER_CONSTANT)
    sw = cv2.filter2D(np.ones_like(a), -1, w, borderType=cv2.BORDER_CONSTANT)
    return sa / sw, sb / sw


def cases_for(img, size, r):
    lo, hi = minmax_map(img, size)
    k, w = disc(r), weights(r)
    return [
        ("BM_ContrastDiscMinMax/%d/%d/real_time" % (size, r), "disc min+max, map %d, r %d" % (size, r),
         lambda: extremes(lo, hi, k)),
        ("BM_ContrastEnvelope/%d/%d/real_time" % (size, r), "envelope step, map %d, r %d" % (size, r),
         lambda: envelope(lo, hi, k, w)),
    ]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build/linux64"
    img = starfield(build)
    print("threads: ours VELMORA_THREADS, OpenCV cv2.setNumThreads, equal in each row; medians of the turns")
    side_by_side(build, "app_contrast", cases_for(img, 256, 32), 3, 3, peer="OpenCV", width=38,
                 set_threads=opencv_threads)
    if "--big" in sys.argv:
        n = os.cpu_count() or 1
        opencv_threads(n)
        header(38, "OpenCV")
        for name, label, fn in cases_for(img, 2048, 256):
            mine = ours(build, "app_contrast", 2, threads=n, benchmark_filter="^" + name + "$")
            start = time.perf_counter()
            fn()
            theirs = (time.perf_counter() - start) * 1000.0
            row(38, label, n, n, next(iter(mine.values()), None), theirs)


if __name__ == "__main__":
    main()
