#!/usr/bin/python3
"""Side by side: the fractal flux extraction and its preview job against the
nearest OpenCV operations on the 24-megapixel star field (stretched with gamma
2 on both sides), in the same run. Prints medians and our/OpenCV ratios (below
1: we are faster), and the extraction's memory peak.

usage: compare_frac.py [BUILD_DIR] [--preview-only]   (default build/linux64; needs the
app_frac and starfield_raw programs of the linux64 preset and python3-opencv)

The extraction matches every pixel's 5 x 5 neighbourhood against patterns of
the image's own scale ladder; the nearest open operation is OpenCV's non-local
means denoising (5 x 5 patches searched in a 21 x 21 window) on the 8-bit
luminance. The preview is two mean-of-median smoothings, blurs and a rank or
maximum filter; OpenCV's peers are an unsharp mask (Gaussian blur and weighted
sum, mode 1) and a 5 x 5 median with a blend (mode 3) on float32 RGB. Different
algorithms: the ratios give the time class only.
"""
import json
import os
import subprocess
import sys

from peer import opencv_threads, side_by_side, starfield

import cv2
import numpy as np


def peak(build):
    """Memory peaks of the extraction per ladder size, from one run each."""
    out = {}
    for entry in (0, 3, 5):
        args = [os.path.join(build, "bench", "app_frac"), "--benchmark_format=json",
                "--benchmark_filter=^BM_FracExtract/%d/" % entry]
        res = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
        b = res["benchmarks"][0]
        out[entry] = (b["real_time"], b["peak_MiB"], b["above_image_MiB"])
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build/linux64"
    preview_only = "--preview-only" in sys.argv
    img = np.sqrt(starfield(build))  # gamma 2, as the benchmark stretches it
    luma8 = np.ascontiguousarray(((0.299 * img[:, :, 0] + 0.587 * img[:, :, 1] + 0.114 * img[:, :, 2]) * 255)
                                 .clip(0, 255).astype(np.uint8))
    rgb = np.ascontiguousarray(img.astype(np.float32))
    rgb16 = np.ascontiguousarray((img * 65535).clip(0, 65535).astype(np.uint16))
    blurred, out = np.empty_like(rgb), np.empty_like(rgb)
    median = np.empty_like(rgb16)

    def unsharp():
        cv2.GaussianBlur(rgb, (0, 0), 0.75, dst=blurred)
        cv2.addWeighted(rgb, 3.0, blurred, -2.0, 0, dst=out)

    def median_blend():
        cv2.medianBlur(rgb16, 5, dst=median)
        cv2.addWeighted(rgb, 0.5, median.astype(np.float32) / 65535.0, 0.5, 0, dst=out)

    heavy = [("BM_FracExtract/0/iterations:1/real_time", "extraction, 64-pixel ladder (OpenCV NLM)",
              lambda: cv2.fastNlMeansDenoising(luma8, None, 3, 5, 21))]
    cases = [("BM_FracPreview/1/iterations:2/real_time", "preview, sharpen (OpenCV unsharp)", unsharp),
             ("BM_FracPreview/3/iterations:2/real_time", "preview, median blend (OpenCV median)", median_blend)]
    print("threads: ours and OpenCV set alike per row")
    side_by_side(build, "app_frac", cases, 2, 1, peer="OpenCV", width=44, set_threads=opencv_threads)
    if preview_only:
        return
    side_by_side(build, "app_frac", heavy, 1, 1, peer="OpenCV", width=44, set_threads=opencv_threads)
    for entry, (ms, total, above) in peak(build).items():
        print("extraction, ladder %4d px: %9.0f ms, peak %6.0f MiB (%6.0f MiB above the image)" %
              (64 << entry, ms, total, above))


if __name__ == "__main__":
    main()
