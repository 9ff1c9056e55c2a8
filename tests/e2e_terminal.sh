#!/usr/bin/env bash
# The cartoon in real terminal emulators under Xvfb, without a display of its
# own (DISPLAY unset inside the terminal), so that it chooses the terminal by
# itself: xterm as a VT340 (sixel) and kitty (kitty's graphics protocol),
# each also with tmux between it and the program (allow-passthrough on: the
# graphics go through tmux; the pane's title must be as before). For
# each: a screenshot during the replay must hold one of the six pages, every
# dot exact at a whole scale; Escape ends the program with status 0, its
# pages as a headless run's; the terminal's settings are as before and no
# dot of the picture is left. A loaded machine only makes a terminal slower
# to show the picture: each step waits for what it looks for, up to a
# generous deadline, before it counts as failed.
# Skipped (77) when Xvfb, xdotool, Pillow or both terminals are missing; the
# runs through tmux where tmux is missing.
set -euo pipefail
cartoon=$1
python=/usr/bin/python3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
"$python" -c 'from PIL import ImageGrab' 2>/dev/null || { echo "SKIP: Pillow is not installed"; exit 77; }
terminals=()
command -v xterm >/dev/null && terminals+=(xterm)
command -v kitty >/dev/null && terminals+=(kitty)
if command -v tmux >/dev/null; then
  for terminal in "${terminals[@]}"; do terminals+=("$terminal+tmux"); done
