#!/usr/bin/env bash
# Checks one run collected by the session driver: the program's redirected output holds
# exactly the expected bytes, and the batch file saw the expected exit code.
# usage: check-run.sh RUN_DIR EXIT_CODE [--no-picture]
set -euo pipefail
run_dir=$1 expected_code=$2
here=$(dirname "$0")
status=0

if [ ! -f "$run_dir/output.txt" ]; then
  echo "FAIL: no output collected in $run_dir"
  exit 1
fi
if "$here/expected-output.sh" ${3:+"$3"} | cmp - "$run_dir/output.txt"; then
  echo "output: the expected $(wc -c < "$run_dir/output.txt") bytes"
else
  echo "FAIL: output differs; expected (left) and got (right):"
  diff <("$here/expected-output.sh" ${3:+"$3"} | od -c) <(od -c "$run_dir/output.txt") | head -20 || true
  status=1
fi
code=$(cat "$run_dir/exit-code")
if [ "$code" = "$expected_code" ]; then
  echo "exit code: $code"
else
  echo "FAIL: the batch file saw exit code $code, expected $expected_code"
  status=1
fi
exit $status
