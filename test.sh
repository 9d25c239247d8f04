#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the program on the emulated
# PC, the emulated PC itself, the host tools, and the end-to-end runs in DOSBox.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
# The DOSBox runs are the longest tests (seconds each, fast-forwarded): run everything side by side.
ctest --test-dir build --output-on-failure -j"$(( $(nproc) > 4 ? $(nproc) : 4 ))" "$@"
