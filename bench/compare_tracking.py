#!/usr/bin/python3
"""Side by side: our tracking-file save and load against the lz4 command on
the same raw planes of the 24-megapixel star field, in the same run. Prints
medians and our/peer ratios (below 1: we are faster), and the sizes.

usage: compare_tracking.py [BUILD_DIR]   (default build/linux64; needs the
app_tracking program of the linux64 preset and the lz4 command)

- Both compress the same bytes: the red, green and blue planes of machine-word
  samples one after the other (what the plain save stores), with LZ4's fast
  default level, and write the result to a file in the same folder. Ours cuts
  each plane into independent 8 MiB blocks; the lz4 command (1.9.x) writes one
  frame of linked 4 MiB blocks on one thread.
- "1 worker" rows are equal thread counts; "all workers" rows use every core
  for ours against the single-threaded command.
- Keep: the commit of a tool's result with tracking on and four data slots
  (the other slots carried forward), then the tool's own slot written in the
  converted form; the time the UI thread is busy. No peer does this; the row
  shows ours only.
"""
import os
import subprocess
import sys
import tempfile

from peer import median_ms, ours

REPS = 3


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    program = os.path.join(build, "bench", "app_tracking")
    with tempfile.TemporaryDirectory() as tmp:
        planes = os.path.join(tmp, "planes.raw")
        packed = os.path.join(tmp, "planes.lz4")
        back = os.path.join(tmp, "planes.back")
        subprocess.run([program, "--write-planes=" + planes], check=True)
        compress = lambda: subprocess.run(["lz4", "-1", "-q", "-f", planes, packed], check=True)
        decompress = lambda: subprocess.run(["lz4", "-d", "-q", "-f", packed, back], check=True)
        peer_save = median_ms(compress, REPS, warm_up=True)
        peer_load = median_ms(decompress, REPS, warm_up=True)
        raw_size, lz4_size = os.path.getsize(planes), os.path.getsize(packed)
        mine = ours(build, "app_tracking", REPS, env={"TMPDIR": tmp})
    print("%-40s %10s %10s %8s" % ("operation", "ours ms", "lz4 ms", "ratio"))
    rows = [("save, 1 worker", "BM_TrackSaveRaw1", peer_save),
            ("save, all workers", "BM_TrackSaveRawAll", peer_save),
            ("load, 1 worker", "BM_TrackLoadRaw1", peer_load),
            ("load, all workers", "BM_TrackLoadRawAll", peer_load),
            ("save converted (Y, B-Y, R-Y), all", "BM_TrackSaveRGBAll", None),
            ("load converted, all", "BM_TrackLoadRGBAll", None),
            ("Keep with 4 data slots, 1 worker", "BM_TrackKeep1", None),
            ("Keep with 4 data slots, all workers", "BM_TrackKeepAll", None)]
    for label, name, theirs in rows:
        our = mine.get(name)
        if our is None:
            print("%-40s %10s" % (label, "missing"))
        elif theirs is None:
            print("%-40s %10.1f %10s %8s" % (label, our, "-", "-"))
        else:
            print("%-40s %10.1f %10.1f %8.2f" % (label, our, theirs, our / theirs))
    print("raw planes %.1f MB, lz4 frame %.1f MB (workers online: %d)" %
          (raw_size / 1e6, lz4_size / 1e6, os.cpu_count()))


if __name__ == "__main__":
    main()
