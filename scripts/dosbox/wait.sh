# Polling waits for the DOSBox session script, kept apart so that they can be tested without
# DOSBox. Source it; it defines now, elapsed_since, process_alive and wait_for.
#
# Every wait has a deadline and may watch one process. The watched process can end at any
# moment, also between a look at the condition and the look at the process; what its end has
# made true must count as done, so after seeing the process gone the condition is looked at
# once more before the wait gives up.

now() { date +%s.%N; }
elapsed_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%d", b - a }'; }
process_alive() { kill -0 "$1" 2>/dev/null; }

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every tenth of a second until it
# succeeds. While it is false, the process named by $watch_pid (when set) must live: if it has
# ended and COMMAND is still false, the wait fails with "<$watch_name> ended while waiting for
# DESCRIPTION". Failures go to die, which the caller defines.
wait_for() {
  local limit=$1 what=$2; shift 2
  local start; start=$(now)
  until "$@"; do
    if [ -n "${watch_pid:-}" ] && ! process_alive "$watch_pid"; then
      "$@" && return 0
      die "${watch_name:-the watched process} ended while waiting for $what${watch_log:+; see $watch_log}"
    fi
    [ "$(elapsed_since "$start")" -lt "$limit" ] || die "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}
