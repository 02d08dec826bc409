#!/bin/sh
# Runs every bench/compare_*.py side by side with its peer; pass the build
# directory (default build/linux64). Machines are noisy: read the ratios.
set -e
here=$(dirname "$0")
build=${1:-build/linux64}
for script in "$here"/compare_*.py; do
  echo "== $(basename "$script")"
  /usr/bin/python3 "$script" "$build"
done
