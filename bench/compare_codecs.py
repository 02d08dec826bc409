#!/usr/bin/python3
"""Side by side: our PNG and JPEG codecs against libpng and libjpeg-turbo
(through OpenCV's imread/imwrite/imdecode) on the same 24-megapixel star
field and the same files, in the same run. Prints medians and our/peer ratios
(below 1: we are faster).

usage: compare_codecs.py [BUILD_DIR]   (default build/linux64; needs the
bench_codecs and starfield_raw programs of the linux64 preset and python3-opencv)

- PNG 16-bit load: both read starfield16.png, written here by libpng (zlib
  level 6, libpng's filter choice). We fill three planes of machine-word
  samples; OpenCV one interleaved 16-bit buffer.
- PNG save: ours is lodepng with its default settings (8-bit RGBA, through a
  temporary file that is flushed to disk and renamed); the peer is libpng at
  zlib level 1 on the same 8-bit RGBA pixels.
- JPEG: both decode the file our encoder wrote (quality 85, no subsampling).
  "decode" is memory to packed RGB (njDecode vs TurboJPEG's tjDecompress2,
  called through ctypes); "load" is file to image record vs OpenCV's imread.
  Save: image to file at quality 85, 4:4:4 for both (TurboJPEG's tjCompress2
  plus writing the file).
"""
import os
import subprocess
import sys
import tempfile
import time

from peer import median_ms, ours as run_ours

import ctypes

import cv2
import numpy as np

REPS = 5


class TurboJPEG:
    """The few calls of libturbojpeg that the comparison needs."""
    RGB, SAMP_444 = 0, 0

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

    def save(self, path, rgb, quality):
        h, w, _ = rgb.shape
        buf, size = ctypes.c_void_p(), ctypes.c_ulong(0)
        if self.tj.tjCompress2(self.enc, rgb.ctypes.data, w, 0, h, self.RGB, ctypes.byref(buf), ctypes.byref(size),
                               self.SAMP_444, quality, 0):
            raise RuntimeError("tjCompress2 failed")
        with open(path, "wb") as f:
            f.write(ctypes.string_at(buf, size.value))
        self.tj.tjFree(buf)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    cv2.setNumThreads(1)
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "starfield.raw")
        w, h = map(int, subprocess.run([os.path.join(build, "bench", "starfield_raw"), raw], check=True,
                                       capture_output=True, text=True).stdout.split())
        levels = np.fromfile(raw, dtype=np.float32).reshape(h, w, 3)
        os.remove(raw)
        rgb16 = (levels * 65535.0).astype(np.uint16)
        png16 = os.path.join(tmp, "starfield16.png")
        cv2.imwrite(png16, rgb16[:, :, ::-1], [cv2.IMWRITE_PNG_COMPRESSION, 6])
        rgba8 = np.dstack([(levels * 255.0).astype(np.uint8), np.full((h, w), 255, np.uint8)])
        rgb8 = np.ascontiguousarray((levels * 255.0).astype(np.uint8))
        del levels

        mine = run_ours(build, "bench_codecs", REPS, env={"VELMORA_CODEC_BENCH_DIR": tmp})  # also writes ours.jpg
        jpg = os.path.join(tmp, "ours.jpg")
        jpg_bytes = np.fromfile(jpg, dtype=np.uint8)
        turbo = TurboJPEG()
        decoded = np.empty((h, w, 3), np.uint8)
        cases = [  # (our benchmark, label, peer, peer call)
            ("BM_PNGLoad16", "PNG 16-bit RGB load", "libpng",
             lambda: cv2.imread(png16, cv2.IMREAD_UNCHANGED)),
            ("BM_PNGSave", "PNG 8-bit RGBA save", "libpng level 1",
             lambda: cv2.imwrite(os.path.join(tmp, "peer.png"), rgba8, [cv2.IMWRITE_PNG_COMPRESSION, 1])),
            ("BM_JPEGDecode", "JPEG decode (memory)", "libjpeg-turbo",
             lambda: turbo.decode(jpg_bytes, w, h, decoded)),
            ("BM_JPEGLoad", "JPEG load (file to image)", "libjpeg-turbo",
             lambda: cv2.imread(jpg, cv2.IMREAD_COLOR)),
            ("BM_JPEGSave", "JPEG save q85 4:4:4", "libjpeg-turbo",
             lambda: turbo.save(os.path.join(tmp, "peer.jpg"), rgb8, 85)),
        ]
        print("image %d x %d; OpenCV %s, one thread" % (w, h, cv2.__version__))
        print("%-28s %-16s %10s %10s %8s" % ("operation", "peer", "ours ms", "peer ms", "ratio"))
        for name, label, peer, fn in cases:
            theirs = median_ms(fn, 3 if name == "BM_PNGSave" else REPS, warm_up=True)
            our = mine.get(name)
            if our is None:
                print("%-28s %-16s %10s %10.1f %8s" % (label, peer, "missing", theirs, "-"))
                continue
            print("%-28s %-16s %10.1f %10.1f %8.2f" % (label, peer, our, theirs, our / theirs))


if __name__ == "__main__":
    main()
