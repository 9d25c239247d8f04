#!/usr/bin/env bash
# Installs the build and runs what was installed, from there alone.
# usage: install-test.sh prefix|deb BUILD_DIR
#   prefix  cmake --install into a temporary prefix: every file in its place, each manual page
#           read by man -l without a warning, and the installed tools run
#   deb     cpack -G DEB, its declared dependencies, and the package unpacked with dpkg -x into
#           an empty root whose tools run and remake the installed diskette image
set -euo pipefail
kind=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

tools=(vexo-encode vexo-picture vexo-compose vexo-machine vexo-disk)
data=(vexo.exe vexo.cga vexo.hgc vexo.img)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The tools under ROOT/bin run and say their version; the installed files are the build's; the
# installed vexo-disk makes the installed image again, byte for byte, from the installed files.
check_tree() {
  local root=$1 tool f
  for tool in "${tools[@]}"; do
    if [ ! -x "$root/bin/$tool" ]; then fail "no $root/bin/$tool"; continue; fi
    out=$("$root/bin/$tool" --version 2>&1) || fail "$tool --version failed: $out"
    [ "$out" = "$tool $version" ] || fail "$tool --version says '$out', not '$tool $version'"
  done
  for f in "${data[@]}"; do
    cmp -s "$root/share/vexo/$f" "$build/dos/$f" || fail "$root/share/vexo/$f is not the build's $f"
  done
  mkdir -p "$work/remade"
  cp "$root/share/vexo/vexo.exe" "$root/share/vexo/vexo.cga" "$root/share/vexo/vexo.hgc" "$work/remade/"
  "$root/bin/vexo-disk" "$work/remade" -o "$work/remade.img" > /dev/null || fail "the installed vexo-disk failed"
  cmp -s "$work/remade.img" "$root/share/vexo/vexo.img" || fail "the installed vexo-disk made another image"
  # The emulated PC runs the installed program up to its processor check.
  out=$("$root/bin/vexo-machine" "$root/share/vexo/vexo.exe" --cpu 286 2>&1) && code=0 || code=$?
  [ "$code" = 1 ] && grep -q "386" <<< "$out" || fail "the installed vexo-machine gave $code: $out"
  echo "$root: ${#tools[@]} tools and ${#data[@]} files checked"
}

case "$kind" in
  prefix)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
    check_tree "$prefix"
    for tool in "${tools[@]}"; do
      page=$prefix/share/man/man1/$tool.1.gz
      if [ ! -f "$page" ]; then fail "no manual page $page"; continue; fi
      # groff's warnings (a bad macro, a line it cannot fit) go to standard error. Neither
      # hyphenated nor justified, so that words and options are found as they are written.
      MANWIDTH=80 man --nh --nj -l "$page" > "$work/page.txt" 2> "$work/page.err" || fail "man -l $page failed"
      [ ! -s "$work/page.err" ] || fail "man -l $page warned: $(cat "$work/page.err")"
      for section in NAME SYNOPSIS DESCRIPTION OPTIONS; do
        grep -q "^$section" "$work/page.txt" || fail "$tool's manual page has no $section"
      done
      # Every option of --help is in the page, which is made from it.
      for option in $("$prefix/bin/$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" "$work/page.txt" || fail "$tool's manual page lacks $option"
      done
      grep -q "Exit status" "$work/page.txt" || fail "$tool's manual page does not give the exit status"
    done
    echo "manual pages read: ${#tools[@]}"
    ;;
  deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" ||
      { cat "$work/cpack.log"; exit 1; }
    deb=$(find "$work/package" -maxdepth 1 -name 'vexo_*.deb' -print -quit)
    [ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: cpack made no .deb"; exit 1; }
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # What dpkg-shlibdeps finds the tools linked with, each a package of its own.
    names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<< "$depends")
    for package in libc6 libstdc++6 libsndfile1 libpng16-16 libjpeg62-turbo libunicorn2; do
      grep -qxF "$package" <<< "$names" || fail "the package does not depend on $package"
    done
    dpkg -x "$deb" "$work/root"
    check_tree "$work/root/usr"
    for tool in "${tools[@]}"; do
      [ -f "$work/root/usr/share/man/man1/$tool.1.gz" ] || fail "the package has no manual page for $tool"
    done
    ;;
  *) echo "unknown check: $kind"; exit 2 ;;
esac
exit $status
