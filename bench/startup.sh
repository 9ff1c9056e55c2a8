#!/usr/bin/env bash
# What starting the program costs: the libraries the dynamic loader maps and
# initialises for a mode, and the time of whole runs against a trivial C
# program (hyperfine: apt-get install hyperfine). The modes that open
# nothing: --version, a one-cycle headless run and a one-cycle GIF; and, for
# what opening a window costs, a window on SDL's dummy display through
# Enter at once and Enter in the replay (through env, as is the trivial
# program's comparison run). More
# than one binary (a build of another commit, say) are measured in the same
# runs, one after the other, so that they see the same machine. Then, for a
# shared machine whose load comes and goes, the same commands in short
# rounds (CARTOON_BENCH_ROUNDS, 40 runs each): each round's median against
# the trivial program's of the same round, and the median and range of those
# ratios.
#
#   bench/startup.sh [path/to/cartoon [another/cartoon ...]]
set -euo pipefail
[ $# -gt 0 ] || set -- build/cartoon
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

headless="--headless --cycles 1 --keys enter@1"
gif="--export-gif $work/one.gif --cycles 1 --keys enter@1"
window="--keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0"

# Shared objects the loader mapped (the program itself, the loader and the
# vDSO not counted) and the initialisers it called, from its own report.
libraries() {
  LD_DEBUG=files,libs LD_DEBUG_OUTPUT="$work/ld" "$@" </dev/null >/dev/null 2>&1 || true
  local mapped inits
  mapped=$(cat "$work"/ld.* | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map.*/\1/p' | sort -u | wc -l)
  inits=$(cat "$work"/ld.* | grep -c 'calling init:' || true)
  rm -f "$work"/ld.*
  echo "$mapped libraries, $inits initialisers"
}

echo "== libraries loaded"
echo "trivial C program:   $(libraries "$work/trivial")"
commands=(-n "trivial C program" "$work/trivial" -n "trivial C program through env" "env $work/trivial")
for binary in "$@"; do
  binary=$(realpath "$binary")
  echo "-- $binary"
  echo "DT_NEEDED:           $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
  echo "--version:           $(libraries "$binary" --version)"
  # shellcheck disable=SC2086  # the options are words
  echo "--headless:          $(libraries "$binary" $headless)"
  # shellcheck disable=SC2086
  echo "--export-gif:        $(libraries "$binary" $gif)"
  # shellcheck disable=SC2086
  echo "a window (dummy):    $(libraries env SDL_VIDEODRIVER=dummy "$binary" $window)"
  commands+=(-n "$binary --version" "$binary --version" -n "$binary $headless" "$binary $headless"
             -n "$binary: a window (dummy display)" "env SDL_VIDEODRIVER=dummy $binary $window")
done

echo "== time (hyperfine, warm cache)"
hyperfine -N --warmup 20 --runs "${CARTOON_BENCH_RUNS:-300}" --export-markdown "$work/times.md" \
  --export-json "$work/times.json" "${commands[@]}" >/dev/null
cat "$work/times.md"
# The medians too, which a busy machine's outliers move less, and each
# against the trivial program's.
echo "== medians"
/usr/bin/python3 - "$work/times.json" <<'PYTHON'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
trivial = statistics.median(results[0]["times"])
for result in results:
    median = statistics.median(result["times"])
    print(f"{median * 1000:7.2f} ms  {median / trivial:5.2f} x  {result['command']}")
PYTHON

echo "== by turns: the median of ${CARTOON_BENCH_ROUNDS:-15} rounds' ratios to the trivial program, and their range"
for round in $(seq "${CARTOON_BENCH_ROUNDS:-15}"); do
  hyperfine -N --warmup 5 --runs 40 --export-json "$work/round$round.json" "${commands[@]}" >/dev/null 2>&1
done
/usr/bin/python3 - "$work"/round*.json <<'PYTHON'
import json, statistics, sys
ratios = {}
for name in sys.argv[1:]:
    results = json.load(open(name))["results"]
    trivial = statistics.median(results[0]["times"])
    for result in results[1:]:
        ratios.setdefault(result["command"], []).append(statistics.median(result["times"]) / trivial)
for command, values in ratios.items():
    print(f"{statistics.median(values):5.2f} x  ({min(values):.2f} to {max(values):.2f})  {command}")
PYTHON
