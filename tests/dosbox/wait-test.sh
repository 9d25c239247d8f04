#!/usr/bin/env bash
# The session script's waits, with a stand-in process in place of DOSBox: a wait for something
# that the process's end makes true must succeed even when the process ends between the wait's
# look at the condition and its look at the process. Also: a wait still fails when the process
# ends and the condition stays false, and when the deadline passes.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/../../scripts/dosbox/wait.sh"
die() { echo "$*"; exit 1; }

failures=0
# Starts a stand-in that ends after SECONDS; it must not hold expect's output pipe open.
stand_in() {
  sleep "$1" >/dev/null 2>&1 &
  watch_pid=$! watch_name=stand-in
  trap 'kill "$watch_pid" 2>/dev/null || true' EXIT
}
# expect ok|fail MESSAGE-PATTERN DESCRIPTION COMMAND...: runs COMMAND in a subshell of its own
expect() {
  local want=$1 pattern=$2 what=$3 output status=0; shift 3
  output=$("$@" 2>&1) || status=$?
  if { [ "$want" = ok ] && [ "$status" -eq 0 ]; } ||
     { [ "$want" = fail ] && [ "$status" -ne 0 ] && [[ "$output" == *$pattern* ]]; }; then
    echo "ok: $what"
  else
    echo "FAIL: $what (exit $status): $output"
    failures=$((failures + 1))
  fi
}

# The stand-in ends during the look at the condition, every time: the look finds it alive, so
# the condition is false, and it is gone before the wait looks at it.
ends_during_the_look() {
  stand_in 30
  gone_after_look() {
    process_alive "$watch_pid" || return 0
    kill "$watch_pid"
    wait "$watch_pid" 2>/dev/null || true
    return 1
  }
  wait_for 5 "the stand-in to exit" gone_after_look
}
expect ok "" "exit that happens during the look counts as the exit waited for" ends_during_the_look

# The stand-in ends at a moment of its own while a slow look is under way, as on a busy
# machine: the wait is the one the session script makes for DOSBox's exit.
ends_at_random() {
  stand_in "$(printf '0.%02d' $((RANDOM % 20)))"
  slow_gone() { process_alive "$watch_pid" || return 0; sleep 0.03; return 1; }
  wait_for 5 "the stand-in to exit" slow_gone
}
for run in $(seq 1 40); do
  expect ok "" "exit at a random moment, run $run" ends_at_random
done

# The stand-in ends and what is waited for never comes: that is still a failure, named.
ends_without_the_condition() {
  stand_in 0.2
  watch_log=/tmp/stand-in.log
  wait_for 5 "a file that never comes" test -e /nonexistent/never
}
expect fail "stand-in ended while waiting for a file that never comes; see /tmp/stand-in.log" \
  "the process ends and the condition stays false" ends_without_the_condition

past_the_deadline() {
  stand_in 30
  wait_for 1 "a file that never comes" test -e /nonexistent/never
}
expect fail "timed out after 1s waiting for a file that never comes" \
  "the deadline passes while the process lives" past_the_deadline

unwatched() { watch_pid=""; wait_for 1 "a condition already true" true; }
expect ok "" "a wait with no process to watch" unwatched

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
