#!/usr/bin/python3
"""Side by side: the HDR tool's time to its first preview on the 24-megapixel
star field against OpenCV's CLAHE on the same data, in the same run. The two
are different algorithms of the same class (local histogram methods): the
ratio says whether ours is in the same time class. Prints medians and
our/peer ratios (below 1: we are faster).

usage: compare_bright.py [BUILD_DIR] [--threads N]   (default build/linux64, rows at
1 and all cores; needs the app_bright and starfield_raw programs of the linux64
preset and python3-opencv)

Peers: CLAHE (clip limit 2, 8 x 8 tiles) on the 16-bit luminance, the colour
put back by the ratio of the new to the old luminance, for the first preview
and the equalising mode; the recombination that reuses our cached plane has
no peer.
"""
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np


def clahe_colour(img, y16, clahe):
    out = clahe.apply(y16).astype(np.float32)
    ratio = out / np.maximum(y16.astype(np.float32), 1.0)
    return np.clip(img * ratio[:, :, None], 0, 1)


def main():
    args = sys.argv[1:]
    if "--threads" in args:  # one row set at that count (the first preview takes minutes at one thread)
        k = args.index("--threads")
        n = int(args[k + 1])
        del args[k:k + 2]
        peer.thread_counts = lambda: [n]
    build = args[0] if args else "build/linux64"
    img = starfield(build)
    y16 = (np.clip(img @ np.array([0.299, 0.587, 0.114], dtype=np.float32), 0, 1) * 65535).astype(np.uint16)
    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    cases = [
        ("BM_BrightFirstPreview/iterations:1/real_time", "first preview (defaults)",
         lambda: clahe_colour(img, y16, clahe)),
        ("BM_BrightRecombine/iterations:1/real_time", "recombination (plane cached)", None),
        ("BM_BrightEqualiseFresh/iterations:1/real_time", "equalise mode, caches built",
         lambda: clahe_colour(img, y16, clahe)),
        ("BM_BrightEqualiseCached/iterations:1/real_time", "equalise mode, caches reused", None),
    ]
    print("threads: ours VELMORA_THREADS, OpenCV cv2.setNumThreads, equal in each row")
    side_by_side(build, "app_bright", cases, 1, 1, peer="CLAHE", width=36, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
