#!/usr/bin/python3
"""Side by side on the 24-megapixel star field, in the same run: the entropy
boost's realtime preview and its SNR equalisation against OpenCV stand-ins.
Prints medians and our/OpenCV ratios (below 1: we are faster).

usage: compare_boost2.py [BUILD_DIR [THREADS,...]]   (default build/linux64 and
1 and every core; needs the
app_boost2 and starfield_raw programs of the linux64 preset and python3-opencv)

No open library has the boost itself, so the peer of the preview is the same
shape of work from OpenCV parts: two CIELAB round trips (the luminance and
the chroma inheritance), the two Gaussian blurs of the self-made mask's
feathering (sigma 10 and 40), the blends, and for tracking off the SNR
stand-in of compare_snr.py (a 7 x 7 Gaussian smoothing of the three planes;
ours builds two contrast maps per plane and smooths each pixel with its own
window). The entropy map (Do) has no OpenCV counterpart: app_boost2 times it
alone (BM_Boost2EntropyMap).
OpenCV works on float32, ours on 64-bit integer samples.
"""
import math
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 2
ROUNDS = 2


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    if len(sys.argv) > 2:
        counts = [int(v) for v in sys.argv[2].split(",")]
        peer.thread_counts = lambda: counts
    img = starfield(build)
    out = np.empty_like(img)

    def preview(snr):
        grey = cv2.cvtColor(cv2.cvtColor(img, cv2.COLOR_RGB2GRAY), cv2.COLOR_GRAY2RGB)
        lab = cv2.cvtColor(grey, cv2.COLOR_RGB2Lab)
        boosted = cv2.cvtColor(lab, cv2.COLOR_Lab2RGB)
        mask = (np.abs(boosted.mean(axis=2) - 0.5) < np.abs(img.mean(axis=2) - 0.5)).astype(np.float32)
        m1 = cv2.GaussianBlur(mask, (0, 0), 10)
        m2 = cv2.GaussianBlur(mask, (0, 0), 40)
        mixed = boosted * m1[:, :, None] + img * (1 - m1[:, :, None])
        mixed = 0.5 * mixed + 0.5 * boosted + 0.0 * m2[:, :, None]
        lab2 = cv2.cvtColor(mixed, cv2.COLOR_RGB2Lab)
        res = cv2.cvtColor(lab2, cv2.COLOR_Lab2RGB)
        if snr:
            cv2.GaussianBlur(res, (7, 7), math.sqrt(0.5), dst=out)
        return res

    cases = [
        ("BM_Boost2Preview/1/real_time", "preview, tracking on", lambda: preview(False)),
        ("BM_Boost2Preview/0/real_time", "preview, tracking off (SNR step)", lambda: preview(True)),
        ("BM_Boost2EqualizeSNR/real_time", "SNR equalisation, three planes",
         lambda: cv2.GaussianBlur(img, (7, 7), math.sqrt(0.5), dst=out)),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "app_boost2", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads, width=36)


if __name__ == "__main__":
    main()
