#!/usr/bin/python3
"""Side by side: our blur, min/max filters and statistics against OpenCV on the
same 24-megapixel star field, in the same run. Prints medians and our/OpenCV
ratios (below 1: we are faster).

usage: compare_blur.py [BUILD_DIR]   (default build/linux64; needs the
filters_bench and starfield_raw programs of the linux64 preset and python3-opencv)

Our planes are 64-bit integer samples; OpenCV gets the same picture as float32
RGB. Our sigma is the distance at which a tap's weight halves, so OpenCV's
standard deviation is sigma / sqrt(2 ln 2).
"""
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from peer import median_ms, ours as run_ours

import cv2
import numpy as np

REPS = 3    # timings per measurement
ROUNDS = 3  # ours and OpenCV take turns, so that load changes hit both


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "starfield.raw")
        w, h = map(int, subprocess.run([os.path.join(build, "bench", "starfield_raw"), raw], check=True,
                                       capture_output=True, text=True).stdout.split())
        img = np.fromfile(raw, dtype=np.float32).reshape(h, w, 3)

    out = np.empty_like(img)  # preallocated: time the filter, not fresh pages
    k3, k5 = np.ones((3, 3), np.uint8), np.ones((5, 5), np.uint8)
    cases = [  # (our benchmark, label, OpenCV call)
        ("BM_FractionalGaussianBlur/2/real_time", "blur sigma 2",
         lambda: cv2.GaussianBlur(img, (0, 0), 2 / math.sqrt(2 * math.log(2)), dst=out)),
        ("BM_FractionalGaussianBlur/20/real_time", "blur sigma 20",
         lambda: cv2.GaussianBlur(img, (0, 0), 20 / math.sqrt(2 * math.log(2)), dst=out)),
        ("BM_MinFilter/1/real_time", "min 3x3", lambda: cv2.erode(img, k3, dst=out)),
        ("BM_MinFilter/2/real_time", "min 5x5", lambda: cv2.erode(img, k5, dst=out)),
        ("BM_MaxFilter/1/real_time", "max 3x3", lambda: cv2.dilate(img, k3, dst=out)),
        ("BM_MaxFilter/2/real_time", "max 5x5", lambda: cv2.dilate(img, k5, dst=out)),
        ("BM_Stats/real_time", "statistics (min, max, mean, deviation)",
         lambda: (cv2.minMaxLoc(img.reshape(-1)), cv2.meanStdDev(img))),
    ]
    print("threads: OpenCV %d, ours one per processor (%d); medians of %d turns" %
          (cv2.getNumThreads(), os.cpu_count(), ROUNDS))
    print("%-40s %10s %10s %8s" % ("operation", "ours ms", "OpenCV ms", "ratio"))
    for name, label, fn in cases:
        mine, theirs = [], []
        for _ in range(ROUNDS):
            mine.append(next(iter(run_ours(build, "filters_bench", REPS, benchmark_filter="^" + name + "$").values()), None))
            theirs.append(median_ms(fn, REPS, warm_up=True))
        if None in mine:
            print("%-40s %10s %10.1f %8s" % (label, "missing", statistics.median(theirs), "-"))
            continue
        our, their = statistics.median(mine), statistics.median(theirs)
        print("%-40s %10.1f %10.1f %8.2f" % (label, our, their, our / their), flush=True)


if __name__ == "__main__":
    main()
