#!/usr/bin/env bash
# Times one fast-forwarded DOSBox run of the built program as the tests take it (screenshot and
# sound capture), and prints its emulated time, its wall time and their ratio.
# usage: bench/dosbox-speed.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s.%N)
"$(dirname "$0")"/../scripts/dosbox/dosbox-session.sh --program "$build/dos/vexo.exe" \
  --file "$build/dos/vexo.cga" --out "$work/run" --screenshot-at 30 --capture-sound >/dev/null
end=$(date +%s.%N)
bytes=$(stat -c %s "$work/run/run1/sound.wav")
awk -v a="$start" -v b="$end" -v bytes="$bytes" 'BEGIN {
  emulated = (bytes - 44) / 176400; wall = b - a
  printf "one checked CGA run: %.1f s emulated in %.1f s, %.1f times real time\n", emulated, wall, emulated / wall }'
