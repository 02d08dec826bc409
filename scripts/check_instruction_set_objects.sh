#!/usr/bin/env bash
# The files compiled for one instruction set as a whole (*_avx2.cpp,
# *_avx512.cpp, *_avx512vbmi.cpp) run only where the processor has that set. An
# inline function of a shared header that such a file emits is a weak symbol,
# and the linker may keep that copy for every caller in the program: a plain
# helper would then carry AVX-512 instructions onto processors without them.
# This check fails on any weak or unique symbol such an object defines, and
# names it; their own functions are strong, and everything else in them has
# internal linkage.
# It also fails on a target attribute or pragma (any set: SSSE3, AVX, AVX2,
# AVX-512) in any other source file: a path written for one set lives in its
# per-set file, which the instruction-set switch alone lets run. The one
# exception is the compiler-cloned loops' target_clones (image/core/simd.h),
# which the loader steers.
# Nor may such an object hold code that runs when the program loads (a global
# with a constructor or destructor, an IFUNC resolver): the loader runs it on
# every processor before the switch has chosen anything.
# scripts/check_load_time_code.py lists that code, tells a sanitizer's own
# module constructors apart by what they call, and first shows that it catches
# a planted constructor compiled as this build compiles its per-set files.
#   scripts/check_instruction_set_objects.sh build/linux64
set -euo pipefail
build=${1:?usage: $0 <build folder>}
source=$(cd "$(dirname "$0")/.." && pwd)
stray=$(cd "$source" && git ls-files -- '*.cpp' '*.h' '*.c' | grep -v -E '_avx(2|512|512vbmi)[.]cpp$' |
  xargs grep -l -E 'target[[:space:]]*\([[:space:]]*"|pragma[[:space:]]+(GCC|clang)[[:space:]]+(target|attribute)' || true)
if [ -n "$stray" ]; then
  echo "target attributes outside the per-set files:" >&2
  echo "$stray" | sed 's/^/  /' >&2
  exit 1
fi
found=0
checked=0
objects=()
while IFS= read -r -d '' object; do
  checked=$((checked + 1))
  objects+=("$object")
  weak=$(nm --defined-only -C "$object" | awk '$2 ~ /^[WVu]$/ && $3 !~ /^DW[.]ref[.]/ { $1 = ""; print }')
  if [ -n "$weak" ]; then
    echo "$object:"
    echo "$weak" | sed 's/^/  /'
    found=1
  fi
done < <(find "$build" \( -name '*_avx2.cpp.o' -o -name '*_avx512.cpp.o' -o -name '*_avx512vbmi.cpp.o' \) \
  -path '*/CMakeFiles/velmora_*' -print0)
if [ "$checked" -eq 0 ]; then
  echo "no instruction-set objects under $build" >&2
  exit 1
fi
if [ "$found" -ne 0 ]; then
  echo "instruction-set objects define weak symbols (see above): such a copy can stand in for every file's" >&2
  exit 1
fi
python3 "$source/scripts/check_load_time_code.py" --planted "$build/compile_commands.json" "${objects[@]}"
echo "instruction-set objects: $checked, none defines a weak symbol or runs code at load"
