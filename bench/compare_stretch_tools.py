#!/usr/bin/python3
"""Side by side: Develop's preview job and its steps against OpenCV and NumPy
on the same 24-megapixel star field, in the same run. Prints medians and
our/peer ratios (below 1: we are faster).

usage: compare_stretch_tools.py [BUILD_DIR]   (default build/linux64; needs the
app_stretch_tools and starfield_raw programs of the linux64 preset and python3-opencv)

The peer of the whole preview is the same pipeline from OpenCV and NumPy parts:
black and white points from a Gaussian-blurred copy, the normalisation, the
power curve as a 16-bit lookup table (cv2.LUT has 8-bit indices only, so a
NumPy take), and the 256-bin display histogram (np.bincount). AutoDev's
preview is the adaptive stretch: its peer is in compare_stretch.py.
"""
import os
import sys

from peer import side_by_side, starfield

import cv2
import numpy as np

REPS = 3
ROUNDS = 3


def lut16(p):
    return (np.power(np.arange(65536, dtype=np.float64) / 65535.0, p) * 65535.0).astype(np.uint16)


def points(img):
    b = cv2.GaussianBlur(img, (0, 0), 2.0 / np.sqrt(2 * np.log(2)))
    return float(b.min()), float(b.max())


def histogram(img16):
    grey = ((img16.astype(np.int32).sum(axis=2, dtype=np.int32) // 3) >> 8).astype(np.intp)
    return np.bincount(grey.ravel(), minlength=256)


def preview(img, lut):
    low, _ = points(img)
    n = np.clip((img - low) / (1.0 - low), 0, 1)
    img16 = lut[(n * 65535).astype(np.uint16)]
    return histogram(img16)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    img16 = (img * 65535).astype(np.uint16)
    lut = lut16(0.4)
    cases = [
        ("BM_DevelopPreview/real_time", "Develop preview (whole job)", lambda: preview(img, lut)),
        ("BM_DevelopBlackWhitePoints/real_time", "black/white points (blurred extremes)", lambda: points(img)),
        ("BM_DevelopCurves/real_time", "power curve, three planes", lambda: lut[img16]),
        ("BM_DevelopHistogram/real_time", "256-bin display histogram", lambda: histogram(img16)),
    ]
    print("threads: OpenCV %d, NumPy 1, ours: one per processor (%d) for the blur, three curve workers; "
          "medians of %d turns" % (cv2.getNumThreads(), os.cpu_count(), ROUNDS))
    side_by_side(build, "app_stretch_tools", cases, REPS, ROUNDS, width=42)


if __name__ == "__main__":
    main()
