"""Shared timing helpers of the side-by-side scripts: the median of a peer's
runs in this process, and the medians our Google Benchmark programs report."""
import json
import os
import statistics
import subprocess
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
