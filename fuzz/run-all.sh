#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds,
# several at a time, starting from the seeds in fuzz/corpus/<target>/.
# Usage: fuzz/run-all.sh <fuzz build dir> <seconds>
# CI runs a fixed seed; FUZZ_SEED=0 picks a fresh one for longer local runs.
# A slow unit fails the run like a crash: one over FUZZ_TIMEOUT seconds (10)
# ends it as a timeout, and one of FUZZ_SLOW_UNIT seconds (5) or more is
# reported by libFuzzer ("Slowest unit", kept as a slow-unit- finding) and
# failed here. Readers of outside bytes finish a unit in well under a second
# (a few seconds at most under the fuzzer's own tracing on a loaded machine).
set -euo pipefail
build=${1:?fuzz build dir}; secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
targets=$(ls "$build"/fuzz/fuzz_* 2>/dev/null || true)
if [ -z "$targets" ]; then echo "no fuzz targets in $build" >&2; exit 1; fi
fails=0; n=0
run_one() {
  local t=$1 name; name=$(basename "$t")
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  local seeds=("$here/corpus/$name")
  [ -d "$build/fuzz/corpus/$name" ] && seeds+=("$build/fuzz/corpus/$name")
  local existing=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
  local status=0
  "$t" -max_total_time="$secs" -seed="${FUZZ_SEED:-1}" -timeout="${FUZZ_TIMEOUT:-10}" \
       -report_slow_units="${FUZZ_SLOW_UNIT:-5}" -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" "${existing[@]}" \
       >"$work/$name/log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && grep -q "Slowest unit" "$work/$name/log"; then
    echo "fuzz $name: a unit ran for $(grep -o 'Slowest unit: [0-9]* s' "$work/$name/log" | tail -1 | cut -d' ' -f3) s"
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"; tail -40 "$work/$name/log"
    mkdir -p "$here/findings"; cp -r "$work/$name/findings" "$here/findings/$name" || true
    return 1
  fi
}
export -f run_one; export work here build secs FUZZ_SEED FUZZ_TIMEOUT FUZZ_SLOW_UNIT
par=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
if printf '%s\n' $targets | xargs -P "$par" -I{} bash -c 'run_one "$@"' _ {}; then
  echo "$(printf '%s\n' $targets | wc -l) passed, 0 failed"
else
  echo "fuzzing found a failure"; exit 1
fi
