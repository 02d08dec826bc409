#!/usr/bin/env python3
"""Every GPU body on the OpenCL device beside its CPU body, in one process.

usage: bench/compare_opencl.py [BUILD_DIR]   (default build/linux64-opencl)

Runs bench/opencl_bench of the OpenCL build (both bodies share the machine's
cores: PoCL's CPU device and the CPU workers each use all of them) and prints
the median time of each pair and the ratio GPU body / CPU body.
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "linux64-opencl")
program = os.path.join(build, "bench", "opencl_bench")
if not os.path.exists(program):
    print(f"no {program}: build the linux64-opencl preset first")
    sys.exit(0)

env = dict(os.environ)
env.setdefault("POCL_CACHE_DIR", os.path.join(build, "pocl-cache"))
repetitions = os.environ.get("VELMORA_BENCH_REPETITIONS", "3")
out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                      "--benchmark_report_aggregates_only=true"] + sys.argv[2:],
                     check=True, capture_output=True, text=True, env=env).stdout
times = {}
runs = json.loads(out)["benchmarks"]
# With repetitions the medians, else the single runs.
wanted = "aggregate" if any(b.get("run_type") == "aggregate" for b in runs) else "iteration"
for b in runs:
    if b.get("run_type") != wanted or (wanted == "aggregate" and b.get("aggregate_name") != "median"):
        continue
    name = b["run_name"].replace("/real_time", "")  # e.g. Blur/gpu/2
    parts = name.split("/")
    body = parts[1]
    key = "/".join([parts[0]] + parts[2:])
    times.setdefault(key, {})[body] = b["real_time"]

threads = os.cpu_count()
print(f"{'operation':28} {'GPU body ms':>12} {'CPU body ms':>12} {'GPU/CPU':>8}   ({threads} threads each)")
for key, t in times.items():
    if "gpu" in t and "cpu" in t:
        print(f"{key:28} {t['gpu']:12.1f} {t['cpu']:12.1f} {t['gpu'] / t['cpu']:8.2f}")
