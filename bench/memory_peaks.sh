#!/bin/bash
# The memory peaks of the heavy tools' jobs on the 24-megapixel star field:
# each benchmark below run alone under /usr/bin/time -v, one at a time under
# the machine-wide lock (each takes up to 4 GB), its "Maximum resident set
# size" printed beside the benchmark's own counters. Compare them with the
# tools' estimates (Super Structure: Velmora_Life_WorkingBytes, about 3.4 GB
# with 15 workers; AutoDev: Velmora_Autodev_JobBytes) when an estimate is
# changed.
#
#   bash bench/memory_peaks.sh [build/linux64] [life decon wipe wipe-banding stereo]
set -eu
build=${1:-build/linux64}
shift || true
tools=${*:-life decon wipe wipe-banding stereo}
lock=/tmp/velmora-bench.lock
for tool in $tools; do
  case $tool in
    life) run=(app_life --benchmark_filter='BM_LifePreview/1/') ;;
    decon) run=(app_decon --benchmark_filter='BM_DeconJob/5/5/1500/0/') ;;
    wipe) run=(app_wipe --benchmark_filter='BM_WipeJob/1024/0/') ;;
    wipe-banding) run=(app_wipe --benchmark_filter='BM_WipeJob/128/8/') ;;
    stereo) run=(app_stereo --benchmark_filter='BM_StereoFirstRun/') ;;
    *) echo "unknown tool $tool" >&2; exit 2 ;;
  esac
  out=$(flock "$lock" /usr/bin/time -v "$build/bench/${run[0]}" "${run[@]:1}" 2>&1)
  peak=$(echo "$out" | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "$tool: peak $((peak / 1024)) MiB resident"
  echo "$out" | grep -E '^BM_' || true
done
