#!/usr/bin/env bash
# Compile check of the macOS Cocoa shell on Linux: every platform/macos/*.mm
# is compiled as Objective-C++ with -fsyntax-only against GNUstep's AppKit and
# Foundation (Debian's gobjc++ and libgnustep-gui-dev). The few CoreGraphics
# declarations GNUstep lacks come from platform/macos/cocoa.h. Any error fails.
# The shell is not linked or run here: that needs a Mac (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${CXX_OBJC:-g++}
flags=$(gnustep-config --objc-flags)
# GNUstep's own headers are system headers: their notes are not ours.
gnustep_includes=$(printf '%s\n' $flags | sed -n 's/^-I\(\/usr.*\)/-isystem \1/p')
defines=$(printf '%s\n' $flags | grep -E '^-D|^-f(constant|objc|exceptions)' | tr '\n' ' ')
status=0
for f in platform/macos/*.mm; do
  if ! $cxx -x objective-c++ -std=gnu++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Werror \
       $defines $gnustep_includes -I. "$f"; then
    echo "compile check failed: $f" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "macOS shell compile check: $(ls platform/macos/*.mm | wc -l) files passed, 0 failed"
exit "$status"
