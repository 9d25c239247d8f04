#!/usr/bin/env bash
# Runs a DOS program in DOSBox without anyone at the screen: starts a private X server (unless
# a display is given), writes the DOSBox config and a batch file that runs the program one or
# more times with its output redirected, presses the keys, takes screenshots and sound captures
# during each run, and collects everything into one output folder. Each run is fast-forwarded
# (Alt+F12 held) except around its screenshot and its closing key; its time is counted on the
# emulated clock, which is the growth of DOSBox's own sound capture:
#   OUT/run<k>/output.txt   what the program wrote to standard output (exact bytes)
#   OUT/run<k>/exit-code    the exit code the batch file saw (0 to 255)
#   OUT/run<k>/screen.png   DOSBox's own screenshot, taken --screenshot-at seconds into the run
#   OUT/run<k>/sound.wav    DOSBox's own sound capture from just before the run to its end
#   OUT/after-runs          written by the batch file after the last run: DOSBox went on
#   OUT/dosbox.conf, OUT/dosbox.log, OUT/xvfb.log
#   OUT/.dosbox-session     marks the folder as a session's, so that the next one may replace it
# With --interactive it only opens DOSBox on the current display and leaves the keys to the user.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 --program FILE --out DIR [options]
  --program FILE        the DOS program (copied into the emulated C: drive)
  --floppy IMAGE        a diskette image for drive A:; --program then names the program on
                        it, which each run starts from A: (its output still goes to C:)
  --file FILE           another file for the C: drive (repeatable)
  --out DIR             output folder: made if missing; one that is not empty must hold an
                        earlier session's output, which is replaced
  --machine cga|hercules  emulated adapter (default cga)
  --runs N              run the program N times in one session (default 1)
  --key KEY             xdotool key name that ends each run (default F1, character code 0)
  --play-seconds S      emulated time a run needs before it waits for its key (default: how
                        long the play list of recording_layout.h plays, 252)
  --screenshot-at S     take a screenshot S emulated seconds into each run
  --capture-sound       capture the sound of each run
  --display :N          use this X display instead of a private Xvfb
  --interactive         window with sound on the current display; the user presses the key
  --cycles N            fixed CPU cycles per millisecond (default 3000)
EOF
  exit 2
}

die() { echo "dosbox-session: $*" >&2; exit 1; }

program="" floppy="" out="" machine=cga runs=1 key=F1 screenshot_at="" capture_sound=0
play_seconds=$("$(dirname "$0")/../layout-value" PLAY_SECONDS)
display="" interactive=0 cycles=3000
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --floppy) floppy="$2"; shift 2 ;;
    --file) files+=("$2"); shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --machine) machine="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --play-seconds) play_seconds="$2"; shift 2 ;;
    --screenshot-at) screenshot_at="$2"; shift 2 ;;
    --capture-sound) capture_sound=1; shift ;;
    --display) display="$2"; shift 2 ;;
    --interactive) interactive=1; shift ;;
    --cycles) cycles="$2"; shift 2 ;;
    -h|--help) usage ;;
    *) echo "unknown option: $1" >&2; usage ;;
  esac
done
[ -n "$program" ] && [ -n "$out" ] || usage
if [ -n "$floppy" ]; then
  [ -f "$floppy" ] || die "no such diskette image: $floppy"
else
  [ -f "$program" ] || die "no such program: $program"
fi
case "$machine" in cga|hercules) ;; *) die "--machine must be cga or hercules" ;; esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive whole number"
[[ "$play_seconds" =~ ^[1-9][0-9]*$ ]] || die "--play-seconds must be a positive whole number"
[[ -z "$screenshot_at" || "$screenshot_at" =~ ^(0|[1-9][0-9]*)$ ]] || die "--screenshot-at must be a whole number of seconds"
[[ "$cycles" =~ ^[1-9][0-9]*$ ]] || die "--cycles must be a positive whole number"
for f in "${files[@]}"; do [ -f "$f" ] || die "no such file: $f"; done
command -v dosbox >/dev/null || die "dosbox is not installed (scripts/install-deps installs it)"

