#!/usr/bin/python3
"""Side by side: our blur, min/max filters and statistics against OpenCV on the
same 24-megapixel star field, in the same run. Prints medians and our/OpenCV
ratios (below 1: we are faster).

usage: compare_blur.py [BUILD_DIR]   (default build/linux64; needs the
filters_bench and starfield_raw programs of the linux64 preset and python3-opencv)

Our planes are 64-bit integer samples; OpenCV gets the same picture as float32
RGB. Our sigma is the distance at which a tap's weight halves, so OpenCV's
standard deviation is sigma / sqrt(2 ln 2). The sigma-2 blur is also timed
against sepFilter2D with the same 11 taps (weights 2^-(x/sigma)^2, |x| <= 5).
"""
import math
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 3    # timings per measurement
ROUNDS = 3  # ours and OpenCV take turns, so that load changes hit both


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)

    out = np.empty_like(img)  # preallocated: time the filter, not fresh pages
    k3, k5 = np.ones((3, 3), np.uint8), np.ones((5, 5), np.uint8)
    taps = np.array([2.0 ** -((x / 2.0) ** 2) for x in range(-5, 6)], np.float32)
    taps /= taps.sum()
    cases = [  # (our benchmark, label, OpenCV call)
        ("BM_FractionalGaussianBlur/2/real_time", "blur sigma 2",
         lambda: cv2.GaussianBlur(img, (0, 0), 2 / math.sqrt(2 * math.log(2)), dst=out)),
        ("BM_FractionalGaussianBlur/2/real_time", "blur sigma 2 (sepFilter2D, 11 taps)",
         lambda: cv2.sepFilter2D(img, -1, taps, taps, dst=out)),
        ("BM_FractionalGaussianBlur/20/real_time", "blur sigma 20",
         lambda: cv2.GaussianBlur(img, (0, 0), 20 / math.sqrt(2 * math.log(2)), dst=out)),
        ("BM_MinFilter/1/real_time", "min 3x3", lambda: cv2.erode(img, k3, dst=out)),
        ("BM_MinFilter/2/real_time", "min 5x5", lambda: cv2.erode(img, k5, dst=out)),
        ("BM_MaxFilter/1/real_time", "max 3x3", lambda: cv2.dilate(img, k3, dst=out)),
        ("BM_MaxFilter/2/real_time", "max 5x5", lambda: cv2.dilate(img, k5, dst=out)),
        ("BM_CopyPlanes/real_time", "plain copy of the planes (floor; numpy copyto)",
         lambda: np.copyto(out, img)),
        ("BM_Stats/real_time", "statistics (min, max, mean, deviation)",
         lambda: (cv2.minMaxLoc(img.reshape(-1)), cv2.meanStdDev(img))),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "filters_bench", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads)


if __name__ == "__main__":
    main()
