#!/usr/bin/python3
"""Side by side: the layer tool's strength blend and a soft-light style
composite against OpenCV on the same 24-megapixel star field and its mirror,
in the same run. Prints medians and our/peer ratios (below 1: we are faster).

usage: compare_layer.py [BUILD_DIR]   (default build/linux64; needs the app_layer
and starfield_raw programs of the linux64 preset and python3-opencv)

Peers: the blend at 50 % is cv2.addWeighted of the two float32 images; the
screen-mode composite with the cap is 1 - (1 - a)(1 - b) by cv2.multiply and
cv2.subtract, then the mid-tone mask weight max(L^P, (1-L)^P) by cv2.pow and the
mix; ours also truncates every step to integers.
"""
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    img = starfield(build).astype(np.float32)
    img /= max(float(img.max()), 1.0)
    mirror = np.ascontiguousarray(img[:, ::-1, :])
    one = np.ones_like(img)

    def screen_composite():
        s = cv2.subtract(one, cv2.multiply(cv2.subtract(one, img), cv2.subtract(one, mirror)))
        mix = cv2.addWeighted(s, 0.5, img, 0.5, 0)
        mix = np.clip(mix, 0, 1)
        lum = cv2.cvtColor(mix, cv2.COLOR_RGB2GRAY)
        w = np.maximum(cv2.pow(lum, 1.0), cv2.pow(1 - lum, 1.0))[:, :, None]
        return (1 - w) * img + w * mix

    cases = [
        ("BM_LayerBlend/real_time", "strength blend 50 %", lambda: cv2.addWeighted(img, 0.5, mirror, 0.5, 0)),
        ("BM_LayerCompose/11/real_time", "screen, 50 %, cap, mid-tone mask", screen_composite),
    ]
    print("threads: ours VELMORA_THREADS, OpenCV cv2.setNumThreads, equal in each row; medians of the turns")
    side_by_side(build, "app_layer", cases, 3, 3, peer="OpenCV", width=36, set_threads=opencv_threads)


if __name__ == "__main__":
    main()
