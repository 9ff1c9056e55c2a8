#!/usr/bin/env bash
# Builds the Debian package, checks its contents and declared dependencies,
# installs it with apt (which brings the dependencies), runs the installed
# binary against the golden pages, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/cartoon_*_amd64.deb)
echo "== $deb"
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Architecture|Depends|Section):'
contents=$(dpkg-deb -c "$deb")
modules=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cartoon
for file in ./usr/bin/cartoon "$modules/cartoon-window.so" "$modules/cartoon-terminal.so" "$modules/cartoon-files.so" \
            ./usr/share/man/man6/cartoon.6.gz ./usr/share/applications/cartoon.desktop \
            ./usr/share/icons/hicolor/128x128/apps/cartoon.png ./usr/share/doc/cartoon/copyright \
            ./usr/share/doc/cartoon/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || { echo "FAIL: the package lacks $file"; exit 1; }
done
# Debian's package checker: no error and no warning.
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends lintian >/dev/null
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
# The program's own libraries and its modules' (the window's SDL2 and X11):
# dpkg-shlibdeps reads them all.
for library in libsdl2 libx11 libpng16 libgif libstdc++6; do
  grep -q "$library" <<<"$depends" || { echo "FAIL: Depends does not name $library: $depends"; exit 1; }
done
DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" >/dev/null
pages=$(mktemp -d)
trap 'rm -rf "$pages"; dpkg -r cartoon >/dev/null 2>&1 || true' EXIT
/usr/bin/cartoon --headless --keys= --dump-pages "$pages" </dev/null >/dev/null
for n in 1 2 3 4 5 6; do
  build/tests/pagecmp "$pages/page$n.png" "tests/golden/page$n.png" || { echo "FAIL: installed binary's page $n differs"; exit 1; }
done
# The installed program finds its modules (the terminal's says that standard
# output is not a terminal; a missing one would say it cannot be found).
err=$(/usr/bin/cartoon --terminal </dev/null 2>&1 >/dev/null) || true
[ "$err" = "cartoon: standard output is not a terminal" ] || { echo "FAIL: the installed terminal: $err"; exit 1; }
err=$(SDL_VIDEODRIVER=dummy /usr/bin/cartoon --keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0 </dev/null 2>&1 >/dev/null) ||
  { echo "FAIL: the installed window: $err"; exit 1; }
echo "package installs, declares its dependencies, draws the golden pages and finds its modules"
