#!/usr/bin/python3
"""Side by side: deconvolution on the 24-megapixel star field against a
Richardson-Lucy deconvolution built from OpenCV's filter2D, in the same run.
Prints medians and our/peer ratios (below 1: we are faster).

usage: compare_decon.py [BUILD_DIR] [--whole-single] [--all-cores-only]   (default build/linux64;
needs the app_decon and starfield_raw programs of the linux64 preset and
python3-opencv)

The peer runs the same iteration count (11, the tool's default) with the same
PSF (the Moffat profile of exponent 4.765 the tool builds: 7 x 7 at radius
0.75, 81 x 81 at radius 10) on one float32 plane, the grey of the field: per
iteration two filter2D calls (OpenCV switches to its DFT for kernels from
11 x 11), a division and a product. Ours is the tool's whole job on 64-bit
integer samples: besides the iterations it builds the de-ringing mask of the
whole image, equalises the SNR after every iteration but the last, blends the
masks and carries the result over to the colour image. The PSF convolution of
one plane is also timed alone (ours: direct form for 7 x 7, FFT tiles for
81 x 81) against filter2D of the same kernel. The de-ringing mask always
covers the whole image, so rows with it take minutes at one thread: they run
only with --whole-single; --all-cores-only
leaves out the one-thread rows altogether (on a loaded machine).
"""
import sys

from peer import header, median_ms, opencv_threads, ours, row, starfield, thread_counts

import cv2
import numpy as np

REPS = 2  # each side: the median of two runs
ITERATIONS = 11


def moffat(radius, exponent=4.765):
    s = int(8 * radius)
    if s % 2 == 0:
        s += 1
    c = s // 2
    y, x = np.mgrid[0:s, 0:s]
    k = np.power(1 + ((x - c) ** 2 + (y - c) ** 2) / (4 * radius * radius), -exponent).astype(np.float32)
    return k / k.sum()


def richardson_lucy(lin, psf, n):
    est = lin.copy()
    flip = np.ascontiguousarray(psf[::-1, ::-1])
    for _ in range(n):
        conv = cv2.filter2D(est, -1, psf, borderType=cv2.BORDER_REFLECT)
        ratio = cv2.divide(lin, cv2.max(conv, 1e-6))
        est = cv2.multiply(est, cv2.filter2D(ratio, -1, flip, borderType=cv2.BORDER_REFLECT))
    return est


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build/linux64"
    whole_single = "--whole-single" in sys.argv
    counts = thread_counts()[-1:] if "--all-cores-only" in sys.argv else thread_counts()
    img = starfield(build)
    grey = np.ascontiguousarray(img.mean(axis=2, dtype=np.float32))
    h, w = grey.shape
    bw, bh = 1500, 1000
    box = np.ascontiguousarray(grey[(h - bh) // 2:(h - bh) // 2 + bh, (w - bw) // 2:(w - bw) // 2 + bw])
    small, large = moffat(0.75), moffat(10.0)
    green = np.ascontiguousarray(img[:, :, 1])
    out = np.empty_like(green)
    cases = [
        ("BM_DeconJob/5/5/1500/0/iterations:1/real_time", "box 1500x1000, 7x7, 11 it, no de-ring",
         lambda: richardson_lucy(box, small, ITERATIONS), True),
        ("BM_DeconJob/190/5/1500/0/iterations:1/real_time", "box 1500x1000, 81x81, 11 it, no de-ring",
         lambda: richardson_lucy(box, large, ITERATIONS), True),
        ("BM_DeconJob/5/5/1500/50/iterations:1/real_time", "box 1500x1000, 7x7, 11 it, de-ring 50",
         lambda: richardson_lucy(box, small, ITERATIONS), False),
        ("BM_DeconJob/5/5/0/50/iterations:1/real_time", "whole image, 7x7, 11 it, de-ring 50",
         lambda: richardson_lucy(grey, small, ITERATIONS), False),
        ("BM_DeconJob/190/5/0/50/iterations:1/real_time", "whole image, 81x81, 11 it, de-ring 50",
         lambda: richardson_lucy(grey, large, ITERATIONS), False),
        ("BM_PsfConvolution/7/1/real_time", "PSF convolution 7x7, one plane",
         lambda: cv2.filter2D(green, -1, small, dst=out, borderType=cv2.BORDER_REFLECT), True),
        ("BM_PsfConvolution/81/2/real_time", "PSF convolution 81x81, one plane",
         lambda: cv2.filter2D(green, -1, large, dst=out, borderType=cv2.BORDER_REFLECT), True),
    ]
    print("peer: Richardson-Lucy from OpenCV filter2D (float32, one plane); medians of %d runs each" % REPS)
    width = 40
    header(width, "OpenCV")
    for threads in counts:
        peer_threads = opencv_threads(threads)
        for name, label, fn, single in cases:
            if threads == 1 and not single and not whole_single:
                continue
            our = next(iter(ours(build, "app_decon", REPS, threads=threads,
                                 benchmark_filter="^" + name + "$").values()), None)
            row(width, label, threads, peer_threads, our, median_ms(fn, REPS))


if __name__ == "__main__":
    main()