# Waits are polled against a deadline; every wait has one (see wait.sh).
source "$(dirname "$0")/wait.sh"

# The output folder is replaced whole, so it must be new, empty or an earlier session's (marked,
# or, from before the mark, laid out as a session leaves it): never a folder of someone's files.
marker=.dosbox-session
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] && [ ! -L "$out" ] || die "--out $out is not a folder"
  if [ -n "$(ls -A -- "$out")" ] && [ ! -f "$out/$marker" ] &&
    ! { [ -f "$out/dosbox.conf" ] && [ -f "$out/drive/session.bat" ]; }; then
    die "--out $out is not empty and not an earlier session's output: give a new or empty folder"
  fi
fi
rm -rf -- "$out"
mkdir -p "$out/drive" "$out/capture"
echo "output of scripts/dosbox/dosbox-session.sh; the next session into this folder replaces it" > "$out/$marker"
out=$(cd "$out" && pwd)
drive="$out/drive"
capture="$out/capture"
program_name=$(basename "$program" | tr '[:upper:]' '[:lower:]')
if [ -n "$floppy" ]; then
  # A copy, so that nothing DOS does can change the image given.
  cp "$floppy" "$out/floppy.img"
else
  cp "$program" "$drive/$program_name"
fi
for f in "${files[@]}"; do cp "$f" "$drive/$(basename "$f" | tr '[:upper:]' '[:lower:]')"; done

