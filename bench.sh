#!/usr/bin/env bash
# Builds everything and prints the project's figures: the program's near segment, the
# emulated PC's speed and the player's timing on it, the encoder's quality and speed, the
# picture converter's quality and speed, and how fast a DOSBox run of the tests goes.
set -euo pipefail
cd "$(dirname "$0")"
# python3-skimage brings the photographs the picture benchmark scores (CC0 or public domain);
# fonts-dejavu-core the typeface of its held-out text.
scripts/install-deps python3-skimage fonts-dejavu-core
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

near=$(( 0x$(nm build/src/vexo.elf | awk '$3 == "__near_file_end" { print $1 }') ))
echo "== vexo.exe near segment (code + data, without the recording): ${near} bytes (goal: under 4096)"
echo
echo "== emulated PC running vexo.exe"
build/bench/bench-machine build/dos/vexo.exe
bench/machine-before-after.sh build
bench/machine-whole-run.sh build
echo
echo "== speaker player on the emulated PC"
build/bench/bench-player build/dos/vexo.exe build/dos
echo
echo "== sound encoder"
build/bench/bench-encode
build/bench/bench-encode-cores
echo
echo "== picture converter"
build/bench/bench-picture
bench/picture-speed.sh build
echo
echo "== DOSBox, fast-forwarded"
bench/dosbox-speed.sh build
