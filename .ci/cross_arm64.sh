#!/usr/bin/env bash
# The program for arm64 Linux (a Raspberry Pi with a 64-bit system), built on
# this x86-64 Debian machine: installs Debian's aarch64 cross compiler, the
# :arm64 libraries and qemu-user; cross builds (Release, warnings as errors)
# into build-arm64/; runs the tests there in qemu-user; has the arm64
# program and the native one draw the same runs and export the same GIFs,
# and compares them decoded; builds build-arm64/cartoon_VERSION_arm64.deb and
# checks it with lintian and by running what it holds.
#
#   .ci/cross_arm64.sh      (as root, or with sudo; CI runs it from .ci/run)
#
# The native program is build/cartoon (./setup.sh builds it; so does this
# script where it is missing). CARTOON_JOBS: parallel build jobs (default:
# nproc); the tests run at most 4 at once, as measured, since in qemu each
# runs several times slower than natively.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CARTOON_JOBS:-$(nproc)}
test_jobs=$((jobs < 4 ? jobs : 4))
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

echo "== arm64: the cross compiler, the :arm64 libraries and qemu-user =="
packages=(build-essential cmake pkg-config file dpkg-dev console-setup-linux libsdl2-dev libx11-dev libpng-dev
          zlib1g-dev libgif-dev g++-aarch64-linux-gnu qemu-user libsdl2-dev:arm64 libx11-dev:arm64
          libpng-dev:arm64 zlib1g-dev:arm64 libgif-dev:arm64 libgtest-dev:arm64 lintian
          python3-pil)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_cmd[@]}" dpkg --add-architecture arm64
  "${sudo_cmd[@]}" apt-get update -o DPkg::Lock::Timeout=600 >/dev/null
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
qemu=(qemu-aarch64 -L /)

if [ ! -x build/cartoon ]; then
  echo "== the native program =="
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOON_TESTS=OFF -DCARTOON_BENCHMARKS=OFF >/dev/null
  cmake --build build -j "$jobs" --target cartoon >/dev/null
fi

echo "== arm64: cross build (Release, warnings as errors) =="
started=$SECONDS
cmake -S . -B build-arm64 --toolchain cmake/toolchain-aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCARTOON_WERROR=ON -DCARTOON_BENCHMARKS=OFF >/dev/null
cmake --build build-arm64 -j "$jobs" >/dev/null
file build-arm64/cartoon | grep -q 'ARM aarch64' || { echo "FAIL: build-arm64/cartoon is not an arm64 program"; exit 1; }
echo "built in $((SECONDS - started)) s"

echo "== arm64: the tests in qemu-user =="
started=$SECONDS
log=$(mktemp)
ctest --test-dir build-arm64 --output-on-failure -j "$test_jobs" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
grep -E 'tests passed|Total Test time' "$log"
rm -f "$log"
echo "tested in $((SECONDS - started)) s"

echo "== arm64: the pages and GIFs against the native program's, decoded =="
started=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same runs by both programs: the whole drawing, Enter at polls across
# the drawing and the replay, and the GIFs with and without the drawing.
runs=("full --keys=")
for poll in 1 2 7 253 700 1500 2500 3001 3948 3949; do runs+=("enter$poll --keys enter@$poll"); done
draw() {  # folder, then the command that runs the program
  local folder=$1 name arguments
  shift
  for run in "${runs[@]}"; do
    read -r name arguments <<<"$run"
    # shellcheck disable=SC2086  # the run's arguments are words
    "$@" --headless $arguments --dump-pages "$folder/$name" </dev/null >/dev/null
  done
  "$@" --export-gif "$folder/replay.gif" --keys= </dev/null >/dev/null
  "$@" --export-gif "$folder/drawing.gif" --with-drawing --keys= </dev/null >/dev/null
  "$@" --export-gif "$folder/scaled.gif" --scale 3 --keys= </dev/null >/dev/null
}
draw "$work/native" build/cartoon
draw "$work/arm64" "${qemu[@]}" build-arm64/cartoon
pairs=()
for run in "${runs[@]}"; do pairs+=("$work/native/${run%% *}" "$work/arm64/${run%% *}"); done
for gif in replay drawing scaled; do pairs+=("$work/native/$gif.gif" "$work/arm64/$gif.gif"); done
result=$(/usr/bin/python3 .ci/compare_pictures.py "${pairs[@]}") || { grep -v '^same' <<<"$result"; exit 1; }
echo "$(grep -c '^same' <<<"$result") pictures the same ($(grep -c 'the same bytes' <<<"$result") also byte for byte)"
echo "compared in $((SECONDS - started)) s"

echo "== arm64: the Debian package =="
(cd build-arm64 && rm -f cartoon_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-arm64/cartoon_*_arm64.deb)
echo "$deb"
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "FAIL: the package is not for arm64"; exit 1; }
contents=$(dpkg-deb -c "$deb")
modules=./usr/lib/aarch64-linux-gnu/cartoon
for file in ./usr/bin/cartoon "$modules/cartoon-window.so" "$modules/cartoon-terminal.so" "$modules/cartoon-files.so" \
            ./usr/share/man/man6/cartoon.6.gz ./usr/share/doc/cartoon/copyright; do
  grep -q " $file\$" <<<"$contents" || { echo "FAIL: the package lacks $file"; exit 1; }
done
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2 libx11 libpng16 libgif libstdc++6; do
  grep -q "$library" <<<"$depends" || { echo "FAIL: Depends does not name $library: $depends"; exit 1; }
done
# apt would install it with its dependencies (a dry run: nothing changes here).
apt-get install -s "./$deb" >/dev/null || { echo "FAIL: apt cannot install the package"; exit 1; }
# What the package holds, unpacked: the program draws the native pages and
# finds its modules from its own folder.
dpkg-deb -x "$deb" "$work/unpacked"
"${qemu[@]}" "$work/unpacked/usr/bin/cartoon" --headless --keys= --dump-pages "$work/unpacked-pages" \
  </dev/null >/dev/null
/usr/bin/python3 .ci/compare_pictures.py "$work/native/full" "$work/unpacked-pages" >/dev/null ||
  { echo "FAIL: the packaged program's pages differ from the native ones"; exit 1; }
err=$("${qemu[@]}" "$work/unpacked/usr/bin/cartoon" --terminal </dev/null 2>&1 >/dev/null) || true
[ "$err" = "cartoon: standard output is not a terminal" ] || { echo "FAIL: the packaged terminal: $err"; exit 1; }
echo "the arm64 package is clean, installable, draws the native pages and finds its modules"
