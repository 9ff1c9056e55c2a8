#!/usr/bin/env bash
# The cartoon in a real window under Xvfb: skip the drawing with Enter, see
# the picture's colours, speed up, end with Escape; save the shown page with
# F12; end by closing the window; end by SIGTERM. Each run must end within
# a second, with status 0 (SIGTERM: the orderly end, then death by the
# signal, 143 as the shell shows it).
set -euo pipefail
cartoon=$1
xprobe=$2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

# Starts the cartoon (in the folder $run_dir, if set) and finds its window.
start_cartoon() {
  (cd "${run_dir:-.}" && exec "$cartoon" "$@") >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" --name '^cartoon$' | head -n 1)
  xdotool windowfocus --sync "$window"
}

# Waits at most a second for the cartoon to end; fails unless its status is
# $2 (default 0).
expect_end() {
  local expected=${2:-0}
  for _ in $(seq 20); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0; wait "$pid" || status=$?
      pid=
      [ "$status" -eq "$expected" ] || { echo "FAIL: status $status, not $expected"; cat "$work/err"; exit 1; }
      return
    fi
    sleep 0.05
  done
  echo "FAIL: still running a second after $1"; exit 1
}

echo "== Enter, the picture, right arrow, Escape"
# Quick strokes; Enter once the first ring has begun (near frame 500 of
# about 4,000), so that the picture kept holds both colours.
start_cartoon --scale 2 --stroke-ms 1
for _ in $(seq 150); do
  read -r blue red < <("$xprobe" colours "$window")
  [ "$red" -gt 100 ] && break
  sleep 0.1
done
xdotool key Return
sleep 0.5
read -r blue red < <("$xprobe" colours "$window")
echo "light blue pixels: $blue, light red pixels: $red"
[ "$blue" -gt 100 ] && [ "$red" -gt 100 ] || { echo "FAIL: the picture's colours are missing"; exit 1; }
xdotool key Right
sleep 0.2
xdotool key Escape
expect_end "Escape"
[ "$(cat "$work/out")" = "1" ] || { echo "FAIL: standard output was '$(cat "$work/out")'"; exit 1; }

echo "== F12 saves the shown page, and is no key for the cartoon"
mkdir -p "$work/shots"
run_dir="$work/shots" start_cartoon --stroke-ms 0 --pass-ms 20 --dump-pages "$work/pages"
sleep 2  # the drawing is over: the shown page is one of pages 1 to 6
xdotool key F12
sleep 0.3
xdotool key Escape
expect_end "Escape after F12"
shots=("$work"/shots/cartoon-*.png)
[ "${#shots[@]}" -eq 1 ] && [ -f "${shots[0]}" ] || { echo "FAIL: no screenshot"; exit 1; }
grep -q "screenshot saved to ${shots[0]}" "$work/err" || { echo "FAIL: stderr did not say where"; cat "$work/err"; exit 1; }
matched=
for page in "$work"/pages/page[1-6].png; do cmp -s "$page" "${shots[0]}" && matched=$page; done
[ -n "$matched" ] || { echo "FAIL: the screenshot is none of the pages 1 to 6"; exit 1; }
echo "screenshot equals $(basename "$matched")"

echo "== closing the window"
start_cartoon --scale 1
sleep 0.3
"$xprobe" close "$window"
expect_end "the window was closed"
echo "== SIGTERM"
start_cartoon --scale 1 --dump-pages "$work/term-pages"
kill -TERM "$pid"
expect_end "SIGTERM" 143
[ -f "$work/term-pages/page7.png" ] || { echo "FAIL: no pages after SIGTERM"; exit 1; }
grep -qx "cartoon: stopped by SIGTERM" "$work/err" || { echo "FAIL: stderr did not say"; cat "$work/err"; exit 1; }
echo "passed"
