#!/usr/bin/python3
"""Side by side, in the same run: the PSF generator's render (aperture
drawing, blur, forward FFT of three channels, magnitude and taper) at the
preview size 512 and the largest final size 4096 against FFTW's forward FFT
alone of the same three-channel plane (FFTW_ESTIMATE plans, out of place).
Prints medians and our/FFTW ratios at equal thread counts (1 and every core).

usage: compare_synth.py [BUILD_DIR]   (default build/linux64; needs the
app_synth and fftw_plane programs of the linux64 preset, libfftw3-dev)

FFTW is the nearest open peer: it does the transform, the heavy part of the
render; the drawing, the blur and the magnitude are ours alone, so a ratio
near 1 means the render costs about what the bare transform costs. The
synthesis' main stage and composite have no open counterpart: app_synth
times them alone (BM_SynthMainStage, BM_SynthComposite).
"""
import os
import statistics
import subprocess
import sys

from peer import ours, thread_counts

REPS = 2
ROUNDS = 2


def fftw(build, size, threads):
    out = subprocess.run([os.path.join(build, "bench", "fftw_plane"), str(size), str(size), str(REPS), "estimate",
                          str(threads)], check=True, capture_output=True, text=True).stdout.split()
    return float(out[1])  # median execution (ms)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/linux64"
    if not os.path.exists(os.path.join(build, "bench", "fftw_plane")):
        print("fftw_plane not built (libfftw3-dev missing?)")
        return 1
    print("%-22s %5s %5s %10s %10s %8s" % ("operation", "ours", "fftw", "ours ms", "fftw ms", "ratio"))
    print("%-22s %5s %5s" % ("", "thr", "thr"))
    for size in (512, 4096):
        for threads in thread_counts():
            mine, theirs = [], []
            for _ in range(ROUNDS):
                name = "BM_PsfRender/%d/real_time" % size
                mine.append(ours(build, "app_synth", REPS, benchmark_filter="^" + name + "$",
                                 threads=threads)[name])
                theirs.append(fftw(build, size, threads))
            m, t = statistics.median(mine), statistics.median(theirs)
            print("%-22s %5d %5d %10.1f %10.1f %8.2f" % ("PSF render %d" % size, threads, threads, m, t, m / t),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
