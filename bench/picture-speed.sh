#!/usr/bin/env bash
# The Hercules picture's cost beside a plain error diffusion: CPU time (user + system, best of
# the runs) of vexo-picture making vexo.hgc and its preview from a photo, against ImageMagick
# resizing the same photo to 720x348 and dithering it to black and white by Floyd-Steinberg,
# for photos of 640x480 and 1024x768, each pair taken in turn in the same run.
# usage: bench/picture-speed.sh BUILD [RUNS]
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
photos=/usr/lib/python3/dist-packages/skimage/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The least CPU seconds of `runs` runs of the command, from the shell's own accounting.
best_cpu() {
  local TIMEFORMAT='%3U %3S' best=999999 times
  for _ in $(seq "$runs"); do
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    best=$(awk -v t="$times" -v b="$best" 'BEGIN { split(t, f, " "); c = f[1] + f[2]; print (c < b ? c : b) }')
  done
  echo "$best"
}

convert xc:black xc:white +append "$work/black-white.png"
echo "Hercules screen from a photo, CPU time (best of $runs): vexo-picture --adapter hgc against"
echo "ImageMagick's -resize 720x348! -dither FloydSteinberg -remap (black, white)"
printf '%-10s %-10s %9s %9s %7s\n' size photo "ours ms" "magick ms" ratio
for size in 640x480 1024x768; do
  ours_total=0 magick_total=0
  for photo in chelsea.png coffee.png astronaut.png rocket.jpg camera.png; do
    [ -f "$photos/$photo" ] || { echo "note: $photos/$photo not found (package python3-skimage)" >&2; continue; }
    input=$work/${photo%.*}-$size.png
    convert "$photos/$photo" -resize "$size!" -type TrueColor "PNG24:$input"
    ours=$(best_cpu "$build/tools/picture/vexo-picture" --adapter hgc -o "$work/out" "$input")
    magick=$(best_cpu convert "$input" -resize 720x348! -dither FloydSteinberg -remap "$work/black-white.png" \
      "$work/magick.png")
    ours_total=$(awk -v a="$ours_total" -v b="$ours" 'BEGIN { print a + b }')
    magick_total=$(awk -v a="$magick_total" -v b="$magick" 'BEGIN { print a + b }')
    awk -v s="$size" -v p="${photo%.*}" -v o="$ours" -v m="$magick" \
      'BEGIN { printf "%-10s %-10s %9.0f %9.0f %7.2f\n", s, p, o * 1000, m * 1000, o / m }'
  done
  awk -v s="$size" -v o="$ours_total" -v m="$magick_total" \
    'BEGIN { printf "%-10s %-10s %9.0f %9.0f %7.2f  (goal: at most 1)\n", s, "all", o * 1000, m * 1000, o / m }'
done
