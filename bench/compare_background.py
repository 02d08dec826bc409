#!/usr/bin/python3
"""Side by side on one plane of the 24-megapixel star field, in the same run:
background extraction and the progressive edge filter against OpenCV's
erode + boxFilter and boxFilter. Prints medians and our/OpenCV ratios (below
1: we are faster).

usage: compare_background.py [BUILD_DIR]   (default build/linux64; needs the
background_bench and starfield_raw programs of the linux64 preset and
python3-opencv)

The background extraction takes the minimum of a window around every pixel,
then the mean of the minima over the same kind of window; our windows are
(2 x size + 1) square at the centre and shrink toward the corners (fall-off
angle 50), the peer's stay at the central size everywhere: erode and
boxFilter with a fixed (2 x size + 1) square, the nearest open equivalent.
The edge filter is a box mean of radius 128 at the centre falling to 0 in
the corners; the peer is one boxFilter of 257 x 257. Both use every
processor (OpenCV's thread count is set to the processor count, ours starts
one worker per processor). OpenCV works on float32 and float64 planes, ours
on 64-bit integer samples.
"""
import os
import sys

from peer import side_by_side, starfield

import cv2
import numpy as np

REPS = 3
ROUNDS = 3


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    cv2.setNumThreads(os.cpu_count())
    plane32 = np.ascontiguousarray(starfield(build)[:, :, 1])
    plane64 = plane32.astype(np.float64)
    mins32, out32 = np.empty_like(plane32), np.empty_like(plane32)
    mins64, out64 = np.empty_like(plane64), np.empty_like(plane64)

    def background(size, plane, mins, out):
        k = 2 * size + 1
        kernel = cv2.getStructuringElement(cv2.MORPH_RECT, (k, k))
        return lambda: (cv2.erode(plane, kernel, dst=mins, borderType=cv2.BORDER_REPLICATE),
                        cv2.boxFilter(mins, -1, (k, k), dst=out, borderType=cv2.BORDER_REPLICATE))

    cases = [
        ("BM_BackgroundExtract/50/real_time", "background, size 50 (erode+box 101, f32)",
         background(50, plane32, mins32, out32)),
        ("BM_BackgroundExtract/50/real_time", "background, size 50 (erode+box 101, f64)",
         background(50, plane64, mins64, out64)),
        ("BM_BackgroundExtract/200/real_time", "background, size 200 (erode+box 401, f32)",
         background(200, plane32, mins32, out32)),
        ("BM_BackgroundExtract/200/real_time", "background, size 200 (erode+box 401, f64)",
         background(200, plane64, mins64, out64)),
        ("BM_EdgeFilter/128/real_time", "edge filter, radius 128 (box 257, f32)",
         lambda: cv2.boxFilter(plane32, -1, (257, 257), dst=out32, borderType=cv2.BORDER_CONSTANT)),
        ("BM_EdgeFilter/128/real_time", "edge filter, radius 128 (box 257, f64)",
         lambda: cv2.boxFilter(plane64, -1, (257, 257), dst=out64, borderType=cv2.BORDER_CONSTANT)),
    ]
    print("threads: OpenCV %d, ours one per processor (%d); medians of %d turns" %
          (cv2.getNumThreads(), os.cpu_count(), ROUNDS))
    side_by_side(build, "background_bench", cases, REPS, ROUNDS, peer="OpenCV", width=44)


if __name__ == "__main__":
    main()
