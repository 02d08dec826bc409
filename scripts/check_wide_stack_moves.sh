#!/usr/bin/env bash
# The 64-bit Windows ABI keeps the stack 16-byte aligned. A compiler that
# moves a 32- or 64-byte vector between a register and the stack with an
# aligned move then faults whenever the slot is not aligned to the vector's
# size (older mingw compilers did so for spills; GCC 12 here aligns such slots
# itself or moves them unaligned). The project keeps most wide vectors out of
# its Windows builds; this check holds the ones it keeps (the FFT's stages,
# the wavelet shrinkage) to that: it fails on any aligned 32- or 64-byte move
# between a vector register and the stack in the objects of a Windows build,
# and names the function.
#   scripts/check_wide_stack_moves.sh build/win64
set -euo pipefail
build=${1:?usage: $0 <windows build folder>}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
found=0
checked=0
while IFS= read -r -d '' object; do
  checked=$((checked + 1))
  moves=$("$objdump" -d --no-show-raw-insn -C "$object" | awk -v object="$object" '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    /vmovap[sd]|vmovdqa/ && /%[yz]mm/ && /\(%r[sb]p\)/ { print object ": " fn ":" $0 }')
  if [ -n "$moves" ]; then
    echo "$moves"
    found=1
  fi
done < <(find "$build" -name '*.obj' -path '*/CMakeFiles/velmora_*' -print0)
if [ "$checked" -eq 0 ]; then
  echo "no objects under $build" >&2
  exit 1
fi
if [ "$found" -ne 0 ]; then
  echo "aligned wide vector moves to the stack in a Windows build (see above)" >&2
  exit 1
fi
echo "wide stack moves: none in $checked objects of $build"
