#!/usr/bin/env bash
# The program loads only what its mode uses: the binary itself needs neither
# SDL2, X11, libpng, giflib nor zlib; --version, --help and a
# headless run map none of them nor the modules that bring them; a run that
# writes pages or a GIF maps the files' module with libpng and giflib, and
# nothing of the window or the terminal; the window maps its module, SDL2
# and the files' module, the terminal its module and the files' module but
# not SDL2. What is mapped is the dynamic loader's
# own account (LD_DEBUG).
#
#   check_loaded_libraries.sh CARTOON
# CARTOON runs the program; $CARTOON_PROGRAM_FILE, if set, is the program's
# file for readelf (in a cross build CARTOON is a launcher).
set -euo pipefail
cartoon=$1
program_file=${CARTOON_PROGRAM_FILE:-$cartoon}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
window='libSDL2|libX11|libxcb|cartoon-window'
terminal='cartoon-terminal'
files='libpng|libgif|libz\.|cartoon-files'
fail() { echo "FAIL: $*"; exit 1; }

needed=$(readelf -d "$program_file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no libraries the binary needs"
! grep -E "$window|$terminal|$files" <<<"$needed" || fail "the binary itself needs these"

# The shared objects a run of the program maps, one a line.
mapped() {
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$@" </dev/null >/dev/null 2>&1 || true
  cat "$work"/ld.* | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map.*/\1/p' | sort -u
  rm -f "$work"/ld.*
}
# A mode's name, the objects it must map (words), the pattern of those it
# must not map, then its command.
check() {
  local name=$1 must=$2 mustNot=$3 object objects
  shift 3
  objects=$(mapped "$@")
  grep -q 'libc\.so' <<<"$objects" || fail "$name: the loader's account is empty"
  for object in $must; do grep -q "$object" <<<"$objects" || fail "$name does not map $object"; done
  ! grep -E "$mustNot" <<<"$objects" || fail "$name maps these"
  echo "$name: $(wc -l <<<"$objects") shared objects"
}
check --version "" "$window|$terminal|$files" "$cartoon" --version
check --help "" "$window|$terminal|$files" "$cartoon" --help
check --headless "" "$window|$terminal|$files" "$cartoon" --headless --keys enter@1
check --dump-pages "cartoon-files.so libpng" "$window|$terminal" \
  "$cartoon" --headless --keys enter@1 --dump-pages "$work/pages"
check --export-gif "cartoon-files.so libgif" "$window|$terminal" "$cartoon" --export-gif "$work/replay.gif" --keys enter@1
check "a window" "cartoon-window.so libSDL2 cartoon-files.so" "$terminal" \
  env SDL_VIDEODRIVER=dummy "$cartoon" --keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0
check "the terminal" "cartoon-terminal.so cartoon-files.so" "$window" "$cartoon" --terminal
