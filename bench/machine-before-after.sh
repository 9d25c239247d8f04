#!/usr/bin/env bash
# The emulated PC's speed before and after: bench-machine built from an earlier commit beside
# the one in BUILD, both running the same vexo.exe in turn, best CPU time (user + system) of
# each printed side by side.
# usage: bench/machine-before-after.sh BUILD [REVISION [RUNS]]
#   REVISION defaults to the emulated PC as it was before its run loop took host bounds.
set -euo pipefail
build=$(realpath "$1")
revision=${2:-aa54f71}
runs=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$before/src" >/dev/null 2>&1 || true; rm -rf "$before"' EXIT

git -C "$root" worktree add --detach "$before/src" "$revision" >/dev/null 2>&1
cmake -S "$before/src" -B "$before/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$before/build" -j6 --target bench-machine >/dev/null

# CPU seconds of one run of the command, from the shell's own accounting.
cpu_of() {
  local TIMEFORMAT='%3U %3S' times
  times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ print $1 + $2 }' <<<"$times"
}

program=$build/dos/vexo.exe
# One run per measurement on both sides (a bench-machine from before --repeats runs once anyway).
before_once=()
if "$before/build/bench/bench-machine" --help 2>/dev/null | grep -q -- --repeats; then before_once=(--repeats 1); fi
emulated=$("$build/bench/bench-machine" "$program" --repeats 1 | sed -n 's/.*; \([0-9.]*\) s emulated.*/\1/p')
best_before=999999 best_after=999999
for _ in $(seq "$runs"); do
  b=$(cpu_of "$before/build/bench/bench-machine" "$program" "${before_once[@]}")
  a=$(cpu_of "$build/bench/bench-machine" "$program" --repeats 1)
  best_before=$(awk -v x="$b" -v y="$best_before" 'BEGIN { print (x < y ? x : y) }')
  best_after=$(awk -v x="$a" -v y="$best_after" 'BEGIN { print (x < y ? x : y) }')
done
awk -v e="$emulated" -v b="$best_before" -v a="$best_after" -v r="$revision" 'BEGIN {
  printf "vexo.exe, %.3f s emulated, best of the runs in CPU time (user + system):\n", e
  printf "  before (%s): %.3f s, %.1fx real time\n", r, b, e / b
  printf "  after:          %.3f s, %.1fx real time\n", a, e / a
  printf "  speed-up: %.2fx\n", b / a
}'
