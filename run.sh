#!/usr/bin/env bash
# Builds everything, then runs vexo.exe in DOSBox: in a window with sound when there is a
# display, otherwise under a private X server, keeping a screenshot and the sound it played.
# With --web it serves the page that runs the program in the browser instead.
# usage: ./run.sh [--hercules] [--out DIR] | --web [--port N]
set -euo pipefail
cd "$(dirname "$0")"

machine=cga out=out web=0 port=8080
usage="usage: $0 [--hercules] [--out DIR] | --web [--port N]"
while [ $# -gt 0 ]; do
  case "$1" in
    --hercules) machine=hercules; shift ;;
    --out) out="$2"; shift 2 ;;
    --web) web=1; shift ;;
    --port) port="$2"; shift 2 ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) echo "unknown option: $1 ($usage)" >&2; exit 2 ;;
  esac
done

scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"

if [ "$web" -eq 1 ]; then
  [ -f build/web/emulators/folder.js ] ||
    { echo "build/web has no emulator: npm ci in web/ failed (see above)" >&2; exit 1; }
  echo "Serving the page on 127.0.0.1 until Ctrl-C; open the address below in a browser."
  exec node web/serve.mjs build/web "$port"
fi

dos=build/dos
for f in vexo.exe vexo.cga vexo.hgc; do
  [ -f "$dos/$f" ] || { echo "the build did not produce $dos/$f" >&2; exit 1; }
done
session=(scripts/dosbox/dosbox-session.sh --program "$dos/vexo.exe" --file "$dos/vexo.cga"
         --file "$dos/vexo.hgc" --machine "$machine")

if [ -n "${DISPLAY:-}" ]; then
  echo "vexo.exe starts in a DOSBox window ($machine): the picture shows while about four"
  echo "minutes of music play; then the banner appears. Press a key to end it; DOSBox closes."
  exec "${session[@]}" --interactive --out build/dosbox-window
fi

headless=build/dosbox-headless-$machine
echo "No display: running vexo.exe ($machine) in DOSBox under Xvfb; it plays for about four"
echo "minutes, then a key is pressed for you."
"${session[@]}" --out "$headless" --screenshot-at 30 --capture-sound
mkdir -p "$out"
cp "$headless"/run1/screen.png "$out/screen-$machine.png"
cp "$headless"/run1/sound.wav "$out/sound-$machine.wav"
# The program prints code page 437 (the banner's frame is drawn in it): kept as it came, and
# as UTF-8 with Linux line ends for a terminal or an editor.
cp "$headless"/run1/output.txt "$out/console-$machine.cp437"
iconv -f IBM437 -t UTF-8 "$headless"/run1/output.txt | tr -d '\r' > "$out/console-$machine.txt"
echo "Written: $out/screen-$machine.png (the screen during playback),"
echo "         $out/sound-$machine.wav (the sound, 44.1 kHz stereo),"
echo "         $out/console-$machine.txt (what the program printed, in UTF-8) and"
echo "         $out/console-$machine.cp437 (the same bytes as the program printed them)."
