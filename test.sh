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

# The host tools once more under AddressSanitizer and UndefinedBehaviorSanitizer, through their
# tables of bad input, in a second build tree (without the benchmarks, the page and the runs of
# the DOS program).
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_SANITIZE=ON \
  -DVEXO_SKIP="bench;wasm;web;tests/program;tests/dosbox"
cmake --build build-sanitize -j"$(nproc)" --target cli_tests encode_tests test_picture vexo_compose_test machine_tests
ASAN_OPTIONS=abort_on_error=0 LSAN_OPTIONS="suppressions=$PWD/tests/leak-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -R '^(BadInput|Inputs)/|^NumberOptions[.]'
