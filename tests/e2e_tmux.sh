#!/usr/bin/env bash
# The cartoon in a tmux pane of 200x60 cells (tmux's own server, no client,
# no display): too small for half blocks, so it plays in braille. Once with
# tmux as it comes and once with allow-passthrough on (nothing passes here:
# no terminal is attached). Each time the pane's title is the same after
# the run as before it (no query became the title), the pane shows one of
# the six pages with every dot in its place and each cell in the colour of
# most of its dots, Escape ends the program with status 0 and the pages of
# a headless run, and standard error says that the colours are approximate
# and, without passthrough, what to set for graphics.
# Skipped (77) when tmux or Pillow is missing.
set -euo pipefail
cartoon=$1
python=/usr/bin/python3
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
"$python" -c 'import PIL' 2>/dev/null || { echo "SKIP: Pillow is not installed"; exit 77; }

work=$(mktemp -d)
socket="$work/tmux.socket"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >"$work/said" 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.25
  done
}

"$cartoon" --headless --keys '' --dump-pages "$work/reference" </dev/null >/dev/null

# The pane's picture, from tmux's copy of the pane with its colours: braille
# cells back into dots, compared with each page.
cat >"$work/pane.py" <<'PYTHON'
import re, sys
from PIL import Image
text = sys.stdin.read()
# The 256-colour numbers light blue (9) and light red (12) are nearest to.
NEAREST = {9: 63, 12: 203}
lines = text.split("\n")
cells = {}  # (row, column) -> (dots, foreground)
for row, line in enumerate(lines):
    column, foreground = 0, None
    for token in re.findall(r"\x1b\[[0-9;]*m|.", line):
        if token.startswith("\x1b["):
            numbers = [int(n) if n else 0 for n in token[2:-1].split(";")]
            i = 0
            while i < len(numbers):
                if numbers[i] == 38 and i + 2 < len(numbers) and numbers[i + 1] == 5:
                    foreground = numbers[i + 2]; i += 3; continue
                if numbers[i] in (0, 39):
                    foreground = None
                i += 1
            continue
        code = ord(token)
        if 0x2801 <= code <= 0x28FF:
            cells[(row, column)] = (code - 0x2800, foreground)
        column += 1
if not cells:
    print("no braille in the pane"); sys.exit(1)
BITS = [[0x01, 0x08], [0x02, 0x10], [0x04, 0x20], [0x40, 0x80]]
for p in range(1, 7):
    page = Image.open(f"{sys.argv[1]}/page{p}.png").load()
    # The picture is centred: 160x50 cells in the pane of 200x60.
    left, top = (int(sys.argv[2]) - 160) // 2, (int(sys.argv[3]) - 50) // 2
    misplaced = wrong_colour = 0
    for cy in range(50):
        for cx in range(160):
            dots, foreground = cells.get((top + cy, left + cx), (0, None))
            counts = {}
            for y in range(4):
                for x in range(2):
                    colour = page[cx * 2 + x, cy * 4 + y]
                    lit = colour != 0
                    misplaced += lit != bool(dots & BITS[y][x])
                    if lit:
                        counts[colour] = counts.get(colour, 0) + 1
            if counts:
                most = max(counts.values())
                shown = min(c for c, n in counts.items() if n == most)
                wrong_colour += NEAREST.get(shown) != foreground
    outside = sum(1 for (r, c) in cells if not (top <= r < top + 50 and left <= c < left + 160))
    if misplaced == 0 and wrong_colour == 0 and outside == 0:
        print(f"the pane holds page {p} in braille, every dot in its place, each cell in its colour"); sys.exit(0)
print("the pane shows none of the six pages in braille"); sys.exit(1)
PYTHON

failures=0
for passthrough in off on; do
  echo "== tmux $(tmux -V | cut -d' ' -f2), allow-passthrough $passthrough"
  dir="$work/$passthrough"
  mkdir -p "$dir"
  printf 'set -g allow-passthrough %s\n' "$passthrough" >"$dir/tmux.conf"
  # The program starts once the title is set.
  cat >"$dir/inside.sh" <<EOF
#!/bin/sh
while [ ! -e "$dir/go" ]; do sleep 0.05; done
env -u DISPLAY -u WAYLAND_DISPLAY "$cartoon" --stroke-ms 0.2 --pass-ms 200 --dump-pages "$dir/pages" 2>"$dir/err"
echo \$? > "$dir/status"
sleep 60
EOF
  chmod +x "$dir/inside.sh"
  tmux -S "$socket" -f "$dir/tmux.conf" new-session -d -x 200 -y 60 -s cartoon "$dir/inside.sh"
  tmux -S "$socket" select-pane -t cartoon -T "the cartoon's pane"
  before=$(tmux -S "$socket" display-message -p -t cartoon '#{pane_title}')
  touch "$dir/go"
  if wait_for 60 sh -c "tmux -S '$socket' capture-pane -p -e -t cartoon | '$python' '$work/pane.py' '$work/reference' 200 60"; then
    cat "$work/said"
  else
    cat "$work/said"; cat "$dir/err" || true
    echo "FAIL: the pane never showed a page in braille"; failures=$((failures+1))
  fi
  # Escape ends the replay; one typed while the drawing still lasts (a page
  # may be whole just before its end) is read and ignored: typed again
  # every 2 s until the program ends.
  for _ in $(seq 10); do
    tmux -S "$socket" send-keys -t cartoon Escape
    wait_for 2 test -s "$dir/status" && break
  done
  if ! test -s "$dir/status"; then
    echo "FAIL: Escape did not end the program"; failures=$((failures+1))
  else
    status=$(cat "$dir/status")
    [ "$status" = 0 ] || { echo "FAIL: status $status"; cat "$dir/err"; failures=$((failures+1)); }
  fi
  after=$(tmux -S "$socket" display-message -p -t cartoon '#{pane_title}')
  if [ "$after" = "$before" ]; then
    echo "the pane's title is still '$after'"
  else
    echo "FAIL: the pane's title was '$before', is '$after'"; failures=$((failures+1))
  fi
  grep -q "the colours are approximate" "$dir/err" || { echo "FAIL: nothing said of the colours"; cat "$dir/err"; failures=$((failures+1)); }
  if [ "$passthrough" = off ]; then
    grep -q "set -g allow-passthrough on in ~/.tmux.conf" "$dir/err" ||
      { echo "FAIL: nothing said of allow-passthrough"; cat "$dir/err"; failures=$((failures+1)); }
  elif grep -q "allow-passthrough" "$dir/err"; then
    echo "FAIL: allow-passthrough asked for although it is on"; failures=$((failures+1))
  fi
  differing=
  for p in 1 2 3 4 5 6; do
    cmp -s "$dir/pages/page$p.png" "$work/reference/page$p.png" || differing+=" $p"
  done
  [ -z "$differing" ] || { echo "FAIL: pages$differing are not the headless run's"; failures=$((failures+1)); }
  tmux -S "$socket" kill-server 2>/dev/null || true
done
[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "tmux passed"
