#!/usr/bin/python3
"""Side by side: our rank filters against OpenCV on the same 24-megapixel star
field, in the same run. Prints medians and our/OpenCV ratios (below 1: we are
faster).

usage: compare_rank.py [BUILD_DIR]   (default build/linux64; needs the
bench_rank and starfield_raw programs of the linux64 preset and python3-opencv)

Our planes hold integer samples of the working depth; OpenCV gets the same
picture as 16-bit unsigned RGB (medianBlur takes 16-bit data for windows of 3
and 5). OpenCV's CLAHE equalises a grid of tiles of one 16-bit plane; ours
equalises a sliding window per pixel: the nearest peer, not the same
computation. It runs on the three planes, as ours does.
"""
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 5
ROUNDS = 3


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    img16 = np.ascontiguousarray((img * 65535.0).astype(np.uint16))
    planes = [np.ascontiguousarray(img16[:, :, c]) for c in range(3)]
    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    out = np.empty_like(img16)  # preallocated: time the filter, not fresh pages
    outs = [np.empty_like(p) for p in planes]

    cases = [  # (our benchmark, label, OpenCV call)
        ("BM_Median/3/real_time", "median 3x3 (OpenCV medianBlur uint16)", lambda: cv2.medianBlur(img16, 3, dst=out)),
        ("BM_Median/5/real_time", "median 5x5 (OpenCV medianBlur uint16)", lambda: cv2.medianBlur(img16, 5, dst=out)),
        ("BM_CLAHE/7/real_time", "CLAHE 7x7 window (OpenCV CLAHE 8x8 tiles)",
         lambda: [clahe.apply(p, dst=o) for p, o in zip(planes, outs)]),
    ]
    print("medians of %d turns; thread counts per row (OpenCV's medianBlur of 16-bit data runs on one core"
          " whatever its count)" % ROUNDS)
    side_by_side(build, "bench_rank", cases, REPS, ROUNDS, peer="OpenCV", width=44, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
