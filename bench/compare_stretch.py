#!/usr/bin/python3
"""Side by side: our adaptive stretch and CIELAB inheritance against OpenCV and
NumPy on the same 24-megapixel star field, in the same run. Prints medians and
our/peer ratios (below 1: we are faster).

usage: compare_stretch.py [BUILD_DIR]   (default build/linux64; needs the
stretch_bench and starfield_raw programs of the linux64 preset and python3-opencv)

No open library has the adaptive stretch itself; its peer is the same pipeline
built from OpenCV and NumPy parts: grey level, Gaussian blur, the brightness-
weighted blend, gamma, a 12-neighbour contrast filter, a contrast-weighted
histogram of 2^16 levels, its cumulative curve and the lookup of all three
channels. The CIELAB peer converts target and source with cv2.cvtColor, takes
L (or a and b) from the source and converts back.
"""
import math
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 3    # timings per measurement
ROUNDS = 3  # ours and the peer take turns, so that load changes hit both


def stretch_peer(img):
    grey = img.mean(axis=2, dtype=np.float32)
    blurred = cv2.GaussianBlur(grey, (0, 0), 2.5 / math.sqrt(2 * math.log(2)))
    m = np.power(grey, np.float32(1 / 2.2))
    detail = np.power(m * grey + (1 - m) * blurred, np.float32(1 / 2.2))
    k = np.array([[0, 0, 1, 0, 0], [0, 2, 4, 2, 0], [1, 4, -28, 4, 1], [0, 2, 4, 2, 0], [0, 0, 1, 0, 0]], np.float32)
    contrast = np.abs(cv2.filter2D(detail, -1, k / 28))
    levels = (grey * 65535).astype(np.int32)
    hist = np.bincount(levels.ravel(), weights=contrast.ravel(), minlength=65536)
    curve = np.cumsum(hist)
    lut = (curve / max(curve[-1], 1e-12)).astype(np.float32)
    return lut[(img * 65535).astype(np.int32)]


def lab_peer(target, source, lightness):
    t = cv2.cvtColor(target, cv2.COLOR_RGB2Lab)
    s = cv2.cvtColor(source, cv2.COLOR_RGB2Lab)
    if lightness:
        t[..., 0] = s[..., 0]
    else:
        t[..., 1:] = s[..., 1:]
    return cv2.cvtColor(t, cv2.COLOR_Lab2RGB)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)

    cases = [  # (our benchmark, label, peer call)
        ("BM_AdaptiveStretch/0/real_time", "adaptive stretch (blend 0)", lambda: stretch_peer(img)),
        ("BM_InheritLuminanceCIELAB/real_time", "CIELAB lightness inheritance", lambda: lab_peer(img, img, True)),
        ("BM_InheritChromaCIELAB/real_time", "CIELAB chroma inheritance", lambda: lab_peer(img, img, False)),
    ]
    print("medians of %d turns; thread counts per row (NumPy's parts run on one thread)" % ROUNDS)
    side_by_side(build, "stretch_bench", cases, REPS, ROUNDS, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
