#!/usr/bin/python3
"""Side by side: our single-precision 2-D FFT of a 4096 x 4096 three-channel
plane against FFTW (FFTW_ESTIMATE and FFTW_MEASURE plans, one thread and one per
processor) on the same layout (split real and imaginary arrays, three
interleaved channels, out of place), in the same run. Prints medians and
our/FFTW ratios (below 1: we are faster).

usage: compare_fft.py [BUILD_DIR]   (default build/linux64; needs the
spectral_bench and fftw_plane programs of the linux64 preset, libfftw3-dev)

FFTW runs in its own small program (bench/peers/fftw_plane.c); the program
itself never links it. FFTW_MEASURE planning of this size takes a while.
"""
import os
import statistics
import subprocess
import sys

from peer import ours as run_ours

SIZE = 4096
REPS = 3    # timings per measurement
ROUNDS = 3  # ours and FFTW take turns, so that load changes hit both


def fftw(build, mode, threads):
    out = subprocess.run([os.path.join(build, "bench", "fftw_plane"), str(SIZE), str(SIZE), str(REPS), mode,
                          str(threads)], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])  # planning, median execution (ms)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    if not os.path.exists(os.path.join(build, "bench", "fftw_plane")):
        print("fftw_plane not built (libfftw3-dev missing?)")
        return 1
    cpus = os.cpu_count() or 1
    name = "BM_FFT2Df/%d/0/real_time" % SIZE
    peers = [("estimate", 1), ("estimate", cpus), ("measure", 1), ("measure", cpus)]
    mine, theirs, planning = [], {p: [] for p in peers}, {}
    for _ in range(ROUNDS):
        for p in peers:
            mine.append(next(iter(run_ours(build, "spectral_bench", REPS,
                                           benchmark_filter="^" + name + "$").values())))
            plan, t = fftw(build, *p)
            planning[p] = plan
            theirs[p].append(t)
    our = statistics.median(mine)
    print("FFT %d x %d x 3 channels, forward; ours one worker per processor (%d); medians of %d turns"
          % (SIZE, SIZE, cpus, ROUNDS))
    print("%-28s %10s %10s %8s %12s" % ("peer", "ours ms", "FFTW ms", "ratio", "planning ms"))
    for p in peers:
        their = statistics.median(theirs[p])
        print("%-28s %10.1f %10.1f %8.2f %12.0f" % ("FFTW_%s, %d thread%s" % (p[0].upper(), p[1], "s" if p[1] > 1 else ""),
                                                    our, their, our / their, planning[p]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
