#!/usr/bin/env bash
# The Windows program under wine against the native program: the pages of
# the whole run and with Enter at many commits, decoded and compared by
# colour number; the pages from redirected input (a file and a pipe); the
# GIFs byte for byte; a failure report and its status; --terminal and
# --help; a folder named in UTF-8 that is not ASCII; Ctrl-C's orderly end.
#   check_program.sh CARTOON_EXE NATIVE_CARTOON NATIVE_PAGECMP WINE_RUN
set -euo pipefail
exe=$1 native=$2 pagecmp=$3 wine_run=$4
for f in "$native" "$pagecmp"; do
  [ -x "$f" ] || { echo "FAIL: $f is missing: build the native program first (cmake --preset dev && cmake --build --preset dev)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
win() { "$wine_run" "$exe" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Both programs' pages for the same arguments and input, compared page by page.
same_pages() {
  local name=$1 input=$2
  shift 2
  rm -rf "$work/n" "$work/w"
  "$native" --headless --dump-pages "$work/n" "$@" <"$input" >"$work/n.out" 2>"$work/n.err" || true
  win --headless --dump-pages "$work/w" "$@" <"$input" >"$work/w.out" 2>"$work/w.err" || true
  cmp -s "$work/n.out" "$work/w.out" || fail "$name: standard output differs: '$(cat "$work/w.out")'"
  for p in 0 1 2 3 4 5 6 7; do
    "$pagecmp" "$work/n/page$p.png" "$work/w/page$p.png" || { fail "$name: page $p differs"; return; }
  done
  echo "ok: $name"
}

echo "== pages: the whole run, and Enter at commits through the drawing"
same_pages "the whole run" /dev/null --keys=
for commit in 1 2 7 253 700 1500 2500 3001 3948 3949; do
  same_pages "Enter at commit $commit" /dev/null --keys="enter@$commit"
done

echo "== pages from redirected input"
printf 'x\r' >"$work/enter"
same_pages "input from a file" "$work/enter"
# A pipe's bytes are read as they come (a poll that finds none reads a null
# byte); what it holds before the program starts (wine takes a while) is
# there at the first polls, as in a file.
rm -rf "$work/w"
status=0
printf 'x\r' | win --headless --dump-pages "$work/w" >"$work/w.out" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "input from a pipe: status $status"
[ "$(cat "$work/w.out")" = 1 ] || fail "input from a pipe: standard output '$(cat "$work/w.out")'"
for p in 0 1 2 3 4 5 6 7; do
  "$pagecmp" "$work/n/page$p.png" "$work/w/page$p.png" || { fail "input from a pipe: page $p differs"; break; }
done
"$native" --headless --keys= --dump-pages "$work/n" </dev/null >/dev/null 2>&1
echo "ok: input from a pipe"

echo "== GIFs, byte for byte"
for args in "--with-drawing" "--scale 2 --cycles 3"; do
  # shellcheck disable=SC2086
  "$native" --export-gif "$work/n.gif" $args </dev/null >/dev/null 2>&1
  # shellcheck disable=SC2086
  win --export-gif "$work/w.gif" $args </dev/null >/dev/null 2>&1
  cmp -s "$work/n.gif" "$work/w.gif" && echo "ok: GIF $args ($(stat -c %s "$work/w.gif") bytes)" || fail "GIF $args differs"
done
win --export-gif - --cycles 2 </dev/null >"$work/w-out.gif" 2>/dev/null
"$native" --export-gif - --cycles 2 </dev/null >"$work/n-out.gif" 2>/dev/null
cmp -s "$work/n-out.gif" "$work/w-out.gif" && echo "ok: GIF on standard output" || fail "the GIF on standard output differs"
# The NUL device takes the GIF as /dev/null does, in a folder left as it was;
# a GIF the disk has no room for is refused before it starts.
mkdir "$work/nul"
status=0
(cd "$work/nul" && win --export-gif NUL --with-drawing </dev/null >"$work/w.out" 2>"$work/w.err") || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/w.err" ] && [ -z "$(ls -A "$work/nul")" ] && echo "ok: GIF into NUL" ||
  fail "GIF into NUL: status $status, '$(cat "$work/w.err")', left: $(ls -A "$work/nul")"
status=0
(cd "$work/nul" && win --export-gif x.gif --cycles 1000000000 </dev/null >"$work/w.out" 2>"$work/w.err") || status=$?
grep -q "^cartoon: cannot write x.gif: it would take about 3.3 TB, and its file system has .* free" "$work/w.err" &&
  [ "$status" -eq 1 ] && [ -z "$(ls -A "$work/nul")" ] && echo "ok: a GIF too large is refused" ||
  fail "a GIF too large: status $status, '$(cat "$work/w.err")', left: $(ls -A "$work/nul")"

echo "== a failure report"
keys="enter@1"
for i in $(seq 124); do keys+=",left@$((2 * i))"; done
status=0
win --headless --cycles 1000 --keys "$keys" </dev/null >"$work/w.out" 2>/dev/null || status=$?
nstatus=0
"$native" --headless --cycles 1000 --keys "$keys" </dev/null >"$work/n.out" 2>/dev/null || nstatus=$?
mask() { sed 's/at address [0-9A-F]\{4\}:[0-9A-F]\{4\}/at address XXXX:XXXX/' "$1"; }
[ "$status" -eq "$nstatus" ] && [ "$status" -eq 6 ] || fail "a failure's status is $status, natively $nstatus"
[ "$(mask "$work/w.out")" = "$(mask "$work/n.out")" ] || fail "the failure report differs: '$(cat "$work/w.out")'"
grep -q "^Overflow in module KESO     at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$" "$work/w.out" || fail "no failure report"
echo "ok: the failure report, status $status"

echo "== --terminal, --help"
status=0
win --terminal </dev/null >"$work/w.out" 2>"$work/w.err" || status=$?
[ "$status" -eq 2 ] || fail "--terminal ended with status $status"
[ "$(wc -l <"$work/w.err")" -eq 1 ] && grep -q "no terminal host on Windows" "$work/w.err" ||
  fail "--terminal said '$(cat "$work/w.err")'"
[ ! -s "$work/w.out" ] || fail "--terminal wrote on standard output"
win --help >"$work/help" 2>&1
grep -q "There is no terminal host on Windows" "$work/help" || fail "--help does not say there is no terminal host"
grep -q "0xC000013A" "$work/help" || fail "--help does not give Ctrl-C's status"
echo "ok: --terminal (status 2, one line) and --help"

echo "== a folder whose name is not ASCII"
folder="$work/p$(printf '\xc3\xa4')ges-$(printf '\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8')"
win --headless --keys= --dump-pages "$folder" </dev/null >/dev/null 2>&1 || fail "the pages could not be written to a UTF-8 folder"
"$pagecmp" "$folder/page3.png" "$work/n/page3.png" && echo "ok: pages in $(basename "$folder")" || fail "no pages in the UTF-8 folder"
[ -z "$(find "$folder" -name '.*')" ] || fail "temporary files were left: $(ls -a "$folder")"

echo "== Ctrl-C ends in order: the pages are written, then the status Ctrl-C gives"
# A window nobody looks at keeps the program running until Ctrl-C (wine
# turns SIGINT into the console's Ctrl-C); without a display the window
# cannot open and the program ends at once, which is no test of Ctrl-C.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  # Wine's window on a busy machine now and then fails to open ("Couldn't
  # create window"): such a run is no test of Ctrl-C, and is tried again.
  for attempt in 1 2 3; do
    DISPLAY=":$(cat "$work/display")" win --stroke-ms 0 --dump-pages "$work/ctrl-c" </dev/null >"$work/w.out" 2>"$work/w.err" &
    runner=$!
    for _ in $(seq 200); do pgrep -f "^[^ ]*cartoon.exe --stroke-ms 0" >/dev/null && break; sleep 0.05; done
    sleep 3
    pkill -INT -f "^[^ ]*cartoon.exe --stroke-ms 0 --dump-pages $work/ctrl-c" || true
    status=0
    wait "$runner" || status=$?
    grep -q "^cartoon: no window could be opened (Couldn't create window" "$work/w.err" || break
    echo "note: wine's window did not open (attempt $attempt): $(cat "$work/w.err")"
  done
  kill "$xvfb" 2>/dev/null || true
  # 0xC000013A, of which the shell sees the low byte.
  [ "$status" -eq 58 ] || fail "after Ctrl-C the status is $status, not 58 (0xC000013A)"
  grep -q "^cartoon: stopped by Ctrl-C$" "$work/w.err" || fail "Ctrl-C said '$(cat "$work/w.err")'"
  [ "$(find "$work/ctrl-c" -name 'page[0-7].png' | wc -l)" -eq 8 ] || fail "the pages were not written at Ctrl-C"
  echo "ok: Ctrl-C"
else
  echo "skipped: Ctrl-C (no Xvfb)"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "every check passed"
