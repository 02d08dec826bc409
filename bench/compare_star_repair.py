#!/usr/bin/python3
"""Side by side on the 24-megapixel star field, in the same run: star repair
(heal the grown star mask, detect, rebuild every star round, paste) against
the nearest OpenCV pipeline on the same mask. Prints medians and our/OpenCV
ratios (below 1: we are faster).

usage: compare_star_repair.py [BUILD_DIR [THREADS,...]]   (default
build/linux64 and every core; needs the star_repair_bench and starfield_raw
programs of the linux64 preset and python3-opencv)

The mask is the benchmark's: green level more than 0.06 above the sky glow,
grown by one pixel (about 3,300 blobs). No open library rebuilds stars, so the
peer is the same shape of work from OpenCV parts: Telea inpainting of the
mask grown once more (8-bit RGB, radius 3), connected components with their
statistics, and per blob a filled circle of the blob's mean colour pasted by
the maximum. Ours works on 64-bit integer samples with patch resynthesis,
which is a heavier fill than Telea's: the ratio gives the time class.
"""
import sys

import peer
from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np

REPS = 2  # a median needs two runs
ROUNDS = 1


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    counts = [int(v) for v in sys.argv[2].split(",")] if len(sys.argv) > 2 else [peer.thread_counts()[-1]]
    peer.thread_counts = lambda: counts
    img = starfield(build)
    h, w = img.shape[:2]
    sky = 0.02 + 0.03 * np.arange(w)[None, :] / w + 0.015 * np.arange(h)[:, None] / h
    cross = cv2.getStructuringElement(cv2.MORPH_CROSS, (3, 3))
    mask = cv2.dilate(((img[:, :, 1] - sky) > 0.06).astype(np.uint8) * 255, cross)
    heal = cv2.dilate(mask, cross)
    rgb8 = np.ascontiguousarray((img * 255.0).clip(0, 255).astype(np.uint8))

    def repair():
        healed = cv2.inpaint(rgb8, heal, 3, cv2.INPAINT_TELEA)
        n, labels, stats, centroids = cv2.connectedComponentsWithStats(mask, connectivity=4)
        stars = np.zeros_like(healed)
        for k in range(1, n):
            x, y, bw, bh, area = stats[k]
            box = labels[y:y + bh, x:x + bw] == k
            colour = rgb8[y:y + bh, x:x + bw][box].mean(axis=0)
            radius = max(1, int(np.sqrt(area / np.pi)))
            cv2.circle(stars, (int(centroids[k][0]), int(centroids[k][1])), radius,
                       tuple(float(c) for c in colour), -1)
        return np.maximum(healed, stars)

    cases = [("BM_StarRepair/0/iterations:1/real_time", "star repair, core fit", repair),
             ("BM_StarRepair/1/iterations:1/real_time", "star repair, weighted centroid", repair)]
    print("medians of %d turns; thread counts per row" % ROUNDS)
    side_by_side(build, "star_repair_bench", cases, REPS, ROUNDS, peer="OpenCV", set_threads=opencv_threads,
                 width=34)


if __name__ == "__main__":
    main()
