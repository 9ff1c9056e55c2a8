#!/usr/bin/env bash
# The cartoon in a real window under Xvfb: skip the drawing with Enter, see
# the picture's colours, speed up, end with Escape; a single Enter ends the
# replay; Right then Escape in a slow replay both act; Pause holds the
# drawing, the replay and a failure's prompt, and the key after it only goes
# on; save the shown page
# with F12; the window's own pixels, as the X server shows them, are the
# page F12 saves in the drawing and the replay, and the replay's are its
# pages scaled, before and after a resize; end by closing the window; end by
# SIGTERM; a display nobody listens on, or too few file descriptors, are named; losing the display
# ends in order with the pages saved. Each run must end within a second (or
# as said), with status 0 (SIGTERM: the orderly end, then death by the
# signal, 143 as the shell shows it; a lost display: 3).
set -euo pipefail
cartoon=$1
xprobe=$2
windowcmp=$3
for tool in Xvfb xdotool script; do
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
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# Screenshots go to the current folder: no pictures folder in this home.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_PICTURES_DIR

# Starts the cartoon (in the folder $run_dir, if set) and finds its window.
start_cartoon() {
  (cd "${run_dir:-.}" && exec "$cartoon" "$@") >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" --name '^cartoon' | head -n 1)
  xdotool windowfocus --sync "$window"
}

