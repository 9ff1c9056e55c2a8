#!/usr/bin/env bash
# The Windows program's window under wine on Xvfb: after the drawing, F12
# saves the shown page into the user's Pictures folder, and its dots equal
# one of the pages 1 to 6 the program writes at its end; Escape ends it, in
# order, with status 0 (skipped where Xvfb or xdotool is missing).
#   e2e_window.sh CARTOON_EXE NATIVE_PAGECMP WINE_RUN
set -euo pipefail
exe=$1 pagecmp=$2 wine_run=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$pagecmp" ] || { echo "FAIL: $pagecmp is missing: build the native program first"; exit 1; }

work=$(mktemp -d)
cleanup() {
  [ -n "${runner:-}" ] && kill "$runner" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# A wine prefix of this test's own, whose Pictures folder only it uses (in
# a home of its own, which wine links the folder to when it has one).
export HOME="$work/home"
export WINEPREFIX="$work/wine"
mkdir -p "$HOME/Pictures"

"$wine_run" "$exe" --stroke-ms 0 --pass-ms 20 --dump-pages "$work/pages" </dev/null >"$work/out" 2>"$work/err" &
runner=$!
window=
for _ in $(seq 900); do  # a new wine prefix is made first
  window=$(xdotool search --onlyvisible --name '^cartoon' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window"; cat "$work/err"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowactivate "$window" 2>/dev/null || true
sleep 3  # the drawing is over: the shown page is one of pages 1 to 6
xdotool key --window "$window" F12 2>/dev/null || xdotool key F12
for _ in $(seq 50); do grep -q "screenshot saved to" "$work/err" && break; sleep 0.1; done
xdotool key --window "$window" Escape 2>/dev/null || xdotool key Escape
status=
for _ in $(seq 100); do
  if ! kill -0 "$runner" 2>/dev/null; then
    status=0
    wait "$runner" || status=$?
    runner=
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || { echo "FAIL: still running 10 seconds after Escape"; cat "$work/err"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: status $status after Escape"; cat "$work/err"; exit 1; }
[ "$(cat "$work/out")" = 1 ] || { echo "FAIL: standard output was '$(cat "$work/out")'"; exit 1; }
echo "the window ended at Escape with status 0"

# The screenshot, in the Pictures folder Windows names for the user.
grep -q "screenshot saved to .*Pictures.*cartoon-.*\.png" "$work/err" ||
  { echo "FAIL: no screenshot was said to be saved in Pictures"; cat "$work/err"; exit 1; }
shot=$(find "$WINEPREFIX/drive_c/users" "$HOME/Pictures" -name 'cartoon-*.png' 2>/dev/null | head -n 1)
[ -n "$shot" ] || { echo "FAIL: the screenshot is not in the Pictures folder"; cat "$work/err"; exit 1; }
matched=
for page in "$work"/pages/page[1-6].png; do "$pagecmp" "$page" "$shot" 2>/dev/null && matched=$page; done
[ -n "$matched" ] || { echo "FAIL: the screenshot is none of the pages 1 to 6"; exit 1; }
echo "the screenshot in Pictures equals $(basename "$matched")"
