#!/usr/bin/env bash
# Prints the exact bytes the program writes to standard output (code page 437, CR LF lines):
# with --no-picture, those of a run that finds no "vexo.cga": the message and the bell first.
set -euo pipefail

line() { printf '%s\r\n' "$1"; }
repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%b' "$1"; done; }
edge() { printf '%b' "$1"; repeat '\xcd' 37; printf '%b\r\n' "$2"; }
inner() { printf '\xba%s\xba\r\n' "$1"; }
blank=$(printf '%37s' '')

if [ "${1:-}" = --no-picture ]; then
  line 'Failed to open screen image file!'
  printf '\a'
fi
printf '\r\n'
edge '\xc9' '\xbb'
inner "$blank"
inner '      VEXO BRELLOM - (1942 - 1970)   '
inner "$blank"
inner '        The Best There Ever Was!     '
inner "$blank"
edge '\xc8' '\xbc'
repeat '\r\n' 9
line '  - Programming by QUOLBERANTIX -'
