#!/usr/bin/python3
"""Side by side: the stereo tool's heavy steps against OpenCV on the same
24-megapixel star field, in the same run. Prints medians and our/OpenCV
ratios (below 1: we are faster).

usage: compare_stereo.py [BUILD_DIR]   (default build/linux64; needs the
app_stereo and starfield_raw programs of the linux64 preset and python3-opencv)

Our sigma is the distance at which a tap's weight halves, so OpenCV's
standard deviation is sigma / sqrt(2 ln 2).
- structure map: max(R, G, B), seven Gaussian blurs at 1.6^1 .. 1.6^7, six
  absolute band differences blurred again and summed, three 4-neighbour mean
  passes raised by a maximum (OpenCV has no in-place scan; filter2D and max
  stand in) and the normalisation.
- a plane under a blur of sigma 500 (the volume term's; the support maps go to
  thousands): ours is exact; OpenCV's GaussianBlur at that width takes minutes,
  so the peer is three box filters of the same variance (an approximation).
- the volume term: the W/24 and W/12 blurs of the mean brightness, their
  difference and the normalisation, with three-box blurs as the peer.
- the eye views: two bilinear remaps with per-pixel horizontal shifts.
A later run (mixing, views and rendering with every term cached) and the
first run (every term built) are shown alone.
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


def gauss(img, sigma):
    return cv2.GaussianBlur(img, (0, 0), sigma * K)


def three_boxes(plane, sigma):
    # Box widths whose three passes give the Gaussian's variance (Wells 1986).
    s = sigma * K
    w = int(math.sqrt(12 * s * s / 3 + 1)) | 1
    out = plane
    for _ in range(3):
        out = cv2.blur(out, (w, w), borderType=cv2.BORDER_REFLECT)
    return out


def structure(img):
    s = img.max(axis=2)
    blurs = [gauss(s, 1.6 ** i) for i in range(1, 8)]
    acc = np.zeros_like(s)
    for i in range(6):
        acc += gauss(cv2.absdiff(blurs[i], blurs[i + 1]), 1.6 ** (i + 1))
    kernel = np.array([[0, 0.25, 0], [0.25, 0, 0.25], [0, 0.25, 0]], np.float32)
    for _ in range(3):
        acc = np.maximum(acc, cv2.filter2D(acc, -1, kernel))
    return cv2.normalize(acc, None, 0, 1, cv2.NORM_MINMAX)


def volume(img):
    mean = img.mean(axis=2)
    w = img.shape[1]
    a = three_boxes(mean, w / 24)
    v = three_boxes(a, w / 12) - a
    return cv2.normalize(v, None, 0, 1, cv2.NORM_MINMAX)


def views(img, depth, shift):
    h, w = depth.shape
    xs = np.arange(w, dtype=np.float32)[None, :]
    ys = np.repeat(np.arange(h, dtype=np.float32)[:, None], w, axis=1)
    d = depth * shift
    right = cv2.remap(img, np.clip(xs + d, 0, w - 1), ys, cv2.INTER_LINEAR)
    left = cv2.remap(img, np.clip(xs - d, 0, w - 1), ys, cv2.INTER_LINEAR)
    return left, right


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    depth = img[:, :, 1].copy()
    green = img[:, :, 1].copy()
    cases = [
        ("BM_StereoStructureMap/16/iterations:1/real_time", "structure map (base 1.6)", lambda: structure(img)),
        ("BM_WideBlurChannel/500/real_time", "one plane, blur sigma 500 (exact / 3 boxes)",
         lambda: three_boxes(green, 500)),
        ("BM_StereoVolumeBase/iterations:1/real_time", "volume term (W/24, W/12 blurs)", lambda: volume(img)),
        ("BM_StereoViews/real_time", "two eye views", lambda: views(img, depth, img.shape[1] // 80)),
        ("BM_WideBlurChannel/15625/real_time", "one plane, blur sigma 15625 (ours alone)", None),
        ("BM_StereoLaterRun/real_time", "later run, terms cached (ours alone)", None),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "app_stereo", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads, width=46)


if __name__ == "__main__":
    main()
