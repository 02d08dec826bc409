#!/usr/bin/env python3
"""Times the image library's geometric and compositing operations (bench/geometry)
against the nearest OpenCV operations on the same generated 24-megapixel RGB
image, in one run, and prints medians and ratios (ours / OpenCV).

OpenCV works on interleaved 16-bit (resize, rotation, quarter turn) or 32-bit
float (blend, colour transform) pixels; the library keeps three planes of
machine-word samples, so the ratios compare whole operations, not kernels.

Usage: compare_geometry.py [build dir, default build/linux64] [repetitions, default 5]
"""
import sys

from peer import median_ms, ours as run_ours

import cv2
import numpy as np

W, H = 6000, 4000


def source16():
    y, x = np.mgrid[0:H, 0:W].astype(np.uint32)
    planes = [((x * 7 + y * 13 + c * 101) % 65536).astype(np.uint16) for c in range(3)]
    return np.dstack(planes)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cv2.setNumThreads(1)  # the library runs these single-threaded
    img = source16()
    imgf = img.astype(np.float32)
    centre = (W / 2, H / 2)
    m = cv2.getRotationMatrix2D(centre, -10, 1.0)
    cos, sin = abs(m[0, 0]), abs(m[0, 1])
    nw, nh = int(W * cos + H * sin), int(W * sin + H * cos)
    m[0, 2] += nw / 2 - centre[0]
    m[1, 2] += nh / 2 - centre[1]
    ycc = np.array([[0.299, 0.587, 0.114], [-0.299, -0.587, 0.886], [0.701, -0.587, -0.114]], np.float32)
    peers = {
        "BM_ScaleBilinearHalf": ("cv2.resize INTER_LINEAR", lambda: cv2.resize(img, (W // 2, H // 2),
                                                                               interpolation=cv2.INTER_LINEAR)),
        "BM_RotateHQ10": ("cv2.warpAffine INTER_LINEAR", lambda: cv2.warpAffine(img, m, (nw, nh),
                                                                               flags=cv2.INTER_LINEAR)),
        "BM_Rotate90": ("cv2.rotate", lambda: cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE)),
        "BM_PasteBlend50": ("cv2.addWeighted", lambda: cv2.addWeighted(imgf, 0.5, imgf, 0.5, 0)),
        "BM_RGB2YCbYCr": ("cv2.transform", lambda: cv2.transform(imgf, ycc)),
    }
    mine = run_ours(build, "geometry", repetitions, threads=1)  # OpenCV runs one thread too
    print(f"{'operation':24} {'ours ms':>10} {'peer':30} {'peer ms':>10} {'ratio':>7}")
    for name, (label, fn) in peers.items():
        peer = median_ms(fn, repetitions)
        ours_ms = mine.get(name, float("nan"))
        print(f"{name:24} {ours_ms:10.1f} {label:30} {peer:10.1f} {ours_ms / peer:7.2f}")


if __name__ == "__main__":
    main()
