#!/usr/bin/python3
"""Side by side on the 24-megapixel star field, in the same run: SNR
equalisation, PSF convolution and the entropy map against the nearest OpenCV
operations. Prints medians and our/OpenCV ratios (below 1: we are faster).

usage: compare_snr.py [BUILD_DIR]   (default build/linux64; needs the
spectral_bench and starfield_raw programs of the linux64 preset and python3-opencv)

No open library equalises noise against a reference's contrast, so the peers
are stand-ins doing part of the work: the field against itself with strength
2 smooths every pixel with weights exp(-(dx^2 + dy^2)) over radius 3, which is
a Gaussian blur of sigma sqrt(1/2) and 7 x 7 taps (ours also builds two
contrast maps per plane and tests every pixel); the PSF convolution of one
plane with a 13 x 13 PSF is a 13 x 13 filter2D. The entropy map has no
OpenCV counterpart and is timed alone. OpenCV works on float32, ours on
64-bit integer samples.
"""
import math
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 3
ROUNDS = 3


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    out = np.empty_like(img)
    green = np.ascontiguousarray(img[:, :, 1])
    out1 = np.empty_like(green)
    yy, xx = np.mgrid[-6:7, -6:7]
    psf = np.exp(-(xx * xx + yy * yy) / 8.0).astype(np.float32)
    psf /= psf.sum()
    cases = [
        ("BM_EqualizeSNR/1/real_time", "SNR equalisation, self, strength 2",
         lambda: cv2.GaussianBlur(img, (7, 7), math.sqrt(0.5), dst=out)),
        ("BM_EqualizeSNR/0/real_time", "SNR equalisation vs smoothed field", None),
        ("BM_ConvolveChannelWithPSF/real_time", "PSF convolution 13x13, one plane",
         lambda: cv2.filter2D(green, -1, psf, dst=out1, borderType=cv2.BORDER_REFLECT)),
        ("BM_EntropyMap/25/real_time", "entropy map, radius 10, scale 0.25", None),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "spectral_bench", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads)


if __name__ == "__main__":
    main()
