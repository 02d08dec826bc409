#!/usr/bin/python3
"""Side by side: our PNG and JPEG codecs against libpng and libjpeg-turbo on
the same 24-megapixel noisy star field and the same files, in the same run.
Prints medians and our/peer ratios (below 1: we are faster), with both thread
counts per row: ours at one worker and at one per processor; libpng and
libjpeg-turbo have no threads of their own (1 in both rows).

usage: compare_codecs.py [BUILD_DIR]   (default build/linux64; needs the
bench_codecs and starfield_raw programs of the linux64 preset, python3-opencv
for libpng and libturbojpeg)

- PNG 16-bit load: both read starfield16.png, written here by libpng (zlib
  level 6, libpng's filter choice). We fill three planes of machine-word
  samples; OpenCV one interleaved 16-bit buffer.
- PNG save: ours writes 8-bit RGBA (through a temporary file that is flushed
  to disk and renamed); the peer is libpng at its default level (zlib 6,
  default strategy, libpng's filter choice) on the same 8-bit RGBA pixels.
  The file sizes are compared, and our file is read back by libpng and
  compared with the pixels we wrote.
- JPEG decode: both decode the same files that libjpeg-turbo wrote at quality
  90, 4:4:4 and 4:2:0, memory to packed RGB (njDecode vs tjDecompress2).
  "load" is file to image record vs OpenCV's imread of our own q85 file.
- JPEG save: image to file at quality 85, 4:4:4 for both (TurboJPEG's
  tjCompress2 plus writing the file).
"""
import os
import statistics
import subprocess
import sys
import tempfile

from peer import header, median_ms, opencv_threads, ours as run_ours, row, thread_counts

import ctypes

import cv2
import numpy as np

REPS = 5
ROUNDS = 3


