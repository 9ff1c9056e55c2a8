#!/usr/bin/env bash
# The terminal host's cost on each route: the program plays in a
# pseudo-terminal whose other end reads as fast as it can (a fast local
# terminal; a slow link only drops frames). The drawing runs at --stroke-ms
# 0.2; then the replay is measured for a number of seconds at the default
# 46 ms a page: bytes a frame, frames a second, and the program's CPU.
# The graphics routes are measured at 400x340, 1000x800 and 1600x1200
# pixels; ROUTE (kitty, sixel, blocks, braille) measures only those.
#
#   bench/terminal_bench.sh build/cartoon [SECONDS [ROUTE...]]
set -euo pipefail
cartoon=${1:?usage: terminal_bench.sh CARTOON [SECONDS [ROUTE...]]}
seconds=${2:-10}
shift $(($# < 2 ? $# : 2))

/usr/bin/env python3 - "$cartoon" "$seconds" "$@" <<'PYTHON'
import fcntl, os, pty, select, struct, sys, termios, time

cartoon, seconds, only = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
ticks = os.sysconf("SC_CLK_TCK")

# route, the scale the size gives, terminal rows, columns, pixel width and
# height, what ends one frame
cases = [
    ("kitty", "1x1", 17, 40, 400, 340, b"\x1b_Ga=p"),
    ("kitty", "2x2", 40, 100, 1000, 800, b"\x1b_Ga=p"),
    ("kitty", "4x5", 60, 160, 1600, 1200, b"\x1b_Ga=p"),
    ("sixel", "1x1", 17, 40, 400, 340, b"\x1bP"),
    ("sixel", "2x2", 40, 100, 1000, 800, b"\x1bP"),
    ("sixel", "4x5", 60, 160, 1600, 1200, b"\x1bP"),
    ("blocks", "1x1", 110, 330, 0, 0, b"\x1b[0m"),  # 320x100 cells
    ("braille", "1x1", 50, 160, 0, 0, b"\x1b[0m"),  # 160x50 cells, 256 colours (no COLORTERM)
]

# The program's CPU time (user and system) in seconds: to the nanosecond
# from the scheduler's count where the kernel keeps one (the clock ticks of
# /proc/PID/stat are a hundredth of a second, coarse beside a few
# milliseconds a second), from the ticks otherwise.
def cpu(pid):
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / ticks

print(f"{'route':8} {'scale':6} {'first 4 s (drawing)':>20} {'replay B/frame':>15} {'frames/s':>9} {'CPU':>7}")
for route, scale, rows, cols, xp, yp, marker in cases:
    if only and route not in only:
        continue
    pid, fd = pty.fork()
    if pid == 0:
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TMUX"):
            os.environ.pop(name, None)
        os.execv(cartoon, [cartoon, f"--terminal={route}", "--stroke-ms", "0.2"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xp, yp))
    out = bytearray()
    start = time.time()
    drawing_end = start + 4.0  # the drawing at 0.2 ms a stroke is over by then
    mark = None
    while True:
        now = time.time()
        if mark is None and now >= drawing_end:
            mark = (len(out), now, cpu(pid))
        if mark is not None and now >= mark[1] + seconds:
            end = (len(out), now, cpu(pid))
            break
        r, _, _ = select.select([fd], [], [], 0.01)
        if r:
            try:
                out += os.read(fd, 1 << 20)
            except OSError:
                break
    os.write(fd, b"\x1b")
    deadline = time.time() + 5
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 1 << 20)
            except OSError:
                break
            if not data:
                break
    os.waitpid(pid, 0)
    drawing = bytes(out[:mark[0]])
    replay = bytes(out[mark[0]:end[0]])
    frames = replay.count(marker)
    drawing_frames = drawing.count(marker)
    elapsed = end[1] - mark[1]
    per_frame = len(replay) / frames if frames else 0
    print(f"{route:8} {scale:6} {drawing_frames:6} fr {len(drawing) / 1024:8.0f} KB "
          f"{per_frame:13.0f} B {frames / elapsed:9.1f} {100 * (end[2] - mark[2]) / elapsed:6.2f}%")
PYTHON
