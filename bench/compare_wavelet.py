#!/usr/bin/python3
"""Side by side: the wavelet denoiser's expensive stage and its preview
against a 5-level a-trous B3-spline decomposition built from OpenCV on the
same 24-megapixel star field, in the same run. Prints medians and our/peer
ratios (below 1: we are faster), at one thread each and at one per processor.

usage: compare_wavelet.py [BUILD_DIR]   (default build/linux64; needs the
app_wavelet and starfield_raw programs of the linux64 preset and python3-opencv;
VELMORA_ROUNDS and VELMORA_COMPARE_THREADS shorten the run)

The peer's steps, on float32 RGB: for levels j = 0..4 the B3-spline kernel
[1 4 6 4 1] / 16 with 2^j - 1 zeros between its taps, applied as a row
kernel and then a column kernel with cv2.filter2D (reflected borders), and
the detail plane c_j - c_(j+1) with cv2.subtract. Ours does more per level
(the six layers are each a fractional Gaussian blur plus a walking-noise PSF
convolution of Y, B-Y, R-Y, the SNR equalisation of the colour, the gain map
from two contrast maps and the 65536-bin percentiles), so the ratio states
what the whole stage costs against the bare decomposition. The preview
(shrinkage of five scales, five blurs of the removed detail, the gain blend
and the colour equalisation of the box) is set against the peer's
reconstruction with soft thresholding of the same five detail planes.
"""
import os
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 1
ROUNDS = int(os.environ.get("VELMORA_ROUNDS", "3"))


def b3(level):
    taps = np.zeros(4 * (1 << level) + 1, np.float32)
    taps[::1 << level] = np.array([1, 4, 6, 4, 1], np.float32) / 16.0
    return taps


KERNELS = [(b3(j).reshape(1, -1), b3(j).reshape(-1, 1)) for j in range(5)]


def decompose(img):
    c = img
    details = []
    for row, col in KERNELS:
        smooth = cv2.filter2D(cv2.filter2D(c, -1, row, borderType=cv2.BORDER_REFLECT),
                              -1, col, borderType=cv2.BORDER_REFLECT)
        details.append(cv2.subtract(c, smooth))
        c = smooth
    return details, c


def soft_threshold_reconstruct(decomposition, t=0.01):
    details, rest = decomposition
    out = rest.copy()
    for d in details:
        out += np.sign(d) * np.maximum(np.abs(d) - t, 0)
    return out


def main():
    # VELMORA_COMPARE_THREADS=n runs only that thread count (the one-thread
    # rows of the 24-megapixel set-up take minutes each).
    if os.environ.get("VELMORA_COMPARE_THREADS"):
        peer.thread_counts = lambda: [int(os.environ["VELMORA_COMPARE_THREADS"])]
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build)
    decomposition = decompose(img)
    cases = [
        ("BM_WaveletSetup/iterations:1/real_time", "set-up (Next), no walking noise", lambda: decompose(img)),
        ("BM_WaveletSetupWalk47/iterations:1/real_time", "set-up (Next), 47x47 walking kernel",
         lambda: decompose(img)),
        ("BM_WaveletPreview/iterations:2/real_time", "preview over the whole image",
         lambda: soft_threshold_reconstruct(decomposition)),
        ("BM_WalkKernel47FFT/iterations:2/real_time", "one plane, 47x47 kernel (FFT)", None),
        ("BM_WalkKernel47Direct/iterations:1/real_time", "one plane, 47x47 kernel (direct)", None),
    ]
    print("peer: 5-level a-trous B3 spline from cv2.filter2D (rows, then columns) and cv2.subtract on "
          "float32 RGB; medians of %d turns" % ROUNDS)
    side_by_side(build, "app_wavelet", cases, REPS, ROUNDS, peer="opencv", width=40, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
