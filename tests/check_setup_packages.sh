#!/bin/sh
# The packages setup.sh asks for in each mode: the plain one (build and run
# the program) takes no test, benchmark, browser or web toolchain package.
set -eu
setup="$1/setup.sh"
plain=$(CARTOON_SETUP_LIST=1 "$setup")
tests=$(CARTOON_SETUP_LIST=1 "$setup" --test)
web=$(CARTOON_SETUP_LIST=1 "$setup" --web)
status=0
for package in libgtest-dev libgmock-dev libbenchmark-dev hyperfine xvfb chromium emscripten clang kitty tmux; do
  if printf '%s\n' "$plain" | grep -qx "$package"; then
    echo "plain ./setup.sh asks for $package"; status=1
  fi
  if ! printf '%s\n' "$tests" | grep -qx "$package"; then
    echo "./setup.sh --test does not ask for $package"; status=1
  fi
done
for package in libsdl2-dev libpng-dev libgif-dev; do
  printf '%s\n' "$plain" | grep -qx "$package" || { echo "plain ./setup.sh lacks $package"; status=1; }
done
printf '%s\n' "$web" | grep -qx emscripten || { echo "./setup.sh --web lacks emscripten"; status=1; }
printf '%s\n' "$web" | grep -qx libgtest-dev && { echo "./setup.sh --web asks for libgtest-dev"; status=1; }
exit $status
