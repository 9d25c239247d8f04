#!/usr/bin/env bash
# vexo-machine's exit code: the DOS program's own, 124 when the machine stopped the program
# first, 125 when the runner itself failed.
# usage: vexo-machine-exit-test.sh VEXO-MACHINE VEXO.EXE EXIT_CODE.COM
set -uo pipefail
machine=$1 vexo=$2 exit42=$3
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
failed=0

expect() {
  local want=$1 got
  shift
  "$machine" "$@" >/dev/null 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: vexo-machine $* exited with $got, expected $want"
    failed=1
  fi
}

expect 42 "$exit42"
expect 1 "$vexo" --cpu 286                 # the processor check refuses, with return code 1
expect 1 "$vexo" --dir "$empty" --key 2    # no picture file: the failure road, ended by the key
expect 124 "$vexo" --dir "$empty" --key 0  # the one key is flushed: the key wait never ends
expect 125 "$vexo" --cpu 186
expect 125 "$empty/missing.exe"
exit $failed
