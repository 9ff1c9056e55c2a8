#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds, and then either runs the
# cartoon (default; any further arguments go to it) or the tests (--test).
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config file dpkg-dev
          libsdl2-dev libx11-dev libpng-dev zlib1g-dev libgif-dev console-setup-linux
          libsixel-dev
          libgtest-dev libgmock-dev libbenchmark-dev)
# The tests also drive the window under a virtual X server.
[ "${1:-}" = "--test" ] && packages+=(xvfb xdotool python3-pil)
# ... and play in real terminal emulators there (sixel in xterm, kitty's graphics).
[ "${1:-}" = "--test" ] && packages+=(xterm kitty)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

werror=OFF
[ "${1:-}" = "--test" ] && werror=ON  # developers and CI: warnings are errors
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOON_WERROR="$werror"
cmake --build build -j "$(nproc)"

if [ "${1:-}" = "--test" ]; then
  ctest --test-dir build --output-on-failure -j "$(nproc)"
else
  exec ./build/cartoon "$@"
fi
