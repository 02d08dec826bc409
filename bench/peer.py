"""Shared helpers of the side-by-side scripts: the star field as the peers see
it, the median of a peer's runs in this process, the medians our Google
Benchmark programs report, the thread counts of a fair comparison, and the
table of both taking turns.

Every row states both thread counts. Rows come in pairs: one thread each, then
all cores each (our workers through VELMORA_THREADS, OpenCV through
cv2.setNumThreads, read back with cv2.getNumThreads). A peer that has no
threads of its own (libpng, libjpeg-turbo) is shown with 1 in both rows."""
import json
import os
import statistics
import subprocess
import tempfile
import time


def thread_counts():
    """1 and every core (just 1 on a one-core machine)."""
    n = os.cpu_count() or 1
    return [1] if n == 1 else [1, n]


def opencv_threads(n):
    """Sets OpenCV's thread count and returns it as OpenCV reports it back."""
    import cv2
    cv2.setNumThreads(n)
    got = cv2.getNumThreads()
    if got != n:
        raise RuntimeError("OpenCV runs %d threads, asked for %d" % (got, n))
    return got


def median_ms(fn, repetitions, warm_up=False):
    if warm_up:
        fn()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def ours(build, program, repetitions, env=None, benchmark_filter=None, threads=None):
    """Runs bench/<program> and returns {run name: median real time in ms};
    keyed by the whole run name and by its part up to the first '/'. threads: our worker count
    (default: one per processor)."""
    args = [os.path.join(build, "bench", program), "--benchmark_format=json",
            f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    if benchmark_filter:
        args.append(f"--benchmark_filter={benchmark_filter}")
    run_env = dict(os.environ, **(env or {}))
    if threads:
        run_env["VELMORA_THREADS"] = str(threads)
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=run_env).stdout
    found = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            found[b["run_name"]] = b["real_time"]
            found.setdefault(b["run_name"].split("/")[0], b["real_time"])
    return found


def starfield(build):
    """The benchmarks' 24-megapixel star field as float32 RGB levels (h x w x 3)."""
    import numpy as np
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "starfield.raw")
        w, h = map(int, subprocess.run([os.path.join(build, "bench", "starfield_raw"), raw], check=True,
                                       capture_output=True, text=True).stdout.split())
        return np.fromfile(raw, dtype=np.float32).reshape(h, w, 3)


def header(width, peer):
    print("%-*s %5s %5s %10s %10s %8s" % (width, "operation", "ours", peer[:5], "ours ms", peer[:10] + " ms",
                                          "ratio"))
    print("%-*s %5s %5s" % (width, "", "thr", "thr"))


def row(width, label, our_threads, peer_threads, our, their):
    if our is None:
        print("%-*s %5d %5d %10s %10.1f %8s" % (width, label, our_threads, peer_threads, "missing", their, "-"),
              flush=True)
    elif their is None:
        print("%-*s %5d %5s %10.1f %10s %8s" % (width, label, our_threads, "-", our, "-", "-"), flush=True)
    else:
        print("%-*s %5d %5d %10.1f %10.1f %8.2f" % (width, label, our_threads, peer_threads, our, their,
                                                    our / their), flush=True)


def side_by_side(build, program, cases, repetitions, rounds, peer="peer", width=40, set_threads=None, env=None):
    """Prints one line per (benchmark name, label, peer call) and thread count:
    the medians over `rounds` turns in which ours and the peer alternate (so
    that load changes hit both), each turn the median of `repetitions` runs,
    and their ratio. set_threads(n) sets the peer's thread count and returns
    it as the peer reports it; without it the peer counts as one thread. A
    peer call of None prints our time alone."""
    header(width, peer)
    for threads in thread_counts():
        peer_threads = set_threads(threads) if set_threads else 1
        for name, label, fn in cases:
            mine, theirs = [], []
            for _ in range(rounds):
                mine.append(next(iter(ours(build, program, repetitions, env=env, threads=threads,
                                           benchmark_filter="^" + name + "$").values()), None))
                if fn:
                    theirs.append(median_ms(fn, repetitions, warm_up=True))
            our = None if None in mine else statistics.median(mine)
            row(width, label, threads, peer_threads, our, statistics.median(theirs) if theirs else None)
