#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the binary, the manual page,
# the desktop entry and the icon where a Linux desktop looks for them, and
# the installed binary draws the picture.
set -euo pipefail
build=$1
golden=$2
pagecmp=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/cartoon share/man/man6/cartoon.6.gz share/applications/cartoon.desktop \
            share/icons/hicolor/128x128/apps/cartoon.png; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file is not installed"; exit 1; }
done
gzip -t "$prefix/share/man/man6/cartoon.6.gz"
grep -q '^Exec=cartoon$' "$prefix/share/applications/cartoon.desktop"
grep -q '^Icon=cartoon$' "$prefix/share/applications/cartoon.desktop"
"$prefix/bin/cartoon" --headless --keys= --dump-pages "$prefix/pages" </dev/null >/dev/null
for n in 1 2 3 4 5 6; do
  "$pagecmp" "$prefix/pages/page$n.png" "$golden/page$n.png" || { echo "FAIL: page $n differs from the golden page"; exit 1; }
done
echo "installed and drawing"
