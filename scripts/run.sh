#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it from its data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake --preset linux64 -DVELMORA_BENCH=OFF -DVELMORA_TESTS=OFF >/dev/null
cmake --build --preset linux64 -j "$(nproc)"
cd build/linux64/data
exec ./velmora
