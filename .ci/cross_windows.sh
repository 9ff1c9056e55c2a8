#!/usr/bin/env bash
# The Windows program, from Debian 12: installs Debian's mingw-w64 compiler
# and wine, builds zlib, libpng, giflib and SDL2 for Windows from Debian's
# source packages (kept in ${CARTOON_WIN_DEPS:-~/.cache/cartoon-win-deps},
# outside the tree), cross builds cartoon.exe with warnings as errors into
# build-win/, runs its tests under wine (against the native program in
# build/, which it builds if it is missing), and makes
# build-win/cartoon-VERSION-windows-x86_64.zip.
#   .ci/cross_windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev googletest cmake make pkg-config console-setup-linux
          xvfb xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -o DPkg::Lock::Timeout=600 >/dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

deps="${CARTOON_WIN_DEPS:-$HOME/.cache/cartoon-win-deps}"
if [ "$(id -u)" -eq 0 ]; then
  .ci/windows_deps.sh "$deps"
else
  sudo .ci/windows_deps.sh "$deps"  # it adds Debian's source list
fi

# The native program and page comparer the Windows program is held to.
if [ ! -x build/cartoon ] || [ ! -x build/tests/pagecmp ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j4 --target cartoon pagecmp >/dev/null
fi

# One wine prefix for the build's and the tests' runs, made once, removed at the end.
wine_home=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$wine_home"' EXIT
export WINEPREFIX="$wine_home/wine" WINEDEBUG=-all
tools/wine_run.sh cmd /c exit >/dev/null 2>&1 || true

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCARTOON_WIN_DEPS="$deps/prefix" \
  -DCARTOON_WERROR=ON >/dev/null
cmake --build build-win -j4 >/dev/null
ctest --test-dir build-win --output-on-failure -j4
cmake --build build-win --target cartoon_zip >/dev/null

# The zip runs where it is unpacked: its program draws the native pages.
zip=$(ls build-win/cartoon-*-windows-x86_64.zip)
unpacked="$wine_home/unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
program=$(find "$unpacked" -name cartoon.exe)
tools/wine_run.sh "$program" --headless --keys= --dump-pages "$unpacked/pages" </dev/null >/dev/null
for p in 1 2 3 4 5 6; do build/tests/pagecmp tests/golden/page$p.png "$unpacked/pages/page$p.png"; done
echo "$zip: $(python3 -c 'import sys, zipfile; print(", ".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
echo "the Windows build took $(($(date +%s) - started)) s"
