#!/bin/sh
# Runs a 32-bit x86 program: natively where the kernel runs such programs,
# otherwise under qemu's user-mode emulator.
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then exec "$@"; fi
exec qemu-i386 "$@"
