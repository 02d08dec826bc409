"""Shared helpers of the side-by-side scripts: the star field as the peers see
it, the median of a peer's runs in this process, the medians our Google
Benchmark programs report, and the table of both taking turns."""
import json
import os
import statistics
import subprocess
import tempfile
import time


def median_ms(fn, repetitions, warm_up=False):
    if warm_up:
        fn()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def ours(build, program, repetitions, env=None, benchmark_filter=None):
    """Runs bench/<program> and returns {run name: median real time in ms};
    the run name is taken up to its first '/'."""
    args = [os.path.join(build, "bench", program), "--benchmark_format=json",
            f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    if benchmark_filter:
        args.append(f"--benchmark_filter={benchmark_filter}")
    out = subprocess.run(args, check=True, capture_output=True, text=True,
                         env=dict(os.environ, **(env or {}))).stdout
    return {b["run_name"].split("/")[0]: b["real_time"]
            for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"}


def starfield(build):
    """The benchmarks' 24-megapixel star field as float32 RGB levels (h x w x 3)."""
    import numpy as np
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "starfield.raw")
        w, h = map(int, subprocess.run([os.path.join(build, "bench", "starfield_raw"), raw], check=True,
                                       capture_output=True, text=True).stdout.split())
        return np.fromfile(raw, dtype=np.float32).reshape(h, w, 3)


def side_by_side(build, program, cases, repetitions, rounds, peer="peer", width=40):
    """Prints one line per (benchmark name, label, peer call): the medians over
    `rounds` turns in which ours and the peer alternate (so that load changes
    hit both), each turn the median of `repetitions` runs, and their ratio."""
    print("%-*s %10s %10s %8s" % (width, "operation", "ours ms", peer + " ms", "ratio"))
    for name, label, fn in cases:
        mine, theirs = [], []
        for _ in range(rounds):
            mine.append(next(iter(ours(build, program, repetitions, benchmark_filter="^" + name + "$").values()), None))
            theirs.append(median_ms(fn, repetitions, warm_up=True))
        if None in mine:
            print("%-*s %10s %10.1f %8s" % (width, label, "missing", statistics.median(theirs), "-"))
            continue
        our, their = statistics.median(mine), statistics.median(theirs)
        print("%-*s %10.1f %10.1f %8.2f" % (width, label, our, their, our / their), flush=True)