xvfb_pid="" dosbox_pid=""
cleanup() {
  [ -z "$dosbox_pid" ] || kill "$dosbox_pid" 2>/dev/null || true
  # Xvfb runs in its own session: end that whole process group.
  [ -z "$xvfb_pid" ] || kill -- "-$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The batch file writes marker files the host watches through the mounted folder: DOSBox keeps
# a redirected file buffered until it is closed, so markers written after each step are the
# reliable signal. The errorlevel ladder turns the exit code into a number (DOS batch has no
# arithmetic); each `if errorlevel N` is true for codes N and above.
write_batch() {
  local k n
  {
    echo '@echo off'
    for k in $(seq 1 "$runs"); do
      if [ "$interactive" -eq 1 ]; then
        [ -z "$floppy" ] || echo 'a:'
        echo "$program_name"
      else
        # Waits for the host to start the sound capture; a stray key cannot start the run.
        echo "echo ready > ready$k.txt"
        echo 'choice /c:g /n > nul'
        if [ -n "$floppy" ]; then
          # Started from the diskette, where it finds its files; only `set` runs on A:.
          echo 'a:'
          echo "$program_name > c:\\out$k.txt"
        else
          echo "$program_name > out$k.txt"
        fi
        echo 'set RC=0'
        for n in $(seq 1 255); do echo "if errorlevel $n set RC=$n"; done
        [ -z "$floppy" ] || echo 'c:'
        echo "echo %RC% > rc$k.txt"
        echo "echo done > done$k.txt"
      fi
    done
    if [ "$interactive" -eq 0 ]; then
      # Proves the batch file went on after the program; then waits until the host has
      # collected the last run before DOSBox closes.
      echo 'echo after > after.txt'
      echo 'choice /c:x /n > nul'
    fi
  } | sed 's/$/\r/' > "$drive/session.bat"
}

# The sound devices are those of every DOSBox run of the project, the page's too (sound.conf:
# the speaker alone at the mixer's rate); DOSBox merges a section named twice.
write_config() {
  local nosound=true
  [ "$interactive" -eq 1 ] && nosound=false
  {
    cat <<EOF
[sdl]
fullscreen=false
output=surface
autolock=false
usescancodes=false
[dosbox]
machine=$machine
captures=$capture
[render]
aspect=false
scaler=normal2x
[cpu]
core=normal
cputype=386
cycles=fixed $cycles
EOF
    cat "$(dirname "$0")/sound.conf"
    cat <<EOF
[mixer]
nosound=$nosound
[autoexec]
mount c "$drive"
$([ -z "$floppy" ] || echo "imgmount a \"$out/floppy.img\" -t floppy")
c:
call session.bat
exit
EOF
  } > "$out/dosbox.conf"
}

start_xvfb() {
  local fdfile="$out/xvfb.display"
  # -displayfd picks a free display number and reports it once the server accepts clients.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$fdfile" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  watch_pid=$xvfb_pid watch_name=Xvfb watch_log=$out/xvfb.log
  wait_for 20 "Xvfb to report its display" test -s "$fdfile"
  watch_pid=""
  display=":$(tr -dc '0-9' < "$fdfile")"
}

# Marker files are created by DOSBox in upper case; look them up without regard to case.
drive_file() { find "$drive" -maxdepth 1 -iname "$1" -print -quit; }
has_drive_file() { [ -n "$(drive_file "$1")" ]; }
window=""
find_window() { window=$(DISPLAY=$display xdotool search --pid "$dosbox_pid" 2>/dev/null | tail -1); [ -n "$window" ]; }
send_key() {
  DISPLAY=$display xdotool key --window "$window" "$1" 2>/dev/null ||
    die "could not send $1 to the DOSBox window; see $out/dosbox.log"
}
dosbox_gone() { ! process_alive "$dosbox_pid"; }
new_capture() { find "$capture" -maxdepth 1 -name "*.$1" -newer "$2" -print -quit; }
has_new_capture() { [ -n "$(new_capture "$1" "$2")" ]; }
# A capture file shows up as soon as DOSBox creates it; these tell when it has been written out.
# A file still being written may be shorter than the bytes looked at: that reads as not yet.
screenshot_written() {
  # A PNG ends with its IEND chunk: the type and that chunk's fixed CRC.
  local f; f=$(new_capture png "$1")
  [ -n "$f" ] && [ "$(tail -c 8 "$f" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}
# The emulated clock: whole seconds of sound in the open capture (44.1 kHz, 16-bit stereo).
WAVE_HEADER_BYTES=44 WAVE_BYTES_PER_SECOND=176400
emulated_seconds() {
  local size; size=$(stat -c %s "$1" 2>/dev/null) || size=$WAVE_HEADER_BYTES
  echo $(( size > WAVE_HEADER_BYTES ? (size - WAVE_HEADER_BYTES) / WAVE_BYTES_PER_SECOND : 0 ))
}
# How long emulated time may stand still before the run counts as hung: only a liveness check,
# since a slow host still moves the clock, just slower.
STALL_LIMIT=60
# DOSBox runs as fast as it can only while Alt+F12 is held down.
fast_forward=0
hold_fast_forward() {
  [ "$fast_forward" -eq 1 ] && return
  DISPLAY=$display xdotool keydown --window "$window" alt+F12 2>/dev/null ||
    die "could not hold Alt+F12 in the DOSBox window; see $out/dosbox.log"
  fast_forward=1
}
release_fast_forward() {
  [ "$fast_forward" -eq 0 ] && return
  DISPLAY=$display xdotool keyup --window "$window" alt+F12 2>/dev/null ||
    die "could not release Alt+F12 in the DOSBox window; see $out/dosbox.log"
  fast_forward=0
}
capture_closed() {
  # DOSBox writes the wave header's sizes when it closes the capture.
  local f size riff
  f=$(new_capture wav "$1")
  [ -n "$f" ] || return 1
  size=$(stat -c %s "$f") && riff=$(od -An -tu4 -j4 -N4 "$f" | tr -d ' ') || return 1
  [ -n "$riff" ] && [ "$riff" -eq $((size - 8)) ]
}

write_batch
write_config

if [ "$interactive" -eq 1 ]; then
  [ -n "$display" ] || display=${DISPLAY:-}
  [ -n "$display" ] || die "--interactive needs a display"
  DISPLAY=$display dosbox -conf "$out/dosbox.conf" >"$out/dosbox.log" 2>&1 ||
    die "DOSBox failed; see $out/dosbox.log"
  exit 0
fi

[ -n "$display" ] || start_xvfb
echo "dosbox-session: $machine on display $display, $runs run(s), output in $out"
SDL_AUDIODRIVER=dummy DISPLAY=$display dosbox -conf "$out/dosbox.conf" >"$out/dosbox.log" 2>&1 &
dosbox_pid=$!
watch_pid=$dosbox_pid watch_name=DOSBox watch_log=$out/dosbox.log
wait_for 30 "the DOSBox window" find_window

for k in $(seq 1 "$runs"); do
  run_dir="$out/run$k"
  mkdir -p "$run_dir"
  wait_for 60 "run $k to be ready" has_drive_file "ready$k.txt"
  stamp="$run_dir/.start"
  touch "$stamp"
  # The capture is the run's clock, so it is taken for every run and kept when asked for.
  send_key ctrl+F6
  wait_for 10 "the sound capture of run $k to open" has_new_capture wav "$stamp"
  wave=$(new_capture wav "$stamp")
  send_key g  # the batch file waits for exactly this key: the program starts now
  shot_taken=0 last_report=0 next_key=$play_seconds
  run_limit=$((play_seconds + 60))
  t=0 clock_seen=$(now)
  until has_drive_file "done$k.txt"; do
    process_alive "$dosbox_pid" || die "DOSBox ended during run $k; see $out/dosbox.log"
    t_now=$(emulated_seconds "$wave")
    if [ "$t_now" -gt "$t" ]; then
      t=$t_now clock_seen=$(now)
    elif [ "$(elapsed_since "$clock_seen")" -ge "$STALL_LIMIT" ]; then
      die "run $k: DOSBox's emulated time stood still for ${STALL_LIMIT}s at ${t}s"
    fi
    if [ -n "$screenshot_at" ] && [ "$shot_taken" -eq 0 ] && [ "$t" -ge "$screenshot_at" ]; then
      release_fast_forward
      send_key ctrl+F5
      wait_for 10 "the screenshot of run $k" screenshot_written "$stamp"
      mv "$(new_capture png "$stamp")" "$run_dir/screen.png"
      shot_taken=1
    fi
    if [ "$t" -ge "$play_seconds" ]; then
      # The program empties the keyboard buffer before it waits, so a key sent too early is
      # dropped; keep sending, in emulated time, until the batch file reports the run over.
      release_fast_forward
      if [ "$t" -ge "$next_key" ]; then
        send_key "$key"
        next_key=$((t + 2))
      fi
    else
      hold_fast_forward
    fi
    if [ $((t - last_report)) -ge 30 ] && [ "$t" -lt "$play_seconds" ]; then
      echo "dosbox-session: $machine run $k: ${t}s of about ${play_seconds}s played"
      last_report=$t
    fi
    [ "$t" -lt "$run_limit" ] || die "run $k did not end within ${run_limit}s of emulated time"
    sleep 0.1
  done
  release_fast_forward
  echo "dosbox-session: $machine run $k ended after ${t}s of emulated time"
  send_key ctrl+F6
  wait_for 10 "the sound capture of run $k to close" capture_closed "$stamp"
  if [ "$capture_sound" -eq 1 ]; then
    mv "$wave" "$run_dir/sound.wav"
  else
    rm -f "$wave"
  fi
  [ -n "$screenshot_at" ] && [ "$shot_taken" -eq 0 ] && die "run $k ended before its screenshot"
  wait_for 10 "the exit code of run $k" has_drive_file "rc$k.txt"
  cp "$(drive_file "out$k.txt")" "$run_dir/output.txt"
  tr -dc '0-9' < "$(drive_file "rc$k.txt")" > "$run_dir/exit-code"
  rm -f "$stamp"
done

wait_for 10 "the batch file to go on after the last run" has_drive_file after.txt
cp "$(drive_file after.txt)" "$out/after-runs"
# DOSBox may close its window before xdotool is done with it; the wait below tells.
DISPLAY=$display xdotool key --window "$window" x 2>/dev/null || true
wait_for 20 "DOSBox to exit" dosbox_gone
dosbox_pid="" watch_pid=""
echo "dosbox-session: $machine session finished"