# Waits at most a second (or $3 seconds) for the cartoon to end; fails
# unless its status is $2 (default 0).
expect_end() {
  local expected=${2:-0}
  for _ in $(seq $((${3:-1} * 20))); do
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

# The window's title during the replay: "cartoon — 2.3 s a page".
title() { xdotool getwindowname "$window"; }
wait_title() {
  for _ in $(seq 100); do title | grep -q "$1" && return; sleep 0.05; done
  echo "FAIL: the title '$(title)' never showed '$1'"; exit 1
}

echo "== a single Enter ends the replay"
start_cartoon --scale 1 --stroke-ms 0
wait_title "46 ms a page"
xdotool key Return
expect_end "a single Enter in the replay"

echo "== Right, then Escape 0.2 s later, at 2.3 s a page: both act"
CARTOON_REPORT_TIMING=1 start_cartoon --scale 1 --stroke-ms 0 --pass-ms 100
wait_title "2.3 s a page"
xdotool key Right
sleep 0.2
xdotool key Escape
# The Right arrow acts at the next page's pacing poll, after the rest of
# this pause; the Escape at the one after that, cutting the pause short.
expect_end "Right then Escape" 0 4
grep -q "the last pause was 1.2 s" "$work/err" || { echo "FAIL: the Right arrow did not act"; cat "$work/err"; exit 1; }

echo "== Pause holds the drawing, then the replay; the key that goes on is no key for the cartoon"
CARTOON_REPORT_TIMING=1 start_cartoon --scale 1 --stroke-ms 2
wait_title "drawing: Enter skips"
# Once the picture has begun, so that a drawing going on would show.
for _ in $(seq 100); do
  read -r blue red < <("$xprobe" colours "$window")
  [ "$blue" -gt 0 ] && break
  sleep 0.05
done
xdotool key Pause
wait_title "paused: any key goes on"
read -r before < <("$xprobe" colours "$window")
sleep 0.5
read -r after < <("$xprobe" colours "$window")
echo "held: light blue and light red pixels $before, then $after"
[ "$before" = "$after" ] || { echo "FAIL: the drawing went on while held"; exit 1; }
xdotool key Return  # goes on, and does not skip the drawing
wait_title "drawing: Enter skips"
sleep 0.3
title | grep -q "drawing" || { echo "FAIL: the Enter that went on skipped the drawing"; exit 1; }
xdotool key Return
wait_title "46 ms a page"
xdotool key Pause
wait_title "paused"
xdotool key Escape  # goes on, and does not end the replay
wait_title "46 ms a page"
sleep 0.3
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the Escape that went on ended the replay"; exit 1; }
xdotool key Escape
expect_end "Escape after the hold"
grep -q "held by the Pause key 2 times" "$work/err" || { echo "FAIL: the report has no holds"; cat "$work/err"; exit 1; }

echo "== at a failure's prompt Pause holds; the key that goes on does not answer it"
# The prompt is shown only when standard output is a terminal: script gives
# the program one (its input a FIFO held open, which never ends). 124 left
# arrows overflow the replay's pause: the report, then the prompt.
keys="enter@1"
for i in $(seq 124); do keys="$keys,left@$((2 * i))"; done
mkfifo "$work/keyboard"
exec 8<>"$work/keyboard"
script -qefc "'$cartoon' --scale 1 --stroke-ms 0 --pass-ms 0 --keys $keys" /dev/null \
  <"$work/keyboard" >"$work/out" 2>"$work/err" &
pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^cartoon' | head -n 1)
xdotool windowfocus --sync "$window"
wait_title "any key ends it"
xdotool key Pause
wait_title "paused: any key goes on"
xdotool key Return  # goes on only
wait_title "any key ends it"
sleep 0.5
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the Enter that went on answered the prompt"; exit 1; }
xdotool key a
expect_end "a key at the prompt" 6
exec 8>&-
grep -q "Hit any key to return to system" "$work/out" || { echo "FAIL: no prompt"; cat "$work/out"; exit 1; }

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

echo "== the window's own pixels are the page F12 saves, in the drawing and the replay; the replay's are its pages"
# Read from the X server, not the program's screenshot: what the window
# shows of changed dots, and what the replay shows again from the pictures
# it keeps there, must be what the program draws.
mkdir -p "$work/held-shots"
run_dir="$work/held-shots" start_cartoon --scale 2 --dump-pages "$work/shown-pages"
wait_title "drawing: Enter skips"
# Each picture is taken in one request to the server; every one must be one
# of the pages. Then, held by the Pause key, the window shows the page that
# F12 saves (the title says the screenshot until its note is gone).
hold_and_save() {
  xdotool key Pause
  wait_title "paused"
  "$xprobe" picture "$window" "$work/held-$1.ppm"
  # The screenshot's name is taken before its picture is written: it is
  # whole once the program says where it saved it (slow under an emulator).
  local saved
  saved=$(grep -c "screenshot saved to" "$work/err" || true)
  xdotool key F12
  for _ in $(seq 200); do [ "$(grep -c "screenshot saved to" "$work/err" || true)" -gt "$saved" ] && break; sleep 0.05; done
  mv "$work"/held-shots/cartoon-*.png "$work/held-shots/$1.png" 2>/dev/null ||
    { echo "FAIL: F12 saved no screenshot while held at $1"; cat "$work/err"; exit 1; }
  xdotool key Escape  # goes on
  wait_title "$2"
}
check_window_pictures() {
  local n
  for n in 1 2 3 4 5; do
    "$xprobe" picture "$window" "$work/window-$1-$n.ppm"
    [ "$(sed -n 2p "$work/window-$1-$n.ppm")" = "${1/x/ }" ] || { echo "FAIL: the window is not $1"; exit 1; }
    sleep 0.13
  done
  hold_and_save "$1" "46 ms a page"
}
sleep 1.5
hold_and_save drawing "drawing: Enter skips"
xdotool key Return
wait_title "46 ms a page"
# Two sizes: twice the picture, then one that mixes the edges of dots.
sleep 1  # a few cycles of the replay: its pages come from the pictures kept
check_window_pictures 640x480
xdotool windowsize --sync "$window" 700 530
sleep 1
check_window_pictures 700x530
xdotool key Escape
expect_end "Escape after the window's pictures"
for picture in "$work"/window-*.ppm; do
  "$windowcmp" "$picture" "$work"/shown-pages/page[1-6].png >/dev/null ||
    { echo "FAIL: the window showed a picture that is none of the pages"; exit 1; }
done
for size in drawing 640x480 700x530; do
  "$windowcmp" "$work/held-$size.ppm" "$work/held-shots/$size.png" >/dev/null ||
    { echo "FAIL: the window held by Pause at $size did not show the page F12 saved"; exit 1; }
done
echo "every picture of the replay is one of the pages 1 to 6, and a held one is the page F12 saved"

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
echo "== a display nobody listens on is named"
status=0
DISPLAY=:4321 "$cartoon" >"$work/out" 2>"$work/err" </dev/null || status=$?
grep -q "cannot reach the display ':4321': no X server is listening there" "$work/err" ||
  { echo "FAIL: the message does not say why"; cat "$work/err"; exit 1; }

echo "== too few file descriptors are named as the cause"
# (not under the sanitizers, which need files of their own to report, nor in
# an emulator, $CARTOON_EMULATOR, whose own files and launcher take the same
# descriptors as the program's)
if [ -n "${CARTOON_EMULATOR:-}" ]; then echo "skipped: in an emulator"
elif ldd "$cartoon" | grep -q libasan; then echo "skipped: sanitizer build"; else
status=0
# Room for the program and its libraries, not for SDL and a connection
# (whatever the test runner left open is closed first).
(exec >"$work/out" 2>"$work/err" </dev/null
 for fd in $(seq 3 30); do eval "exec $fd>&-"; done
 ulimit -n 4; exec "$cartoon") || status=$?
grep -q "open files (see ulimit -n)" "$work/err" || { echo "FAIL: the message does not say why"; cat "$work/err"; exit 1; }
fi

echo "== losing the display ends in order, with the pages saved"
start_cartoon --scale 1 --dump-pages "$work/lost"
sleep 0.3
kill "$xvfb"; wait "$xvfb" 2>/dev/null || true; xvfb=
expect_end "the display was lost" 3
grep -q "connection to the display .* was lost" "$work/err" || { echo "FAIL: no word of the lost display"; cat "$work/err"; exit 1; }
[ -f "$work/lost/page7.png" ] || { echo "FAIL: the pages were not saved"; exit 1; }
echo "passed"
