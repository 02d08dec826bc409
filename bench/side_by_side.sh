#!/usr/bin/env bash
# Runs every side-by-side comparison against its open peer: bench/compare_*.py.
# usage: bench/side_by_side.sh [BUILD_DIR]   (default build/linux64, built with the linux64 preset)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux64}
status=0
for script in "$here"/compare_*.py; do
  echo "== $(basename "$script")"
  /usr/bin/python3 "$script" "$build" || status=1
done
exit $status
