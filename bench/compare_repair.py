#!/usr/bin/python3
"""Side by side: our one-dimensional openings and window minima against OpenCV
erode/dilate on one 24-megapixel plane of the star field, and our resynthesis
and inpainting of a 200 x 200 hole against OpenCV's inpaint (Telea), in the
same run. Prints medians and our/OpenCV ratios (below 1: we are faster).

usage: compare_repair.py [BUILD_DIR]   (default build/linux64; needs the
repair_bench and starfield_raw programs of the linux64 preset and python3-opencv)

Our planes hold 64-bit integer samples; OpenCV gets the red plane as float32
(erode and dilate with a 1 x k, k x 1 or k x k rectangle: the same windows, cut
at the border in both). Inpainting is a different algorithm in OpenCV
(Telea's fast marching on 8-bit RGB, radius 3): it gives the time class only.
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
    img = starfield(build)
    plane = np.ascontiguousarray(img[:, :, 0])
    eroded, opened = np.empty_like(plane), np.empty_like(plane)

    def opening(kernel):
        cv2.erode(plane, kernel, dst=eroded, borderType=cv2.BORDER_REPLICATE)
        cv2.dilate(eroded, kernel, dst=opened, borderType=cv2.BORDER_REPLICATE)

    def column(r):
        return np.ones((2 * r + 1, 1), np.uint8)

    def row(r):
        return np.ones((1, 2 * r + 1), np.uint8)

    cases = []
    for r in (2, 7, 15):
        cases.append(("BM_OpeningVertical/%d/real_time" % r, "vertical opening, window %d" % (2 * r + 1),
                      lambda r=r: opening(column(r))))
        cases.append(("BM_OpeningHorizontal/%d/real_time" % r, "horizontal opening, window %d" % (2 * r + 1),
                      lambda r=r: opening(row(r))))
    for a in (1, 3, 7):
        k = np.ones((2 * a + 1, 2 * a + 1), np.uint8)
        cases.append(("BM_WindowMin/%d/real_time" % a, "window minimum %dx%d" % (2 * a + 1, 2 * a + 1),
                      lambda k=k: cv2.erode(plane, k, dst=eroded, borderType=cv2.BORDER_REPLICATE)))

    # 200 x 200 hole in the middle; OpenCV inpaints 8-bit RGB.
    h, w = plane.shape
    mask = np.zeros((h, w), np.uint8)
    mask[h // 2 - 100:h // 2 + 100, w // 2 - 100:w // 2 + 100] = 255
    rgb8 = np.ascontiguousarray((img * 255.0).clip(0, 255).astype(np.uint8))
    painted = np.empty_like(rgb8)
    telea = lambda: cv2.inpaint(rgb8, mask, 3, cv2.INPAINT_TELEA, dst=painted)
    heavy = [("BM_Resynth200/iterations:1/real_time", "resynthesis 200x200 (OpenCV Telea)", telea),
             ("BM_Inpaint200/iterations:1/real_time", "inpainting 200x200 (OpenCV Telea)", telea)]

    print("threads: OpenCV %d, ours one per processor (%d); medians of %d turns" %
          (cv2.getNumThreads(), os.cpu_count(), ROUNDS))
    side_by_side(build, "repair_bench", cases, REPS, ROUNDS, peer="OpenCV", width=44)
    # Seconds per run: one turn of two runs each (a median needs two).
    side_by_side(build, "repair_bench", heavy, 2, 1, peer="OpenCV", width=44)


if __name__ == "__main__":
    main()