class TurboJPEG:
    """The few calls of libturbojpeg that the comparison needs."""
    RGB, SAMP_444, SAMP_420 = 0, 0, 2

    def __init__(self):
        tj = ctypes.CDLL("libturbojpeg.so.0")
        tj.tjInitCompress.restype = ctypes.c_void_p
        tj.tjInitDecompress.restype = ctypes.c_void_p
        tj.tjCompress2.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.c_int, ctypes.c_int, ctypes.c_int]
        tj.tjDecompress2.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        tj.tjFree.argtypes = [ctypes.c_void_p]
        self.tj = tj
        self.enc = tj.tjInitCompress()
        self.dec = tj.tjInitDecompress()

    def decode(self, data, w, h, out):
        if self.tj.tjDecompress2(self.dec, data.ctypes.data, data.size, out.ctypes.data, w, 0, h, self.RGB, 0):
            raise RuntimeError("tjDecompress2 failed")

    def save(self, path, rgb, quality, subsampling=0):
        h, w, _ = rgb.shape
        buf, size = ctypes.c_void_p(), ctypes.c_ulong(0)
        if self.tj.tjCompress2(self.enc, rgb.ctypes.data, w, 0, h, self.RGB, ctypes.byref(buf), ctypes.byref(size),
                               subsampling, quality, 0):
            raise RuntimeError("tjCompress2 failed")
        with open(path, "wb") as f:
            f.write(ctypes.string_at(buf, size.value))
        self.tj.tjFree(buf)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    opencv_threads(1)  # libpng and libjpeg-turbo run on the calling thread
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "starfield.raw")
        w, h = map(int, subprocess.run([os.path.join(build, "bench", "starfield_raw"), raw], check=True,
                                       capture_output=True, text=True).stdout.split())
        levels = np.fromfile(raw, dtype=np.float32).reshape(h, w, 3)
        os.remove(raw)
        rgb16 = (levels * 65535.0).astype(np.uint16)
        png16 = os.path.join(tmp, "starfield16.png")
        cv2.imwrite(png16, rgb16[:, :, ::-1], [cv2.IMWRITE_PNG_COMPRESSION, 6])
        del rgb16
        # The 8-bit pixels our writers produce: working-depth samples shifted down.
        depth = 30 if np.dtype(np.intp).itemsize == 8 else 15
        ours8 = (np.floor(levels.astype(np.float64) * float((1 << depth) - 1)).astype(np.int64)
                 >> (depth - 8)).astype(np.uint8)
        del levels
        rgba8 = np.dstack([ours8, np.full((h, w), 255, np.uint8)])
        bgra8 = np.ascontiguousarray(rgba8[:, :, [2, 1, 0, 3]])
        rgb8 = np.ascontiguousarray(ours8)
        turbo = TurboJPEG()
        turbo.save(os.path.join(tmp, "decode444.jpg"), rgb8, 90, TurboJPEG.SAMP_444)
        turbo.save(os.path.join(tmp, "decode420.jpg"), rgb8, 90, TurboJPEG.SAMP_420)
        files = {k: np.fromfile(os.path.join(tmp, "decode%s.jpg" % k), dtype=np.uint8) for k in ("444", "420")}
        decoded = np.empty((h, w, 3), np.uint8)
        env = {"VELMORA_CODEC_BENCH_DIR": tmp}
        peer_png = os.path.join(tmp, "peer.png")
        cases = [  # (our benchmark, label, peer, peer call, repetitions)
            ("BM_PNGSave", "PNG 8-bit RGBA save", "libpng level 6",
             lambda: cv2.imwrite(peer_png, bgra8, [cv2.IMWRITE_PNG_COMPRESSION, 6, cv2.IMWRITE_PNG_STRATEGY, 0]), 3),
            ("BM_JPEGSave", "JPEG save q85 4:4:4", "libjpeg-turbo",
             lambda: turbo.save(os.path.join(tmp, "peer.jpg"), rgb8, 85), REPS),
            ("BM_JPEGDecode/444", "JPEG decode q90 4:4:4", "libjpeg-turbo",
             lambda: turbo.decode(files["444"], w, h, decoded), REPS),
            ("BM_JPEGDecode/420", "JPEG decode q90 4:2:0", "libjpeg-turbo",
             lambda: turbo.decode(files["420"], w, h, decoded), REPS),
            ("BM_JPEGLoad", "JPEG load (file to image)", "libjpeg-turbo",
             lambda: cv2.imread(os.path.join(tmp, "ours.jpg"), cv2.IMREAD_COLOR), REPS),
            ("BM_PNGLoad16", "PNG 16-bit RGB load", "libpng",
             lambda: cv2.imread(png16, cv2.IMREAD_UNCHANGED), REPS),
        ]
        print("image %d x %d, noisy star field; OpenCV %s; medians of %d turns" % (w, h, cv2.__version__, ROUNDS))
        header(28, "peer")
        for threads in thread_counts():
            for name, label, peer, fn, reps in cases:
                mine, theirs = [], []
                for _ in range(ROUNDS if reps > 3 else 1):
                    got = run_ours(build, "bench_codecs", reps, env=env, threads=threads,
                                   benchmark_filter="^" + name + "(/|$)")
                    mine.append(next(iter(got.values()), None))
                    theirs.append(median_ms(fn, reps, warm_up=True))
                row(28, label + " (" + peer + ")", threads, 1, None if None in mine else statistics.median(mine),
                    statistics.median(theirs))
        ours_png = os.path.join(tmp, "save.png")
        if os.path.exists(ours_png):
            back = cv2.imread(ours_png, cv2.IMREAD_UNCHANGED)
            same = back is not None and back.shape == bgra8.shape and bool((back == bgra8).all())
            print("PNG file size: ours %.1f MB, libpng %.1f MB (%+.1f %%); libpng reads ours back %s" %
                  (os.path.getsize(ours_png) / 1e6, os.path.getsize(peer_png) / 1e6,
                   100.0 * (os.path.getsize(ours_png) / os.path.getsize(peer_png) - 1.0),
                   "identically" if same else "DIFFERENTLY"))


if __name__ == "__main__":
    main()
