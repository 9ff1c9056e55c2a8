#!/usr/bin/env bash
# Resource use and pace of the real binary in a window under Xvfb:
# - CPU time during the paced drawing and during 10 seconds of replay at the
#   default speed and size (1280x960 on a 1920x1080 screen), time to the
#   first presented frame, and peak memory;
# - the pace kept: the drawing's length against its nominal length, and the
#   mean replay page against its nominal 46 ms, at 320x240, at 1280x960 and
#   full screen (from the window's own report, CARTOON_REPORT_TIMING), and
#   the CPU time of 5 seconds of the replay once the whole picture is drawn;
# - beside the program's, the display server's (Xvfb's) CPU time in the
#   drawing and the replay: the window has the server draw part of its
#   pictures.
# Usage: bench/resources.sh [path/to/cartoon] [extra cartoon options...]
set -euo pipefail
cartoon=${1:-build/cartoon}
shift || true
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xvfb xdotool)"; exit 1; }
done
work=$(mktemp -d)
trap 'kill "${pid:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
export HOME="$work"  # screenshots, should a key make one, stay here

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
percent() { awk -v t="$1" -v hz="$ticks" -v s="$2" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }
# CPU use of the program over `seconds`, in per cent of one core; the
# server's over the same time in server_cpu.
cpu_over() {
  local seconds=$1 before after server_before server_after
  before=$(cpu_ticks "$pid"); server_before=$(cpu_ticks "$xvfb")
  sleep "$seconds"
  after=$(cpu_ticks "$pid"); server_after=$(cpu_ticks "$xvfb")
  server_cpu=$(percent "$((server_after - server_before))" "$seconds")
  percent "$((after - before))" "$seconds"
}
start() {
  CARTOON_REPORT_TIMING=1 "$cartoon" "$@" >/dev/null 2>"$work/err" </dev/null &
  pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --pid "$pid" --name '^cartoon' | head -n 1)
  xdotool windowfocus --sync "$window"
}
finish() {
  xdotool key Escape
  wait "$pid" || true
  pid=
}

start "$@"
sleep 1
cpu_over 8 >"$work/cpu"; drawing=$(cat "$work/cpu"); drawing_server=$server_cpu
xdotool key Return
sleep 1
cpu_over 10 >"$work/cpu"; replay=$(cat "$work/cpu"); replay_server=$server_cpu
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
finish
first=$(sed -n 's/.*first frame presented \([0-9.]*\) ms.*/\1/p' "$work/err")

echo "| measure | value |"
echo "| --- | --- |"
echo "| CPU during the paced drawing | ${drawing}% of one core |"
echo "| CPU during the replay at the default speed | ${replay}% of one core |"
echo "| the display server's CPU meanwhile: drawing, replay | ${drawing_server}%, ${replay_server}% |"
echo "| start to first presented frame | ${first} ms |"
echo "| peak memory (resident) | $((peak / 1024)) MiB |"
echo
echo "| window | drawing at 1 ms a stroke: taken / nominal | replay page: mean / nominal | CPU in the replay of the whole picture |"
echo "| --- | --- | --- | --- |"
for size in "--scale 1" "" "--fullscreen"; do
  # shellcheck disable=SC2086
  start --stroke-ms 1 $size "$@"
  for _ in $(seq 200); do xdotool getwindowname "$window" | grep -q "a page" && break; sleep 0.05; done
  whole=$(cpu_over 5)
  finish
  drawn=$(sed -n 's/.*drawing: [0-9]* strokes in \([0-9.]*\) ms (nominal \([0-9.]*\) ms).*/\1 \/ \2 ms/p' "$work/err")
  paged=$(sed -n 's/.*replay: .* ms, \([0-9.]*\) ms a page (nominal \([0-9.]*\) ms).*/\1 \/ \2 ms/p' "$work/err")
  echo "| ${size:-default (1280x960)} | ${drawn} | ${paged} | ${whole}% |"
done
