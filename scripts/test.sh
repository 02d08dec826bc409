#!/usr/bin/env bash
# Installs what is missing, builds every tested variant and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# The test programs compile as unity sources: no two files of one program
# may define the same namespace-scope name or leave a macro defined.
# (The shell's tests also compile the kit tests' harness.)
python3 scripts/check_unity_names.py tests/host tests/x11 tests/image tests/formats tests/ui \
  tests/app+tests/ui/kit_harness.cpp+tests/ui/kit_harness.h tests/win32 tests/macos tests/opencl+tests/opencl_startup.cpp

jobs=$(nproc)
started=$(date +%s)
xvfb() { xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }
# CPU time of everything this script ran (it must stay within the CI budget).
report_cpu() {
  local t
  t=$(mktemp)
  times > "$t"  # in this shell: a pipe or $( ) would report a subshell's times
  tail -n 1 "$t" | awk -v wall=$(( $(date +%s) - started )) '{
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    cpu = u[1] * 60 + u[2] + s[1] * 60 + s[2]
    printf "CPU time of the run: %.1f CPU-minutes (%d CPU-s), %d s wall\n", cpu / 60, cpu, wall }'
  rm -f "$t"
}
trap report_cpu EXIT
# Before each stage: its name and the CPU time used so far (times runs in
# this shell; only the reading of its output is in a subshell).
stage() {
  local t
  t=$(mktemp)
  times > "$t"
  echo "=== $* (after $(tail -n 1 "$t" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }') CPU-s)"
  rm -f "$t"
}
# CI builds carry no debug information (a fifth of the compile time); the
# sanitizer and fuzz builds keep theirs for readable reports.
nodebug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
presets="linux64 asan linux32"
# Each test program runs as eight processes (shards) rather than one per
# test: a process start per test costs more CPU than most tests, several times
# more under the sanitizers and the emulator. Eight keep the wall time of a
# program's longest shard low on eight cores.
shards=8
if [ -d image/opencl ]; then presets="$presets linux64-opencl"; fi

for p in $presets; do
  stage "$p"
  if [ "$p" = linux64-opencl ]; then
    # The OpenCL tests run on PoCL's CPU device: it must be listed.
    clinfo -l
    clinfo -l | grep -q "Portable Computing Language" || { echo "no PoCL OpenCL platform"; exit 1; }
  fi
  # The benchmarks are built by hand (cmake --preset linux64), not in CI.
  cmake --preset "$p" -DVELMORA_BENCH=OFF -DVELMORA_TEST_SHARDS="$shards" "${nodebug[@]}" >/dev/null
  if [ "$p" = linux64-opencl ]; then
    # The OpenCL build differs from linux64 in the image layer only.
    cmake --build --preset "$p" -j "$jobs" --target test_image test_opencl
    # One process builds the twenty kernel programs into PoCL's cache first:
    # PoCL's cache is not safe against many processes filling it at once.
    (cd build/"$p"/tests &&
      ./test_opencl --gtest_filter=OpenCLLayer.TakesThePoclCpuDeviceAndRegistersAllTwentyPrograms)
    ctest --preset "$p" -j "$jobs" -L "image|opencl"
  else
    if [ "$p" = asan ]; then
      cmake --build --preset "$p" -j "$jobs"
      # Under the sanitizers the end-to-end runs of the tools whose time goes
      # to image arithmetic (their form and job tests run here in full) stay
      # with linux64: the shell, file flows and the other tools run here too.
      xvfb ctest --preset "$p" -j "$jobs" \
        -E '^e2e[.]tool[.](life|denoise2|stereo|geometry|wipe|bright|shrink|synth|wavelet|decon|sharp|frac|boost2)$'
    elif [ "$p" = linux32 ]; then
      # Under the emulator: the layers whose results depend on the sample
      # word (host, image, formats, the kit's picture views, the program's
      # tools); the X11 window and the platform shells' tests are the same at
      # either word size and run in linux64 and asan.
      cmake --build --preset "$p" -j "$jobs" --target velmora test_host test_image test_formats test_ui test_app
      ctest --preset "$p" -j "$jobs" -L '^(host|image|formats|ui|app)$'
    else
      cmake --build --preset "$p" -j "$jobs"
      xvfb ctest --preset "$p" -j "$jobs"
    fi
  fi
done

stage "tsan (the tests whose workers share state)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

stage "Windows: win64 (tests and the program under wine), win32 (Windows layer), win64-opencl"
# Kept small: the whole program once (win64), the x86 build of the Windows
# layer and its tests, and the OpenCL program only where there are GPU bodies.
cmake --preset win64 "${nodebug[@]}" >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64 -j "$jobs"
cmake --preset win32 -DVELMORA_WIN32_PROGRAM=OFF "${nodebug[@]}" >/dev/null
cmake --build --preset win32 -j "$jobs"
if [ -d image/opencl ]; then
  cmake --preset win64-opencl "${nodebug[@]}" >/dev/null
  # Its GPU bodies and the start-up that builds the kernels: the layers that
  # differ (the tools compile alike in both builds).
  cmake --build --preset win64-opencl -j "$jobs" --target velmora_image velmora_app
fi
# Let wine's server end before the next step.
WINEPREFIX=${WINEPREFIX:-$HOME/.cache/velmora-wine} /usr/lib/wine/wineserver64 -w || true

stage "macOS shell compile check"
bash scripts/check_macos.sh

stage "fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run-all.sh build/fuzz "${VELMORA_FUZZ_SECONDS:-3}"
