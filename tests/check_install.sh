#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the binary, its modules (the
# window's, the terminal's and the files'), the manual page, the desktop entry and the icon where a Linux desktop looks for
# them, and the installed binary draws the picture and finds its modules.
set -euo pipefail
build=$1
golden=$2
pagecmp=$3
moduledir=$4  # below the prefix
# $CARTOON_EMULATOR: the words that run the installed program in a cross build.
read -ra emulator <<<"${CARTOON_EMULATOR:-}"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/cartoon share/man/man6/cartoon.6.gz share/applications/cartoon.desktop \
            share/icons/hicolor/128x128/apps/cartoon.png; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file is not installed"; exit 1; }
done
# The modules: mapped, never run, so not executable.
for module in cartoon-window.so cartoon-terminal.so cartoon-files.so; do
  [ -f "$prefix/$moduledir/$module" ] || { echo "FAIL: $moduledir/$module is not installed"; exit 1; }
  [ "$(stat -c %a "$prefix/$moduledir/$module")" = 644 ] ||
    { echo "FAIL: $module is installed with mode $(stat -c %a "$prefix/$moduledir/$module")"; exit 1; }
done
# The window and the terminal find the files' module beside them, wherever
# they are installed: their RUNPATH is their own folder, nothing else.
for module in cartoon-window.so cartoon-terminal.so; do
  runpath=$(readelf -d "$prefix/$moduledir/$module" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || { echo "FAIL: $module has the RUNPATH '$runpath'"; exit 1; }
  readelf -d "$prefix/$moduledir/$module" | grep -q '(NEEDED).*\[cartoon-files\.so\]' ||
    { echo "FAIL: $module does not need cartoon-files.so"; exit 1; }
done
gzip -t "$prefix/share/man/man6/cartoon.6.gz"
grep -q '^Exec=cartoon$' "$prefix/share/applications/cartoon.desktop"
grep -q '^Icon=cartoon$' "$prefix/share/applications/cartoon.desktop"
"${emulator[@]}" "$prefix/bin/cartoon" --headless --keys= --dump-pages "$prefix/pages" </dev/null >/dev/null
for n in 1 2 3 4 5 6; do
  "$pagecmp" "$prefix/pages/page$n.png" "$golden/page$n.png" || { echo "FAIL: page $n differs from the golden page"; exit 1; }
done
# The installed binary finds its modules from its own folder: a window (SDL's
# dummy display) plays through to Enter, and the terminal's module is the
# one that says that standard output is not a terminal.
status=0
err=$(SDL_VIDEODRIVER=dummy "${emulator[@]}" "$prefix/bin/cartoon" --keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0 \
      </dev/null 2>&1 >/dev/null) || status=$?
[ "$status" = 0 ] && [ -z "$err" ] || { echo "FAIL: the installed window ended with $status: $err"; exit 1; }
status=0
err=$("${emulator[@]}" "$prefix/bin/cartoon" --terminal </dev/null 2>&1 >/dev/null) || status=$?
[ "$status" = 2 ] && [ "$err" = "cartoon: standard output is not a terminal" ] ||
  { echo "FAIL: the installed terminal ended with $status: $err"; exit 1; }
echo "installed, drawing and finding its modules"
