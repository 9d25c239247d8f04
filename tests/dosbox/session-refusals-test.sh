#!/usr/bin/env bash
# What the session script refuses before it starts anything: an --out folder that holds other
# files (left untouched), a folder given by a link, and numbers that are not whole.
# usage: session-refusals-test.sh
set -uo pipefail
driver=$(cd "$(dirname "$0")" && pwd)/../../scripts/dosbox/dosbox-session.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'MZ' > "$work/prog.exe"
mkdir -p "$work/documents" "$work/session/drive" "$work/empty"
echo "a letter" > "$work/documents/letter.txt"
ln -s "$work/empty" "$work/link"
failed=0

# refuses SAYS ARGS...: the driver must fail, saying SAYS, and leave the documents as they were.
refuses() {
  local says=$1 output status=0
  shift
  output=$("$driver" --program "$work/prog.exe" "$@" 2>&1) || status=$?
  if [ "$status" -eq 0 ] || [[ $output != *"$says"* ]]; then
    echo "FAIL: $* gave status $status and said: $output (expected a refusal saying \"$says\")"
    failed=1
  fi
}

refuses "not an earlier session's output" --out "$work/documents"
refuses "not an earlier session's output" --out "$work/session"  # a drive folder alone is no session
refuses "is not a folder" --out "$work/documents/letter.txt"
refuses "is not a folder" --out "$work/link"
for bad in 2.5 -3 1e3 abc "" 07; do
  refuses "--play-seconds must be" --out "$work/new" --play-seconds "$bad"
  refuses "--cycles must be" --out "$work/new" --cycles "$bad"
  # An empty --screenshot-at is the default: no screenshot.
  [ -z "$bad" ] || refuses "--screenshot-at must be" --out "$work/new" --screenshot-at "$bad"
done
refuses "--play-seconds must be" --out "$work/new" --play-seconds 0
refuses "--cycles must be" --out "$work/new" --cycles 0

[ "$(cat "$work/documents/letter.txt" 2>/dev/null)" = "a letter" ] || { echo "FAIL: the documents were touched"; failed=1; }
[ -e "$work/new" ] && { echo "FAIL: a refused session made its folder"; failed=1; }
[ -d "$work/empty" ] && [ -L "$work/link" ] || { echo "FAIL: the link or its folder was removed"; failed=1; }
[ "$failed" -eq 0 ] && echo "every refusal said why and touched nothing"
exit "$failed"
