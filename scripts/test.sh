#!/usr/bin/env bash
# Installs what is missing, builds every tested variant and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

jobs=$(nproc)
xvfb() { xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }
presets="linux64 asan linux32"
if [ -d image/opencl ]; then presets="$presets linux64-opencl"; fi

for p in $presets; do
  echo "=== $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  xvfb ctest --preset "$p" -j "$jobs"
done

echo "=== macOS shell compile check"
bash scripts/check_macos.sh

echo "=== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run-all.sh build/fuzz "${VELMORA_FUZZ_SECONDS:-20}"
