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
# Before each stage (a build, then its tests): its name and the CPU time used
# so far (times runs in this shell; only the reading of its output is in a
# subshell).
stage() {
  local t
  t=$(mktemp)
  times > "$t"
  echo "=== $* (after $(tail -n 1 "$t" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }') CPU-s)"
  rm -f "$t"
}
# CI builds carry no debug information (a fifth of the compile time); the
# sanitizer and fuzz builds keep line tables only, which is what their
# reports print (file and line of every frame).
nodebug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
lines_debug=(-DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# Every build is configured with what this script needs, whatever an earlier
# configure (the run command's, a developer's) left in its cache.
tests_on=(-DVELMORA_TESTS=ON -DVELMORA_BENCH=OFF -DVELMORA_FUZZ=OFF)
# The OpenCL builds compile every file outside the GPU bodies exactly as the
# builds without OpenCL do: a compiler cache of this run's own (empty at the
# start of a fresh clone) compiles those files once for both.
# (The sloppiness lets it cache files that take a precompiled header; the
# inode cache hashes each of those headers once, not once per file.)
export CCACHE_DIR=$PWD/build/.ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
export CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_INODECACHE=true
cached=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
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
  flags=("${nodebug[@]}")
  case "$p" in
    linux64 | linux64-opencl) flags+=("${cached[@]}") ;;
    asan) flags=("${lines_debug[@]}") ;;
  esac
  cmake --preset "$p" "${tests_on[@]}" -DVELMORA_TEST_SHARDS="$shards" "${flags[@]}" >/dev/null
  case "$p" in
    linux64 | linux64-opencl)
      # A precompiled header is made with its old self beside it (the run
      # command's, say), and the compiler cache hashes that old one in: the
      # two builds' headers would then never match, and no file that takes
      # one would be shared between them.
      find "build/$p" -name 'cmake_pch.hxx.gch' -delete ;;
  esac
  if [ "$p" = linux64-opencl ]; then
    # Its tests are those whose code differs from linux64's (the image layer,
    # the OpenCL layer, the program's start-up on PoCL): the program and the
    # test programs they run are built. The other test programs compile the
    # same test files as linux64's, which a compiler cache cannot share (their
    # paths into the build differ), and never run here.
    cmake --build --preset "$p" -j "$jobs" --target velmora velmora_layout_rects test_image test_opencl
    bash scripts/check_instruction_set_objects.sh "build/$p"
    # One process builds the twenty kernel programs into PoCL's cache first:
    # PoCL's cache is not safe against many processes filling it at once.
    (cd build/"$p"/tests &&
      ./test_opencl --gtest_filter=OpenCLLayer.TakesThePoclCpuDeviceAndRegistersAllTwentyPrograms)
    stage "$p tests"
    ctest --no-tests=error --preset "$p" -j "$jobs" -L "image|opencl"
  else
    if [ "$p" = asan ]; then
      cmake --build --preset "$p" -j "$jobs"
      bash scripts/check_instruction_set_objects.sh "build/$p"
      stage "$p tests"
      # Under the sanitizers the end-to-end runs of the tools whose time goes
      # to image arithmetic (their form and job tests run here in full, and
      # every tool's launch, run and Keep is driven here by the refused-plane
      # table) stay
      # with linux64, as does the commit on a large image behind its progress
      # popup (tool.keep): the shell, file flows and the other tools run here too.
      # So does the random walk, whose steps are mostly tool jobs: long walks
      # under the sanitizers are run by hand (see the README).
      # A thread start costs the sanitizers about a millisecond of CPU, more
      # than most of the tests' bands: their worker passes take four workers
      # each, as on a four-processor machine (tests that choose a count keep
      # it).
      # The allocation sweeps run here too, LeakSanitizer checking the heap
      # after each sweep (VELMORA_SWEEP=all, by hand, checks after each run).
      VELMORA_TEST_WORKERS=4 xvfb ctest --no-tests=error --preset "$p" -j "$jobs" \
        -E '^e2e[.](tool[.](life|denoise2|stereo|geometry|wipe|bright|shrink|synth|wavelet|decon|sharp|frac|boost2|round|keep)|random_walk)$'
    elif [ "$p" = linux32 ]; then
      # Under the emulator: the layers whose results depend on the sample
      # word (host, image, formats, the kit's picture views, the program's
      # tools); the X11 window and the platform shells' tests are the same at
      # either word size and run in linux64 and asan.
      cmake --build --preset "$p" -j "$jobs" --target velmora test_host test_image test_formats test_ui test_app
      bash scripts/check_instruction_set_objects.sh "build/$p"
      stage "$p tests"
      # Its worker passes take four workers, as under the sanitizers: the
      # 64-bit run covers a pass over every processor, and this one's
      # question is the arithmetic of the narrower sample (the thread starts
      # of fifteen workers a pass were a tenth of its CPU time).
      # The sweeps that refuse each plane or each allocation of a step in
      # turn run in linux64 and asan: how a step gives up on memory does not
      # change with the word.
      VELMORA_TEST_WORKERS=4 GTEST_FILTER='-*.APlaneRefusedAnywhere*:*AllocationSweep.*' \
        ctest --no-tests=error --preset "$p" -j "$jobs" -L '^(host|image|formats|ui|app)$'
    else
      cmake --build --preset "$p" -j "$jobs"
      bash scripts/check_instruction_set_objects.sh "build/$p"
      stage "$p tests"
      # Among them (e2e.cpu.*): the image tests' start and a few of their
      # kernels, and the program to its main form and closed, under QEMU as
      # processors without AVX, without AVX2 and without AVX-512.
      xvfb ctest --no-tests=error --preset "$p" -j "$jobs"
      # The image, format and app tests (not the end-to-end runs) again at each
      # instruction-set level below the processor's widest (the switch caps
      # what the kernels take), so that every hand-written path up to this
      # processor's widest runs here (all of them on a processor with AVX-512).
      # The compiler-cloned loops (image/core/simd.h) are not steered by the
      # level: they run the variant the loader picked for this processor at
      # every level, and the sanitizer builds have their default variant only;
      # they give the same values in every variant by construction (exact
      # integer arithmetic). The sweeps that refuse each plane or each
      # allocation of a run in turn are left out there: they ask how a job
      # gives up on memory, which no instruction-set level changes, and cost
      # a few CPU-minutes at each level.
      widest=$(build/"$p"/tests/test_image --gtest_list_tests | sed -n 's/^SIMD level: \([a-z0-9]*\).*/\1/p')
      case "$widest" in
        avx512) lower="generic avx2" ;;
        avx2) lower="generic" ;;
        generic) lower="" ;;
        *) echo "test_image names no instruction-set level"; exit 1 ;;
      esac
      for level in $lower; do
        stage "$p image, format and app tests at $level"
        VELMORA_SIMD=$level GTEST_FILTER='-*.APlaneRefusedAnywhere*:*AllocationSweep.*' ctest --no-tests=error --preset "$p" -j "$jobs" -R '^(image|formats|app)[.]'
      done
    fi
  fi
