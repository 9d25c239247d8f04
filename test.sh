#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the program on the emulated
# PC, the emulated PC itself, the host tools, and the end-to-end runs in DOSBox; then the host
# tools' tables of bad input under the sanitizers. At the end it prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")"

timings=""
# phase NAME COMMAND...: runs COMMAND and notes its wall time under NAME.
phase() {
  local name=$1 start status=0
  shift
  start=$(date +%s.%N)
  "$@" || status=$?
  timings+=$(awk -v n="$name" -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "  %-38s %7.1f s", n, b - a }')$'\n'
  return "$status"
}
began=$(date +%s.%N)
report_times() {
  printf '\n== time of each phase\n%s' "$timings"
  awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "  %-38s %7.1f s\n", "all", b - a }'
}
trap report_times EXIT

phase "install what is missing" scripts/install-deps
phase "configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
phase "build" cmake --build build -j"$(nproc)"
# The DOSBox runs are the longest tests (seconds each, fast-forwarded): run everything side by side.
phase "tests" ctest --test-dir build --output-on-failure -j"$(( $(nproc) > 4 ? $(nproc) : 4 ))" "$@"

# The host tools once more under AddressSanitizer and UndefinedBehaviorSanitizer, through their
# tables of bad input, the page's FLAC decoder on damaged bytes and all of the diskette writer's tests, in a second build tree (without the benchmarks, the page and the runs of
# the DOS program). Ninja builds its test programs side by side, compiling every target's
# sources while the libraries they link are still being made; a tree an older run configured
# for another generator is made again.
sanitize=build-sanitize
if [ -f "$sanitize/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$sanitize/CMakeCache.txt"; then
  rm -rf "$sanitize"
fi
phase "configure under the sanitizers" cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXO_SANITIZE=ON -DVEXO_SKIP="bench;wasm;web;tests/program;tests/dosbox"
phase "build under the sanitizers" cmake --build "$sanitize" -j"$(nproc)" --target sanitizer-tables
phase "bad input under the sanitizers" env ASAN_OPTIONS=abort_on_error=0 \
  LSAN_OPTIONS="suppressions=$PWD/tests/leak-suppressions.txt" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$sanitize" --output-on-failure -j"$(nproc)" -R '^(BadInput|Inputs)/|^NumberOptions[.]|^disk[.]|^FlacBytes[.]'
