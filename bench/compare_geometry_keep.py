#!/usr/bin/python3
"""Side by side: the rotate tool's free rotation of the 24-megapixel star field
(10 degrees into the enlarged canvas, bilinear, black corners) against OpenCV's
warpAffine with INTER_LINEAR on the same levels, at equal thread counts, in
the same run. Prints medians and our/OpenCV ratios (below 1: we are faster).

usage: compare_geometry_keep.py [BUILD_DIR] [REPETITIONS] [ROUNDS] [full]
       (default build/linux64, 2, 1; needs bench/app_geometry_keep and python3-opencv)
       Keep runs on a 6-megapixel field (3000 x 2000); "full" adds Keep on the
       24-megapixel field, which holds about 4 GB at its peak.

- OpenCV turns interleaved float32 RGB (12 bytes a pixel); we turn three
  planes of machine-word samples (24 bytes a pixel on 64-bit builds) and cap
  the result, as the preview job does.
- "Keep" is the rotate tool's Keep with tracking on: the mask turned and
  thresholded, the commit, and the four data slots of the previous tracking
  generation loaded, turned and written into the new one (two more slots are
  links). No peer does this; the row shows ours only. For scale: it turns five
  images of the field's size (the mask and four slots) and moves eight tracking
  files through LZ4.
"""
import sys
import tempfile

import cv2

from peer import opencv_threads, side_by_side, starfield

ANGLE = 10.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 2  # medians need two runs at least
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    full = len(sys.argv) > 4 and sys.argv[4] == "full"
    field = starfield(build)
    h, w = field.shape[:2]
    # The canvas of the turned corners, as ours sizes it; clockwise as displayed.
    m = cv2.getRotationMatrix2D((w / 2, h / 2), -ANGLE, 1.0)
    c, s = abs(m[0, 0]), abs(m[0, 1])
    nw, nh = int(w * c + h * s), int(w * s + h * c)
    m[0, 2] += nw / 2 - w / 2
    m[1, 2] += nh / 2 - h / 2
    warp = lambda: cv2.warpAffine(field, m, (nw, nh), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
    cases = [("BM_RotatePreview/real_time", "free rotation 10 deg (preview)", warp),
             ("BM_RotateKeep/6/real_time", "Keep 6 MP: mask + 4 slots + 2 links", None)]
    if full:
        cases.append(("BM_RotateKeep/24/real_time", "Keep 24 MP: mask + 4 slots + 2 links", None))
    with tempfile.TemporaryDirectory() as tmp:
        side_by_side(build, "app_geometry_keep", cases, repetitions, rounds, peer="OpenCV", width=38,
                     set_threads=opencv_threads, env={"TMPDIR": tmp})


if __name__ == "__main__":
    main()
