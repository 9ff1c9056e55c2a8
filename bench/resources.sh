#!/usr/bin/env bash
# Resource use of the real binary in a window under Xvfb: CPU time during
# the paced drawing and during 10 seconds of replay at the default speed,
# time to the first presented frame, and peak memory.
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
export DISPLAY=":$(cat "$work/display")"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# CPU use over `seconds`, in per cent of one core.
cpu_over() {
  local seconds=$1 before after
  before=$(cpu_ticks); sleep "$seconds"; after=$(cpu_ticks)
  awk -v t="$((after - before))" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * t / hz / s }'
}

CARTOON_REPORT_TIMING=1 "$cartoon" "$@" >/dev/null 2>"$work/err" </dev/null &
pid=$!
window=$(timeout 10 xdotool search --sync --name '^cartoon$' | head -n 1)
xdotool windowfocus --sync "$window"
sleep 1
drawing=$(cpu_over 8)
xdotool key Return
sleep 1
replay=$(cpu_over 10)
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
xdotool key Escape
wait "$pid" || true
first=$(sed -n 's/.*first frame presented \([0-9.]*\) ms.*/\1/p' "$work/err")

echo "| measure | value |"
echo "| --- | --- |"
echo "| CPU during the paced drawing | ${drawing}% of one core |"
echo "| CPU during the replay at the default speed | ${replay}% of one core |"
echo "| start to first presented frame | ${first} ms |"
echo "| peak memory (resident) | $((peak / 1024)) MiB |"
