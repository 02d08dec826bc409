#!/usr/bin/python3
"""Side by side: the HDR tool's time to its first preview on the 24-megapixel
star field against OpenCV's CLAHE on the same data, in the same run. The two
are different algorithms of the same class (local histogram methods): the
ratio says whether ours is in the same time class. Prints our time, the
peer's and their ratio (below 1: we are faster).

usage: compare_bright.py [BUILD_DIR] [--threads N]   (default build/linux64, rows at
1 and all cores; needs the app_bright and starfield_raw programs of the linux64
preset and python3-opencv)

Our runs take minutes at the default context (a 63 x 63 window per pixel), so
each row is one run of each side. Peer: CLAHE (clip limit 2, 8 x 8 tiles) on
the 16-bit luminance, the colour put back by the ratio of the new to the old
luminance; the recombinations that reuse our caches have no peer.
"""
import json
import os
import subprocess
import sys
import time

from peer import header, opencv_threads, row, starfield, thread_counts

import cv2
import numpy as np


def clahe_colour(img, y16, clahe):
    out = clahe.apply(y16).astype(np.float32)
    ratio = out / np.maximum(y16.astype(np.float32), 1.0)
    return np.clip(img * ratio[:, :, None], 0, 1)


def ours_once(build, name, threads):
    """One run of one of our benchmarks: its real time in ms."""
    out = subprocess.run([os.path.join(build, "bench", "app_bright"), "--benchmark_format=json",
                          "--benchmark_filter=^" + name + "$"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, VELMORA_THREADS=str(threads))).stdout
    runs = json.loads(out)["benchmarks"]
    return runs[0]["real_time"] if runs else None


def main():
    args = sys.argv[1:]
    counts = thread_counts()
    if "--threads" in args:
        k = args.index("--threads")
        counts = [int(args[k + 1])]
        del args[k:k + 2]
    build = args[0] if args else "build/linux64"
    img = starfield(build)
    y16 = (np.clip(img @ np.array([0.299, 0.587, 0.114], dtype=np.float32), 0, 1) * 65535).astype(np.uint16)
    clahe = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))
    cases = [
        ("BM_BrightFirstPreview/iterations:1/real_time", "first preview (defaults)", True),
        ("BM_BrightEqualiseFresh/iterations:1/real_time", "equalise mode, caches built", True),
        ("BM_BrightRecombine/iterations:1/real_time", "recombination (plane cached)", False),
    ]
    header(36, "CLAHE")
    for n in counts:
        opencv_threads(n)
        for name, label, peer in cases:
            mine = ours_once(build, name, n)
            theirs = None
            if peer:
                clahe_colour(img, y16, clahe)
                start = time.perf_counter()
                clahe_colour(img, y16, clahe)
                theirs = (time.perf_counter() - start) * 1000.0
            row(36, label, n, n, mine, theirs)


if __name__ == "__main__":
    main()
