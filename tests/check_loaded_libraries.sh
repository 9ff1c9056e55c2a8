#!/usr/bin/env bash
# The program loads only what its mode uses: the binary itself needs neither
# SDL2, X11, libpng, giflib nor zlib; --version, --help and a
# headless run map none of them nor the modules that bring them; a run that
# writes pages or a GIF maps the files' module with libpng and giflib, and
# nothing of the window or the terminal; the window maps its module, SDL2
# and the files' module, the terminal its module and the files' module but
# not SDL2. What is mapped is the dynamic loader's
# own account (LD_DEBUG). Where the program carries its part of the C++
# runtime (it needs no libstdc++), the modes that open nothing map no
# libstdc++ either, and the program exports none of the runtime's own
# functions, which a module's libstdc++ would otherwise bind to.
#
#   check_loaded_libraries.sh CARTOON
# CARTOON runs the program; $CARTOON_PROGRAM_FILE, if set, is the program's
# file for readelf (in a cross build CARTOON is a launcher);
# $CARTOON_PRIVATE_CXX_RUNTIME, if ON, says the build links the C++
# runtime's parts into the program.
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
nothing_opened="$window|$terminal|$files"
if [ "${CARTOON_PRIVATE_CXX_RUNTIME:-OFF}" = ON ]; then
  ! grep -q 'libstdc++' <<<"$needed" || fail "the program needs libstdc++, though it carries its part of it"
  nothing_opened="$nothing_opened|libstdc\+\+"
  # Throwing, catching, allocating and the runtime's strings and streams.
  runtime='__cxa_throw|__cxa_begin_catch|__gxx_personality_v0|_Znwm|_ZdlPv|_ZSt4cout|_ZNSt6locale'
  exported=$(readelf --dyn-syms -W "$program_file" | awk '$7 != "UND" && NF >= 8 {print $8}')
  [ -n "$exported" ] || fail "readelf found nothing the program exports"
  ! grep -E "^($runtime)" <<<"$exported" || fail "the program exports these of the C++ runtime"
fi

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
check --version "" "$nothing_opened" "$cartoon" --version
check --help "" "$nothing_opened" "$cartoon" --help
check --headless "" "$nothing_opened" "$cartoon" --headless --keys enter@1
check --dump-pages "cartoon-files.so libpng" "$window|$terminal" \
  "$cartoon" --headless --keys enter@1 --dump-pages "$work/pages"
check --export-gif "cartoon-files.so libgif" "$window|$terminal" "$cartoon" --export-gif "$work/replay.gif" --keys enter@1
check "a window" "cartoon-window.so libSDL2 cartoon-files.so" "$terminal" \
  env SDL_VIDEODRIVER=dummy "$cartoon" --keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0
check "the terminal" "cartoon-terminal.so cartoon-files.so" "$window" "$cartoon" --terminal
