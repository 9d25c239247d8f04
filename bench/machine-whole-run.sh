#!/usr/bin/env bash
# A whole run of vexo.exe through vexo-machine, as a user runs it, before and after: the
# command built from an earlier commit beside the one in BUILD, each run with its screens and
# WAV, then with the port log as well. Prints the CPU time of the whole process (user +
# system, best of the runs), the times real time that makes and its peak resident memory, side
# by side, and checks that both made the same files and summary byte for byte (the screens
# pixel for pixel).
# usage: bench/machine-whole-run.sh BUILD [REVISION [RUNS]]
#   REVISION defaults to the run loop that kept every port access and IRQ0 in memory.
set -euo pipefail
build=$(realpath "$1")
revision=${2:-923c88e}
runs=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$work/src" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

git -C "$root" worktree add --detach "$work/src" "$revision" >/dev/null 2>&1
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target vexo-machine >/dev/null

dos=$build/dos
# Runs the command once with OUT's files; prints its CPU seconds and peak resident KB (the
# largest of the runner and the child it runs the machine in).
measure() {
  local out=$1
  shift
  python3 - "$out" "$@" <<'EOF'
import resource, subprocess, sys
out = sys.argv[1]
with open(out + "/stdout", "wb") as o, open(out + "/stderr", "wb") as e:
    status = subprocess.call(sys.argv[2:], stdout=o, stderr=e)
if status != 0:
    sys.exit("exit status %d: %s" % (status, open(out + "/stderr").read()))
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %d" % (u.ru_utime + u.ru_stime, u.ru_maxrss))
EOF
}

# Best CPU time and its peak memory over the runs of one command with one set of outputs.
best_of() {
  local command=$1 out=$2 with_log=$3 best="" line
  mkdir -p "$out"
  local outputs=(--wav "$out/speaker.wav" --png "1:$out/at-1s.png" --png "60:$out/at-60s.png"
                 --png "240:$out/at-240s.png" --text-screen)
  [ "$with_log" = 1 ] && outputs+=(--log "$out/ports.log")
  for _ in $(seq "$runs"); do
    line=$(measure "$out" "$command" "$dos/vexo.exe" --dir "$dos" --wall-limit 0 "${outputs[@]}")
    if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

for with_log in 0 1; do
  before=$(best_of "$work/build/machine/vexo-machine" "$work/before-$with_log" "$with_log")
  after=$(best_of "$build/machine/vexo-machine" "$work/after-$with_log" "$with_log")
  same=yes
  for f in "$work/before-$with_log"/*; do
    g=$work/after-$with_log/$(basename "$f")
    cmp -s "$f" "$g" && continue
    # The screens by their pixels: a PNG writer may have changed the chunks around them.
    if [[ $f == *.png ]] && [ "$(compare -metric AE "$f" "$g" null: 2>&1)" = 0 ]; then
      same="yes (the screens' pixels)"
      continue
    fi
    same=no
    echo "  differs: $(basename "$f")"
  done
  emulated=$(sed -n 's/^emulated time: \([0-9.]*\) s.*/\1/p' "$work/after-$with_log/stderr")
  what="screens and WAV"
  [ "$with_log" = 1 ] && what="screens, WAV and port log"
  awk -v e="$emulated" -v b="$before" -v a="$after" -v r="$revision" -v w="$what" -v s="$same" 'BEGIN {
    split(b, before, " "); split(a, after, " ")
    printf "vexo-machine vexo.exe with %s, %.3f s emulated, best CPU time of the process (user + system):\n", w, e
    printf "  before (%s): %.3f s, %.1fx real time, %.1f MB at most\n", r, before[1], e / before[1], before[2] / 1024
    printf "  after:          %.3f s, %.1fx real time, %.1f MB at most\n", after[1], e / after[1], after[2] / 1024
    printf "  speed-up: %.2fx; the same files and summary byte for byte: %s (goal: 300x real time, 64 MB)\n",
           before[1] / after[1], s
  }'
done
