#!/usr/bin/python3
"""Side by side: the second denoiser's whole-image preview against an OpenCV
stand-in on the same 24-megapixel star field, in the same run. Prints medians
and our/OpenCV ratios (below 1: we are faster).

usage: compare_denoise2.py [BUILD_DIR]   (default build/linux64; needs the
app_denoise2 and starfield_raw programs of the linux64 preset and python3-opencv)

No open library smooths noise by how much a stretch raised each pixel's
contrast, so the peer does comparable work with OpenCV parts: luminance and
colour difference, the local contrast of the stretched and the linear
luminance (absolute Laplacian, blurred) and their ratio, a support map (six
Gaussian blurs at 2^1 .. 2^6, five bands blurred again and summed,
normalised), a bilateral filter of the luminance as the smoothing, the
per-pixel blend by the ratio and the way back to RGB. The first run builds
every cache (gain map, support map, chroma reference); the later run, after a
smoothing change, reuses them: the peer's later run is the smoothing and blend.
"""
import math
import os
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 3
ROUNDS = int(os.environ.get("VELMORA_COMPARE_ROUNDS", "3"))
K = 1.0 / math.sqrt(2 * math.log(2))


def contrast(y):
    return cv2.GaussianBlur(np.abs(cv2.Laplacian(y, cv2.CV_32F)), (0, 0), 2.0)


def support(y):
    blurs = [cv2.GaussianBlur(y, (0, 0), (2.0 ** i) * K) for i in range(1, 7)]
    acc = np.zeros_like(y)
    for i in range(5):
        acc += cv2.GaussianBlur(cv2.absdiff(blurs[i], blurs[i + 1]), (0, 0), (2.0 ** (i + 1)) * K)
    return cv2.normalize(acc, None, 0, 1, cv2.NORM_MINMAX)


def smooth_and_blend(img, ycc, weight):
    yd = cv2.bilateralFilter(ycc[:, :, 0], 7, 0.1, 3)
    out = ycc.copy()
    out[:, :, 0] = ycc[:, :, 0] * (1 - weight) + yd * weight
    return cv2.cvtColor(out, cv2.COLOR_YCrCb2RGB)


def first_run(img, linear):
    ycc = cv2.cvtColor(img, cv2.COLOR_RGB2YCrCb)
    lin = cv2.cvtColor(linear, cv2.COLOR_RGB2GRAY)
    gain = np.maximum(contrast(ycc[:, :, 0]) / np.maximum(contrast(lin), 1e-6), 1)
    s = support(ycc[:, :, 0])
    weight = np.clip(np.log(np.maximum((1 - s) * gain, 1e-6)), 0, 1)
    return smooth_and_blend(img, ycc, weight)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    linear = starfield(build)
    img = np.power(linear, 0.4).astype(np.float32)
    ycc = cv2.cvtColor(img, cv2.COLOR_RGB2YCrCb)
    weight = np.full(img.shape[:2], 0.5, np.float32)
    cases = [
        ("BM_Denoise2FirstRun/iterations:1/real_time", "preview, first run (every cache built)",
         lambda: first_run(img, linear)),
        ("BM_Denoise2LaterRun/iterations:1/real_time", "preview, later run (smoothing change)",
         lambda: smooth_and_blend(img, ycc, weight)),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "app_denoise2", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads, width=44)


if __name__ == "__main__":
    main()
