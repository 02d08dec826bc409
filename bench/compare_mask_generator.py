#!/usr/bin/python3
"""Side by side: the mask generator's heaviest operators against the same
pipelines built from OpenCV and NumPy parts, on the same 24-megapixel star
field, in the same run. Prints medians and our/peer ratios (below 1: we are
faster).

usage: compare_mask_generator.py [BUILD_DIR]   (default build/linux64; needs the
app_mask_generator and starfield_raw programs of the linux64 preset and python3-opencv)

Peers (each with the generator's clean-up to two levels):
  star extraction  eight rounds of cv2.GaussianBlur and a NumPy select, sigma
                   k down to 1 (the rounds whose limit k (k + 8) fits 255);
  noise            two dilations and two erosions (and the reverse) with a
                   17 x 17 square (cv2.dilate / cv2.erode), the product of the
                   two differences, normalised, its brightest tenth;
  Sobel            cv2.Sobel in x and y, cv2.magnitude, the brightest tenth.
The other operators are printed alone (no near peer: the highlight, disc and
peak tests are single passes; the dark-anomaly median has a 9 x 9 window that
cv2.medianBlur offers only for 8-bit data).
"""
import os
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 2  # Google Benchmark reports a median from two repetitions on
ROUNDS = 1
GREY = np.array([0.333, 0.334, 0.333], dtype=np.float32)
LEVEL = 1.0 / 1073741823  # "above 1" of the 30-bit samples


def two_levels(raw):
    return (np.clip(raw, 0, 1) @ GREY) > LEVEL


def stars(img):
    w = img.copy()
    for k in range(8, 0, -1):
        limit = k * (k + 8)
        if limit > 255:
            continue
        z = cv2.GaussianBlur(w, (0, 0), k / np.sqrt(2 * np.log(2)))
        sel = (w - z).max(axis=2) > limit / 256.0
        w[sel] = z[sel]
    return two_levels(img - w)


def brightest(img, fraction):
    grey = img @ GREY
    hist = np.bincount(np.clip((grey * 255).astype(np.intp), 0, 255).ravel(), minlength=256)
    level = np.searchsorted(np.cumsum(hist), fraction * grey.size, side="right")
    return (img > level / 256.0).any(axis=2)


SQUARE = np.ones((17, 17), np.uint8)


def noise(img):
    closing = cv2.erode(cv2.erode(cv2.dilate(cv2.dilate(img, SQUARE), SQUARE), SQUARE), SQUARE)
    opening = cv2.dilate(cv2.dilate(cv2.erode(cv2.erode(img, SQUARE), SQUARE), SQUARE), SQUARE)
    product = np.clip(closing - img, 0, 1) * np.clip(img - opening, 0, 1)
    product = cv2.normalize(product, None, 0, 1, cv2.NORM_MINMAX)
    return brightest(product, 0.9)


def sobel(img):
    grey = img @ GREY
    mag = cv2.magnitude(cv2.Sobel(grey, cv2.CV_32F, 1, 0), cv2.Sobel(grey, cv2.CV_32F, 0, 1))
    mag = cv2.normalize(mag, None, 0, 1, cv2.NORM_MINMAX)
    return brightest(np.dstack([mag, mag, mag]), 0.9)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    names = ["star extraction + highlights", "star extraction", "highlight detection", "dark anomalies + minima",
             "dark anomalies", "coloured peaks", "bright peaks", "dust and scratches", "noise",
             "Sobel (edge detection)", "horizontal banding", "vertical banding", "centre disc"]
    peers = {1: lambda: stars(img), 8: lambda: noise(img), 9: lambda: sobel(img)}
    cases = [("BM_MaskGenerator/%d/iterations:1/real_time" % op, names[op], peers.get(op)) for op in range(13)]
    cases.append(("BM_MaskFilterIteration/iterations:1/real_time", "one filter iteration (sigma 8)",
                  lambda: cv2.GaussianBlur(img, (0, 0), 8 / np.sqrt(2 * np.log(2)))))
    print("threads: ours VELMORA_THREADS, OpenCV cv2.setNumThreads (NumPy steps single-threaded); "
          "medians of %d turns of %d runs" % (ROUNDS, REPS))
    side_by_side(build, "app_mask_generator", cases, REPS, ROUNDS, peer="OpenCV", width=34,
                 set_threads=opencv_threads)


if __name__ == "__main__":
    main()
