#!/usr/bin/python3
"""Side by side on the 24-megapixel star field, in the same run: Super
Structure's first preview (kernel spectrum, image spectrum, product and
inverse on an 8192 x 8192 three-channel plane, then the composite) against
the same FFT convolution from OpenCV. Prints medians and our/OpenCV ratios
(below 1: we are faster); our run also reports its memory peak (bench
counters peak_MB and before_MB of BM_LifePreview).

usage: compare_life.py [BUILD_DIR [THREADS,...]]   (default build/linux64 and
1 and every core; needs the app_life and starfield_raw programs of the linux64
preset and python3-opencv)

The peer pads the field to 8192 x 8192 with its border pixels repeated, and
per channel runs a complex forward DFT of the kernel (a disk's spectrum placed
in the centre), a complex forward DFT of the image, mulSpectrums and the
inverse DFT: the same nine complex 8192 x 8192 transforms as ours (three per
channel). Ours also linearises, re-encodes and composites (gamma, paste,
luminance blend); the row without the detail step leaves out our 25 x 25
median, which OpenCV's medianBlur cannot do on float data of this size.
"""
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 2
ROUNDS = 2
N = 8192


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    if len(sys.argv) > 2:
        counts = [int(v) for v in sys.argv[2].split(",")]
        peer.thread_counts = lambda: counts
    img = starfield(build)
    h, w, _ = img.shape
    oy, ox = (N - h) // 2, (N - w) // 2
    yy, xx = np.mgrid[0:512, 0:512]
    disk = (((yy - 256) ** 2 + (xx - 256) ** 2) < 44 ** 2).astype(np.float32)
    kernel = np.zeros((N, N, 2), np.float32)
    kernel[(N - 512) // 2:(N + 512) // 2, (N - 512) // 2:(N + 512) // 2, 0] = disk

    def convolution():
        padded = cv2.copyMakeBorder(img, oy, N - h - oy, ox, N - w - ox, cv2.BORDER_REPLICATE)
        out = np.empty_like(img)
        plane = np.zeros((N, N, 2), np.float32)
        for c in range(3):
            ks = cv2.dft(kernel, flags=cv2.DFT_COMPLEX_OUTPUT)
            plane[:, :, 0] = padded[:, :, c]
            plane[:, :, 1] = 0
            spectrum = cv2.dft(plane, flags=cv2.DFT_COMPLEX_OUTPUT)
            product = cv2.mulSpectrums(spectrum, ks, 0)
            back = cv2.idft(product, flags=cv2.DFT_SCALE | cv2.DFT_REAL_OUTPUT)
            out[:, :, c] = np.roll(back, (N // 2, N // 2), axis=(0, 1))[oy:oy + h, ox:ox + w]
        return out

    cases = [
        ("BM_LifePreview/0/iterations:1/real_time", "first preview, no detail step", convolution),
        ("BM_LifePreview/1/iterations:1/real_time", "first preview, launch values", None),
        ("BM_LifeStrengthChange/real_time", "strength change (cached structure)", None),
        ("BM_LifeKernel/real_time", "512 x 512 kernel", None),
    ]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "app_life", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads, width=36)


if __name__ == "__main__":
    main()
