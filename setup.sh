#!/usr/bin/env bash
# Installs what the build needs (Debian 12), builds, and then either runs the
# cartoon (default; any further arguments go to it) or the tests (--test).
# --web builds the web page into build-web/site/ and serves it on 127.0.0.1
# (port 8080, or $CARTOON_WEB_PORT); --web --no-serve builds it and stops.
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-}"
if [ "$mode" = "--web" ]; then
  case "${2:-}" in
    ""|--no-serve) ;;
    *) echo "usage: ./setup.sh --web [--no-serve]" >&2; exit 2 ;;
  esac
fi

# What the program itself needs: the compiler, SDL2 and X11 for the window,
# libpng, zlib and giflib for the files.
packages=(build-essential cmake pkg-config file dpkg-dev
          libsdl2-dev libx11-dev libpng-dev zlib1g-dev libgif-dev console-setup-linux)
# The tests and the benchmarks (hyperfine times the whole program: bench/startup.sh).
[ "$mode" = "--test" ] && packages+=(libgtest-dev libgmock-dev libbenchmark-dev hyperfine)
# The tests also drive the window under a virtual X server.
[ "$mode" = "--test" ] && packages+=(xvfb xdotool python3-pil)
# ... and play in real terminal emulators there (sixel in xterm, kitty's graphics),
# also through tmux.
[ "$mode" = "--test" ] && packages+=(xterm kitty tmux)
# The web page: emscripten; its tests run in Debian's chromium.
[ "$mode" = "--test" ] || [ "$mode" = "--web" ] && packages+=(emscripten)
[ "$mode" = "--test" ] && packages+=(chromium)
# CI fuzzes the command line and the keystroke decoder with clang's libFuzzer.
[ "$mode" = "--test" ] && packages+=(clang libclang-rt-14-dev)
# CARTOON_SETUP_LIST=1: say which packages this mode needs, and stop.
if [ "${CARTOON_SETUP_LIST:-}" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm, unless the machine has them from elsewhere already.
if [ "$mode" = "--test" ] || [ "$mode" = "--web" ]; then
  command -v node > /dev/null || missing+=(nodejs)
  [ "$mode" = "--test" ] && { command -v npm > /dev/null || missing+=(npm); }
fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}"
fi

werror=OFF
[ "$mode" = "--test" ] && werror=ON  # developers and CI: warnings are errors

# The web page: emscripten's build beside the native one. Its linker's
# JavaScript tools find their modules (acorn) in Debian's node path.
build_web() {
  export NODE_PATH=/usr/share/nodejs
  emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DCARTOON_WERROR="$werror" \
    -DCARTOON_TESTS="$([ "$mode" = "--test" ] && echo ON || echo OFF)"
  cmake --build build-web -j "$(nproc)"
}

if [ "$mode" = "--web" ]; then
  build_web
  echo "The page is in $(pwd)/build-web/site/ (index.html and all it loads)."
  [ "${2:-}" = "--no-serve" ] && exit 0
  exec node tests/web/serve.mjs build-web/site "${CARTOON_WEB_PORT:-8080}"
fi

# Only the program unless the tests are asked for.
with_tests=OFF
[ "$mode" = "--test" ] && with_tests=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARTOON_WERROR="$werror" \
  -DCARTOON_TESTS="$with_tests" -DCARTOON_BENCHMARKS="$with_tests"
cmake --build build -j "$(nproc)"

if [ "$mode" = "--test" ]; then
  ctest --test-dir build --output-on-failure -j "$(nproc)"
  # The page's tests: playwright-core from the lock file drives chromium.
  npm ci --no-audit --no-fund
  build_web
  ctest --test-dir build-web --output-on-failure -j "$(nproc)"
else
  exec ./build/cartoon "$@"
fi
