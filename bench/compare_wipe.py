#!/usr/bin/python3
"""Side by side: the gradient removal job on the 24-megapixel star field at
map sizes 128 and 1024 against the same chain of steps in OpenCV, in the same
run at equal thread counts. Prints our time, the peer's and their ratio
(below 1: we are faster).

usage: compare_wipe.py [BUILD_DIR] [--threads N] [--peers-only]   (default build/linux64, rows
at 1 and all cores; needs the app_wipe and starfield_raw programs of the
linux64 preset and python3-opencv)

Peer chain per run, on the 16-bit RGB field: a 5 x 5 median (our anomaly
filter, radius 2 in the benchmark, is the mean of medians over 5 x 5), an area reduction to the
map size, a Gaussian background estimate on the map (sigma a quarter of the map,
where ours extracts the background with its own estimator), the bilinear scale
back to full size and the scaled subtraction. The voted row offsets (banding
mode 2) have no peer: their row shows our time alone.
"""
import json
import os
import subprocess
import sys
import time

from peer import header, opencv_threads, row, starfield, thread_counts

import cv2
import numpy as np


def peer_job(img16, map_size):
    h, w = img16.shape[:2]
    s = max(h / map_size, w / map_size)
    mw, mh = int(w / s), int(h / s)
    filtered = cv2.medianBlur(img16, 5)
    small = cv2.resize(filtered, (mw, mh), interpolation=cv2.INTER_AREA).astype(np.float32)
    model = cv2.GaussianBlur(small, (0, 0), map_size / 4.0)
    full = cv2.resize(model, (w, h), interpolation=cv2.INTER_LINEAR)
    top = full.max(axis=2, keepdims=True)
    scale = 65535.0 / np.maximum(65535.0 - top, 1.0)
    return np.clip((img16.astype(np.float32) - full) * scale, 0, 65534).astype(np.uint16)


def ours_once(build, name, threads):
    """One run of one of our benchmarks: its real time in ms."""
    out = subprocess.run([os.path.join(build, "bench", "app_wipe"), "--benchmark_format=json",
                          "--benchmark_filter=^" + name + "$"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, VELMORA_THREADS=str(threads))).stdout
    runs = json.loads(out)["benchmarks"]
    return runs[0]["real_time"] if runs else None


def peer_once(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img16 = (np.clip(starfield(build), 0, 1) * 65535).astype(np.uint16)
    cases = [
        ("BM_WipeJob/128/0/iterations:1/real_time", "wipe job, map 128", lambda: peer_job(img16, 128)),
        ("BM_WipeJob/1024/0/iterations:1/real_time", "wipe job, map 1024", lambda: peer_job(img16, 1024)),
        ("BM_WipeJob/128/1/iterations:1/real_time", "wipe job, map 128, defective columns", None),
        ("BM_WipeDefectRows/iterations:1/real_time", "voted row offsets (<= 100 passes)", None),
    ]
    # Each side runs once per row (our job takes seconds to minutes), the
    # peer after one warm-up run of its own.
    args = sys.argv[2:]
    counts = [int(args[args.index("--threads") + 1])] if "--threads" in args else thread_counts()
    if "--peers-only" in args:  # the rows that have a peer (the others take minutes)
        cases = [c for c in cases if c[2]]
    header(40, "OpenCV")
    for n in counts:
        opencv_threads(n)
        for name, label, fn in cases:
            mine = ours_once(build, name, n)
            theirs = None
            if fn:
                fn()
                theirs = peer_once(fn)
            row(40, label, n, n, mine, theirs)


if __name__ == "__main__":
    main()
