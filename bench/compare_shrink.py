#!/usr/bin/python3
"""Side by side: star shrink against the same erosion written with OpenCV on
the 24-megapixel star field, in the same run. Prints medians and our/OpenCV
ratios (below 1: we are faster) at one thread and at every core.

usage: compare_shrink.py [BUILD_DIR [THREADS,...]] [--no-max | --max-peer]   (default
build/linux64; needs the app_shrink and starfield_raw programs of the linux64
preset and python3-opencv)

The peer works on float32 RGB with the same star mask (pixels above three
times the median green level, grown by two pixels): per iteration a 3 x 3
cross erosion (cv2.erode), the masked copy, the clamp, the re-lighting
towards the unprocessed mid-range level and the blend with the previous
state. The whole operation adds the passes (the mask grown by cv2.dilate
between them), a 3 x 3 median for the colour (cv2.medianBlur on 16-bit data,
the a/b transfer left out) and a Gaussian blur for the halo. Ours works on
integer samples with a CIELAB colour step: the ratios give the time class.
"""
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

KEEP = 0.85
REPS = 2


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build/linux64"
    if len(args) > 1:
        counts = [int(v) for v in args[1].split(",")]
        peer.thread_counts = lambda: counts
    img = np.ascontiguousarray(starfield(build).astype(np.float32))
    green = img[:, :, 1]
    cross = cv2.getStructuringElement(cv2.MORPH_CROSS, (3, 3))
    mask0 = (green > 3 * np.median(green)).astype(np.uint8)
    mask0 = cv2.dilate(mask0, cross, iterations=2)
    mid = (img.max(axis=2) + img.min(axis=2)) * 0.5
    share = mid * mid
    mid3 = cv2.merge([mid, mid, mid])
    share3 = cv2.merge([share, share, share])
    lit = img * share3
    rest3 = 1.0 - share3

    def iteration(s, mask):
        x = s.copy()
        cv2.copyTo(cv2.erode(s, cross), mask, x)
        x = cv2.min(cv2.max(x, 0.0), 1.0)
        e = (cv2.max(cv2.max(x[:, :, 0], x[:, :, 1]), x[:, :, 2]) +
             cv2.min(cv2.min(x[:, :, 0], x[:, :, 1]), x[:, :, 2])) * 0.5
        d = cv2.max(mid, e)
        r = np.divide(mid, d, out=np.ones_like(d), where=d > 0)
        x = lit + x * cv2.merge([r, r, r]) * rest3
        return cv2.addWeighted(x, 1.0 - KEEP, s, KEEP, 0.0)

    def shrink(passes, iterations):
        mask = mask0.copy()
        total = np.zeros_like(img)
        for _ in range(passes):
            x = img
            for _ in range(iterations):
                x = iteration(x, mask)
            total += x
            mask = cv2.dilate(mask, cross)
        total /= passes
        median = cv2.medianBlur((img * 65535).clip(0, 65535).astype(np.uint16), 3)
        blurred = cv2.GaussianBlur(total, (0, 0), 1.5)
        return median, blurred

    def one_pass():
        x = img
        for _ in range(10):
            x = iteration(x, mask0)
        return x

    cases = [("BM_ShrinkPass/1/real_time", "one pass, 10 iterations", one_pass),
             ("BM_ShrinkApply/1/10/iterations:2/real_time", "launch values, 2 x 10 iterations",
              lambda: shrink(2, 10))]
    print("medians; thread counts per row")
    side_by_side(build, "app_shrink", cases, REPS, 1, peer="OpenCV", set_threads=opencv_threads, width=40)
    if "--no-max" not in sys.argv:
        # The maximum at every core only; the peer's run (330 iterations,
        # twice with its warm-up) only when asked for with --max-peer.
        most = peer.thread_counts()[-1]
        peer.thread_counts = lambda: [most]
        side_by_side(build, "app_shrink", [("BM_ShrinkApply/10/30/iterations:1/real_time",
                                            "maximum, 11 x 30 iterations",
                                            (lambda: shrink(11, 30)) if "--max-peer" in sys.argv else None)],
                     1, 1, peer="OpenCV", set_threads=opencv_threads, width=40)


if __name__ == "__main__":
    main()