fi
((${#terminals[@]})) || { echo "SKIP: neither xterm nor kitty is installed"; exit 77; }

work=$(mktemp -d)
cleanup() {
  [ -n "${term_pid:-}" ] && kill "$term_pid" 2>/dev/null || true
  tmux -S "$work/tmux.socket" kill-server 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# Runs the command until it succeeds, at most $1 seconds; what its last try
# said is in $work/said.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >"$work/said" 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.25
  done
}

# The pages the screenshots are held against: the same program, headless.
"$cartoon" --headless --keys '' --dump-pages "$work/reference" </dev/null >/dev/null

# What runs inside the terminal: the settings before and after, the status.
cat >"$work/inside.sh" <<EOF
#!/bin/sh
# In tmux, once the pane's title is set.
[ -z "\${TMUX:-}" ] || while [ ! -e "\$1/go" ]; do sleep 0.05; done
stty -g > "\$1/stty-before"
env -u DISPLAY -u WAYLAND_DISPLAY CARTOON_REPORT_TIMING=1 "$cartoon" --stroke-ms 0.2 --pass-ms 200 --dump-pages "\$1/pages" 2>"\$1/err"
echo \$? > "\$1/status"
stty -g > "\$1/stty-after"
sleep 60
EOF
chmod +x "$work/inside.sh"

# Screenshots: "colour" succeeds once the picture's light red is on the
# screen; "page PAGES" once the screen holds a page of 1 to 6, every dot
# exact, each dot a block of sx by sy pixels; "gone" when no dot of the
# picture is left on the screen. Sixel gives colours in whole percents, so
# 55h arrives as 33% (84): a colour counts as the page's when each
# component is within 2 of it.
cat >"$work/shot.py" <<'PYTHON'
import sys
from PIL import Image, ImageGrab
mode = sys.argv[1]
def near(a, b):
    return abs(a[0] - b[0]) <= 2 and abs(a[1] - b[1]) <= 2 and abs(a[2] - b[2]) <= 2
LIGHT = {(r + dr, g + dg, b + db) for (r, g, b) in ((85, 85, 255), (255, 85, 85))
         for dr in range(-2, 3) for dg in range(-2, 3) for db in range(-2, 3)}
def grab():
    return ImageGrab.grab(xdisplay=sys.argv[-1]).convert("RGB")
if mode == "colour":
    sys.exit(0 if any(c in LIGHT and c[0] > 250 for c in set(grab().getdata())) else 1)
if mode == "gone":
    left = sum(1 for c in grab().getdata() if c in LIGHT)
    if left:
        print(left, "pixels of the picture left")
    sys.exit(1 if left else 0)
shot = grab()
W, H = shot.size
px = shot.load()
first = next(((x, y) for y in range(H) for x in range(W) if px[x, y] in LIGHT), None)
if first is None:
    print("no picture in the screenshot"); sys.exit(1)
for p in range(1, 7):
    page = Image.open(f"{sys.argv[2]}/page{p}.png")
    palette = page.getpalette()[:48]
    colours = [tuple(palette[3 * i:3 * i + 3]) for i in range(16)]
    dots = page.load()
    pfirst = next(((x, y) for y in range(200) for x in range(320) if dots[x, y] in (9, 12)), None)
    for s in range(1, 6):
        for sy in sorted({s, max(s, (s * 12 + 5) // 10)}):
            ox, oy = first[0] - pfirst[0] * s, first[1] - pfirst[1] * sy
            if ox < 0 or oy < 0 or ox + 320 * s > W or oy + 200 * sy > H:
                continue
            bad = 0
            for y in range(200):
                for x in range(320):
                    want = colours[dots[x, y]]
                    for dy in range(sy):
                        for dx in range(s):
                            bad += not near(px[ox + x * s + dx, oy + y * sy + dy], want)
                if bad:
                    break
            if bad == 0:
                print(f"the screenshot holds page {p} at {s}x{sy}, every dot exact"); sys.exit(0)
print("the screenshot shows none of the six pages exactly"); sys.exit(1)
PYTHON

failures=0
for terminal in "${terminals[@]}"; do
  echo "== $terminal"
  dir="$work/$terminal"
  mkdir -p "$dir"
  inside=("$work/inside.sh" "$dir")
  case $terminal in
    *+tmux)
      printf 'set -g allow-passthrough on\n' >"$dir/tmux.conf"
      inside=(tmux -S "$work/tmux.socket" -f "$dir/tmux.conf" new-session -s cartoon "$work/inside.sh $dir") ;;
  esac
  case $terminal in
    xterm*) xterm -ti vt340 -geometry 180x64+0+0 -e "${inside[@]}" 2>"$dir/terminal.log" & ;;
    kitty*) kitty -o linux_display_server=x11 -o remember_window_size=no -o initial_window_width=1100 \
              -o initial_window_height=820 -o enable_audio_bell=no "${inside[@]}" 2>"$dir/terminal.log" & ;;
  esac
  term_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$term_pid" | head -n 1 || true)
  if [ -z "$window" ]; then
    echo "SKIP: $terminal shows no window here"; cat "$dir/terminal.log"; kill "$term_pid" 2>/dev/null || true
    term_pid=; continue
  fi
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  if [[ $terminal == *+tmux ]]; then
    wait_for 20 tmux -S "$work/tmux.socket" has-session -t cartoon || true
    tmux -S "$work/tmux.socket" select-pane -t cartoon -T "the cartoon's pane"
    title_before=$(tmux -S "$work/tmux.socket" display-message -p -t cartoon '#{pane_title}')
    touch "$dir/go"
  fi
  # The drawing takes a few seconds (longer on a loaded machine); the replay
  # then holds each page 4.6 s. The screen must come to hold a page exactly:
  # a screenshot catches the drawing, or a page the terminal is still
  # painting, only on the way there.
  started=$SECONDS
  if ! wait_for 60 "$python" "$work/shot.py" colour "$DISPLAY"; then
    echo "FAIL: $terminal never showed the picture"; cat "$dir/err" || true; failures=$((failures+1))
    kill "$term_pid" 2>/dev/null || true; term_pid=; continue
  fi
  coloured=$((SECONDS - started))
  if wait_for 60 "$python" "$work/shot.py" page "$work/reference" "$DISPLAY"; then
    cat "$work/said"
    echo "(the picture after $coloured s, a whole page after $((SECONDS - started)) s)"
  else
    cat "$work/said"
    echo "FAIL: $terminal never showed a page exactly"; failures=$((failures+1))
  fi
  # Escape ends the replay; one typed while the drawing still lasts (a page
  # may be whole just before its end) is read and ignored: typed again every
  # 2 s until the program ends.
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key Escape
    wait_for 2 test -s "$dir/stty-after" && break
  done
  if [ ! -s "$dir/status" ]; then
    echo "FAIL: Escape did not end the program in $terminal"; failures=$((failures+1))
    kill "$term_pid" 2>/dev/null || true; term_pid=; continue
  fi
  status=$(cat "$dir/status")
  [ "$status" = 0 ] || { echo "FAIL: status $status in $terminal"; cat "$dir/err"; failures=$((failures+1)); }
  cmp -s "$dir/stty-before" "$dir/stty-after" || { echo "FAIL: $terminal's settings were not put back"; failures=$((failures+1)); }
  differing=
  for p in 1 2 3 4 5 6; do
    cmp -s "$dir/pages/page$p.png" "$work/reference/page$p.png" || differing+=" $p"
  done
  [ -z "$differing" ] || { echo "FAIL: pages$differing from $terminal are not the headless run's"; failures=$((failures+1)); }
  # The route the program took (its statistics at the end): sixel in xterm, kitty's in kitty.
  case $terminal in xterm*) route=sixel ;; kitty*) route=kitty ;; esac
  grep -q "^cartoon: terminal $route:" "$dir/err" ||
    { echo "FAIL: $terminal did not play through $route"; cat "$dir/err"; failures=$((failures+1)); }
  if ! wait_for 10 "$python" "$work/shot.py" gone "$DISPLAY"; then
    cat "$work/said"
    echo "FAIL: the picture stays on $terminal's screen"; failures=$((failures+1))
  fi
  if [[ $terminal == *+tmux ]]; then
    title_after=$(tmux -S "$work/tmux.socket" display-message -p -t cartoon '#{pane_title}')
    [ "$title_after" = "$title_before" ] ||
      { echo "FAIL: the pane's title was '$title_before', is '$title_after'"; failures=$((failures+1)); }
    grep -q "allow-passthrough" "$dir/err" && { echo "FAIL: allow-passthrough asked for although it is on"; failures=$((failures+1)); }
    tmux -S "$work/tmux.socket" kill-server 2>/dev/null || true
  fi
  kill "$term_pid" 2>/dev/null || true
  wait "$term_pid" 2>/dev/null || true
  term_pid=
done
[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all terminals passed"
