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

echo "=== Windows: win64 (tests and the program under wine), win32 (Windows layer), win64-opencl"
# Kept small: the whole program once (win64), the x86 build of the Windows
# layer and its tests, and the OpenCL program only where there are GPU bodies.
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64 -j "$jobs"
cmake --preset win32 -DVELMORA_WIN32_PROGRAM=OFF >/dev/null
cmake --build --preset win32 -j "$jobs"
if [ -d image/opencl ]; then
  cmake --preset win64-opencl >/dev/null
  cmake --build --preset win64-opencl -j "$jobs"
fi
# Let wine's server end before the next step.
WINEPREFIX=${WINEPREFIX:-$HOME/.cache/velmora-wine} /usr/lib/wine/wineserver64 -w || true

echo "=== macOS shell compile check"
bash scripts/check_macos.sh

echo "=== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run-all.sh build/fuzz "${VELMORA_FUZZ_SECONDS:-20}"
