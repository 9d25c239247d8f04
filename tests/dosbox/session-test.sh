#!/usr/bin/env bash
# DOSBox sessions of the built program, as the ctest tests run them.
# usage: session-test.sh banner|no-picture|long-runs|clock DOS_DIR WORK_DIR [CLOCK.COM]
#   banner      one CGA run, no captures: banner bytes, exit code 0, the batch file goes on
#   no-picture  a CGA run without "vexo.cga": message, bell, banner, exit code 1
#   long-runs   in parallel: a CGA session of two runs, a Hercules session of one and a CGA
#               session that starts the program from the build's diskette image in drive A:,
#               each run with a screenshot during playback and its sound captured; checked
#               afterwards by the tests that need this fixture
#   clock       one CGA run started by CLOCK.COM, which prints the BIOS tick count before and
#               after it: DOS's time of day goes on by the run's emulated length
set -euo pipefail
kind=$1 dos_dir=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
driver=$here/../../scripts/dosbox/dosbox-session.sh
program=$dos_dir/vexo.exe
[ -f "$program" ] || { echo "no $program: build the vexo target first"; exit 1; }
mkdir -p "$work"

# Deterministic pseudo-random screen contents: every byte of video memory differs from its
# neighbours and every line from the others, so any misplaced byte or line shows.
pattern() {
  local bytes=$1 i hex
  hex=$(for ((i = 0; i < bytes / 32; i++)); do printf 'screen %d' "$i" | sha256sum; done |
    cut -c1-64 | tr -d '\n' | sed 's/../\\x&/g')
  printf '%b' "$hex"
}

case "$kind" in
  banner)
    # F1 has no character code, so the key cannot pass for an exit code.
    "$driver" --program "$program" --file "$dos_dir/vexo.cga" --out "$work/banner" --key F1
    "$here/check-run.sh" "$work/banner/run1" 0
    grep -q after "$work/banner/after-runs" && echo "the batch file went on after the program"
    ;;
  no-picture)
    "$driver" --program "$program" --out "$work/no-picture" --play-seconds 2 --key space
    "$here/check-run.sh" "$work/no-picture/run1" 1 --no-picture
    ;;
  clock)
    "$driver" --program "$4" --file "$program" --file "$dos_dir/vexo.cga" --out "$work/clock" --key F1 \
      2>&1 | tee "$work/clock.log"
    output=$work/clock/run1/output.txt
    before=$(head -n 1 "$output" | tr -d '\r') after=$(tail -n 1 "$output" | tr -d '\r')
    seconds=$(sed -n 's/.*run 1 ended after \([0-9]*\)s of emulated time.*/\1/p' "$work/clock.log")
    [ -n "$seconds" ] || { echo "FAIL: the session did not say how long the run took"; exit 1; }
    ticks=$((16#$after - 16#$before))
    # A run across midnight: the count starts again from 0 after a day of 1800B0h BIOS ticks.
    [ "$ticks" -ge 0 ] || ticks=$((ticks + 16#1800B0))
    # At least what the program moves the clock on by: the play list's timer ticks (3,125,784
    # of 96 clocks), rounded to BIOS ticks of 65,536 (4,579). At most the run's length as the
    # session measured it, at the timer's clock, with ten seconds to spare: that measure comes
    # from the sound capture, a second or two off.
    layout=$here/../../scripts/layout-value
    clock=$("$layout" TIMER_CLOCK_HZ)
    least=$((($("$layout" PLAYED_SAMPLES) * $("$layout" TIMER_DIVISOR) + 32768) / 65536))
    most=$(((seconds + 10) * clock / 65536))
    echo "BIOS ticks over the run: $ticks ($before to $after); from $least to $most for a run of about $seconds s"
    if [ "$ticks" -lt "$least" ] || [ "$ticks" -gt "$most" ]; then
      echo "FAIL: DOS's time of day went on by $ticks BIOS ticks over the run"
      exit 1
    fi
    ;;
  long-runs)
    mkdir -p "$work/pictures"
    pattern 16384 > "$work/pictures/vexo.cga"
    pattern 32768 > "$work/pictures/vexo.hgc"
    "$driver" --program "$program" --file "$work/pictures/vexo.cga" --out "$work/cga" \
      --machine cga --runs 2 --screenshot-at 30 --capture-sound --key F1 &
    cga=$!
    "$driver" --program "$program" --file "$work/pictures/vexo.hgc" --out "$work/hercules" \
      --machine hercules --screenshot-at 30 --capture-sound --key F1 &
    hercules=$!
    "$driver" --floppy "$dos_dir/vexo.img" --program vexo --out "$work/floppy" \
      --screenshot-at 30 --capture-sound --key F1 &
    floppy=$!
    status=0
    wait $cga || { echo "FAIL: the CGA session did not finish"; status=1; }
    wait $hercules || { echo "FAIL: the Hercules session did not finish"; status=1; }
    wait $floppy || { echo "FAIL: the session from the diskette image did not finish"; status=1; }
    exit $status
    ;;
  *) echo "unknown session: $kind"; exit 2 ;;
esac
