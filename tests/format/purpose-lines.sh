#!/usr/bin/env bash
# Every source file git tracks opens with a comment saying what it is for: its first line is a
# comment (// or /* in C++ and assembly, # in assembly, scripts and CMake files; a script's #!
# line may come first), so that "#pragma once" or an #include is never the first thing a reader meets.
# usage: purpose-lines.sh SOURCE_DIR
set -uo pipefail
cd "$1"
missing=()
while IFS= read -r file; do
  first=$(head -n 1 -- "$file")
  case "$file" in
    *.cpp | *.hpp | *.h | *.c) [[ $first == //* || $first == /\** ]] || missing+=("$file") ;;
    *.S | *.inc) [[ $first == /\** || $first == '# '* ]] || missing+=("$file") ;;
    *)
      [[ $first == '#!'* ]] && first=$(sed -n 2p -- "$file")
      [[ $first == '# '* ]] || missing+=("$file")
      ;;
  esac
done < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' '*.S' '*.inc' '*.sh' 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
if [ ${#missing[@]} -gt 0 ]; then
  echo "these files do not open with a line saying what they are for:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
