#!/usr/bin/env python3
"""Times the program's TIFF and FITS loaders (bench/bench_formats_raw) on a
24-megapixel 16-bit RGB file against libtiff reading the same TIFF, in one
run, and prints medians and the ratio (ours / libtiff).

libtiff is called through ctypes (TIFFOpen, TIFFReadEncodedStrip); its pixels
are then split into three planes of 64-bit samples with numpy, which is what
the program's loader delivers, so the ratio compares whole loads. The bare
libtiff read is printed as well. The FITS cube is timed against siril-cli
(Debian's siril, an open astronomy processor), started with a script that
sets its thread count and loads the same cube: its start-up and load against
our load, at one thread each and at every core each (our workers through
VELMORA_THREADS, siril's through setcpu). Without siril-cli that row says so.

Usage: compare_formats_raw.py [build dir, default build/linux64] [repetitions, default 5]
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile

from peer import median_ms, ours as run_ours, thread_counts

import numpy as np

W, H = 6000, 4000


def libtiff_loader():
    lib = ctypes.CDLL(ctypes.util.find_library("tiff") or "libtiff.so.6")
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFClose.argtypes = [ctypes.c_void_p]
    lib.TIFFNumberOfStrips.restype = ctypes.c_uint32
    lib.TIFFNumberOfStrips.argtypes = [ctypes.c_void_p]
    lib.TIFFReadEncodedStrip.restype = ctypes.c_ssize_t
    lib.TIFFReadEncodedStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_ssize_t]

    def read(path):
        tif = lib.TIFFOpen(path.encode(), b"r")
        if not tif:
            raise RuntimeError("libtiff could not open " + path)
        buf = np.empty(W * H * 3, np.uint16)
        at = 0
        for s in range(lib.TIFFNumberOfStrips(tif)):
            n = lib.TIFFReadEncodedStrip(tif, s, buf.ctypes.data + at, buf.nbytes - at)
            if n < 0:
                raise RuntimeError("libtiff read error")
            at += n
        lib.TIFFClose(tif)
        return buf

    def load(path):
        px = read(path).reshape(H * W, 3)
        return [px[:, c].astype(np.int64) for c in range(3)]

    return read, load


def siril_load(folder, threads):
    """A call that starts siril-cli and has it load rgb16.fits with `threads` threads."""
    script = os.path.join(folder, "load%d.ssf" % threads)
    with open(script, "w") as f:
        f.write("requires 1.0.0\nsetcpu %d\nload rgb16.fits\nclose\n" % threads)
    env = dict(os.environ, HOME=folder)

    def run():
        done = subprocess.run(["siril-cli", "-d", folder, "-s", script], env=env, capture_output=True, text=True)
        if done.returncode != 0 or "Reading FITS" not in done.stdout:
            raise RuntimeError("siril-cli did not load the cube:\n" + done.stdout + done.stderr)

    return run


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = tempfile.mkdtemp(prefix="velmora_formats_raw_")
    try:
        mine = run_ours(build, "bench_formats_raw", repetitions, env={"VELMORA_BENCH_FILES": folder})
        tiff = os.path.join(folder, "rgb16.tif")
        read, load = libtiff_loader()
        planes = load(tiff)
        assert planes[0][1] == (7 % 65536), "libtiff read different pixels"
        bare = median_ms(lambda: read(tiff), repetitions)
        whole = median_ms(lambda: load(tiff), repetitions)
        fits_rows = []
        for threads in thread_counts():
            ours_fits = run_ours(build, "bench_formats_raw", repetitions, env={"VELMORA_BENCH_FILES": folder},
                                 benchmark_filter="BM_LoadFITS16", threads=threads).get("BM_LoadFITS16")
            siril = median_ms(siril_load(folder, threads), repetitions, warm_up=True) \
                if shutil.which("siril-cli") else None
            fits_rows.append((threads, ours_fits, siril))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    t = mine.get("BM_LoadTIFF16", float("nan"))
    f = mine.get("BM_LoadFITS16", float("nan"))
    print(f"{'load, 6000x4000 16-bit RGB':34} {'median ms':>10} {'ratio ours/peer':>16}")
    print(f"{'ours: Velmora_VIB_LoadTIFF':34} {t:10.1f}")
    print(f"{'libtiff read + split to planes':34} {whole:10.1f} {t / whole:16.2f}")
    print(f"{'libtiff read only':34} {bare:10.1f} {t / bare:16.2f}")
    print(f"{'ours: Velmora_VIB_LoadFITS (cube)':34} {f:10.1f}")
    for threads, ours_fits, siril in fits_rows:
        label = f"FITS cube, {threads} thread(s) each"
        if siril is None:
            print(f"{label:34} {ours_fits:10.1f} {'(siril-cli not installed)':>16}")
        else:
            print(f"{label:34} {ours_fits:10.1f} ours, {siril:.1f} siril-cli start-up + load, ratio "
                  f"{ours_fits / siril:.2f}")
    print(f"{'ours: Velmora_VIB_SaveTIFF':34} {mine.get('BM_SaveTIFF16', float('nan')):10.1f} {'(no peer)':>16}")


if __name__ == "__main__":
    main()
