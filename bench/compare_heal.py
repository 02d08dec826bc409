#!/usr/bin/python3
"""Side by side: the heal tool's preview of a 200 x 200 masked square of the
24-megapixel star field against OpenCV's inpaint (Telea, radius 3, 8-bit RGB)
of the same square, and one colour-picked boost against the same colour-
distance weighting done with OpenCV and NumPy on float32 RGB. Prints medians
and our/OpenCV ratios (below 1: we are faster) at 1 thread and at every core.

usage: compare_heal.py [BUILD_DIR]   (default build/linux64; needs the app_heal
and starfield_raw programs of the linux64 preset and python3-opencv)

OpenCV has no patch resynthesis: Telea's fast marching is the nearest open
peer and gives the time class only. The boost's peer computes the distance
of every pixel's full-brightness colour to the picked one and lightens the
image with the weighted copy (our lighten mode).
"""
import os
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    h, w = img.shape[:2]
    mask = np.zeros((h, w), np.uint8)
    mask[h // 2 - 100:h // 2 + 100, w // 2 - 100:w // 2 + 100] = 255
    rgb8 = np.ascontiguousarray((img * 255.0).clip(0, 255).astype(np.uint8))
    painted = np.empty_like(rgb8)
    grown = np.empty_like(mask)
    kernel = np.ones((7, 7), np.uint8)

    def telea():
        cv2.inpaint(rgb8, mask, 3, cv2.INPAINT_TELEA, dst=painted)

    def telea_grown():
        cv2.dilate(mask, kernel, dst=grown)
        cv2.inpaint(rgb8, grown, 3, cv2.INPAINT_TELEA, dst=painted)

    target = img[100, 100] / max(float(img[100, 100].max()), 1e-6)
    tolerance = 3.0  # (5 + 1) / 2 of the maximum

    def boost():
        top = cv2.max(cv2.max(img[:, :, 0], img[:, :, 1]), img[:, :, 2])
        full = img / np.maximum(top, 1e-6)[:, :, None]
        d = cv2.sqrt(cv2.reduce((full - target).reshape(-1, 3) ** 2, 1, cv2.REDUCE_SUM)).reshape(h, w)
        weight = np.clip((tolerance - d) / tolerance, 0, 1)
        weighted = img * weight[:, :, None]
        cv2.normalize(weighted, weighted, 0, 1, cv2.NORM_MINMAX)
        cv2.max(img, weighted, dst=weighted)

    heal = [("BM_HealPreview200/0/iterations:1/real_time", "heal 200x200, grow 0 (OpenCV Telea)", telea),
            ("BM_HealPreview200/3/iterations:1/real_time", "heal 200x200, grow 3 (dilate + Telea)", telea_grown)]
    taps = [("BM_BoostTap/0/iterations:1/real_time", "boost tap, lighten (OpenCV weighting)", boost),
            ("BM_BoostTap/4/iterations:1/real_time", "boost tap, keep luma (OpenCV weighting)", boost)]
    # Seconds per run: one turn of two runs each (a median needs two).
    side_by_side(build, "app_heal", heal, 2, 1, peer="OpenCV", width=44, set_threads=opencv_threads)
    side_by_side(build, "app_heal", taps, 2, 2, peer="OpenCV", width=44, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
