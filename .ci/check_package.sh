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
for file in ./usr/bin/cartoon ./usr/share/man/man6/cartoon.6.gz ./usr/share/applications/cartoon.desktop \
            ./usr/share/icons/hicolor/128x128/apps/cartoon.png ./usr/share/doc/cartoon/copyright \
            ./usr/share/doc/cartoon/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || { echo "FAIL: the package lacks $file"; exit 1; }
done
# Debian's package checker: no error and no warning.
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends lintian >/dev/null
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2 libpng16 libgif libstdc++6; do
  grep -q "$library" <<<"$depends" || { echo "FAIL: Depends does not name $library: $depends"; exit 1; }
done
DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" >/dev/null
pages=$(mktemp -d)
trap 'rm -rf "$pages"; dpkg -r cartoon >/dev/null 2>&1 || true' EXIT
/usr/bin/cartoon --headless --keys= --dump-pages "$pages" </dev/null >/dev/null
for n in 1 2 3 4 5 6; do
  build/tests/pagecmp "$pages/page$n.png" "tests/golden/page$n.png" || { echo "FAIL: installed binary's page $n differs"; exit 1; }
done
echo "package installs, declares its dependencies and draws the golden pages"