done

stage "tsan (the tests whose workers share state, and the program)"
cmake --preset tsan "${tests_on[@]}" "${lines_debug[@]}" >/dev/null
cmake --build --preset tsan -j "$jobs"
# Its per-set files are built without their sets (it keeps the generic
# paths), but they are held to the same rule: nothing in them runs at load.
bash scripts/check_instruction_set_objects.sh build/tsan
stage "tsan tests"
# Beside the unit tests, the program itself runs end to end on a small image
# (tests/e2e/test_tsan_session.py): the tools' commits on the job's thread
# while the window is resized and keys come in; any report fails it.
ctest --no-tests=error --preset tsan -j "$jobs"

stage "Windows: win64 (tests and the program under wine), win32 and win64-opencl (the programs)"
# The whole program of each Windows build, linked; win64's tests and the
# program itself run under wine. The x86 program cannot run here (no 32-bit
# wine prefix): it is built and checked to be a Windows GUI program of its kind.
cmake --preset win64 "${tests_on[@]}" "${nodebug[@]}" "${cached[@]}" >/dev/null
cmake --build --preset win64 -j "$jobs"
bash scripts/check_wide_stack_moves.sh build/win64
stage "win64 tests"
# A wine server an earlier run left in the prefix may hold its desktop on a
# display that has gone, where no window appears: it is ended first.
WINEPREFIX=${WINEPREFIX:-$HOME/.cache/velmora-wine} /usr/lib/wine/wineserver64 -k 2>/dev/null || true
WINEPREFIX=${WINEPREFIX:-$HOME/.cache/velmora-wine} /usr/lib/wine/wineserver64 -w 2>/dev/null || true
# Wine starts a prefix's desktop with its first window; windows that several
# tests ask for while it starts can fail to appear, so one window test runs
# alone first.
ctest --no-tests=error --preset win64 -R '^Win32Window[.]ResizeMakesARoundedDibForTheClientSize$'
ctest --no-tests=error --preset win64 -j "$jobs"
stage "win32 and win64-opencl programs"
cmake --preset win32 -DVELMORA_WIN32_PROGRAM=ON -DVELMORA_TESTS=OFF "${nodebug[@]}" >/dev/null
cmake --build --preset win32 -j "$jobs"
if [ -d image/opencl ]; then
  # Built after win64: every file outside the GPU bodies comes from the cache.
  cmake --preset win64-opencl "${nodebug[@]}" "${cached[@]}" >/dev/null
  cmake --build --preset win64-opencl -j "$jobs"
fi
is_gui_program() {  # file, the kind `file` names
  local says
  says=$(file -b "$1")
  echo "$1: $says"
  case "$says" in "$2 (GUI)"*) ;; *) echo "not a $2 Windows GUI program: $1"; exit 1 ;; esac
}
is_gui_program build/win64/data/velmora.exe "PE32+ executable"
case "$(file -b build/win64/data/velmora.exe)" in *x86-64*) ;; *) echo "win64: not x86-64"; exit 1 ;; esac
is_gui_program build/win32/data/velmora.exe "PE32 executable"
case "$(file -b build/win32/data/velmora.exe)" in *"Intel 80386"*) ;; *) echo "win32: not Intel 80386"; exit 1 ;; esac
if [ -d image/opencl ]; then
  is_gui_program build/win64-opencl/data/velmora.exe "PE32+ executable"
fi
# Let wine's server end before the next step.
WINEPREFIX=${WINEPREFIX:-$HOME/.cache/velmora-wine} /usr/lib/wine/wineserver64 -w || true

stage "macOS shell compile check"
bash scripts/check_macos.sh

stage "fuzz"
# At -O1, as fuzzing builds usually are: a fifth less compile time than -O2;
# the run is a fixed time per target, not a fixed number of inputs.
cmake --preset fuzz -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
# The fuzz targets and what they link, not the program.
cmake --build --preset fuzz -j "$jobs" --target $(basename -s .cpp fuzz/fuzz_*.cpp)
stage "fuzz runs"
bash fuzz/run-all.sh build/fuzz "${VELMORA_FUZZ_SECONDS:-3}"
