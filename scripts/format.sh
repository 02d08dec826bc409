#!/usr/bin/env bash
# Formats the tracked C and C++ sources with the .clang-format at the root.
# With --check it changes nothing and fails when a file would change.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
command -v "$format" >/dev/null || { echo "$format is not installed (apt-get install clang-format-14)" >&2; exit 1; }
mode=(-i)
if [ "${1:-}" = "--check" ]; then mode=(--dry-run -Werror); fi
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.mm' | xargs -0 -r -n 50 "$format" --style=file "${mode[@]}"
