#!/usr/bin/env bash
# The terminal host's cost on each route: the program plays in a
# pseudo-terminal whose other end reads as fast as it can (a fast local
# terminal; a slow link only drops frames). The drawing runs at --stroke-ms
# 0.2; then the replay is measured for a number of seconds at the default
# 46 ms a page: bytes a frame, frames a second, and the program's CPU.
#
#   bench/terminal_bench.sh build/cartoon [SECONDS]
set -euo pipefail
cartoon=${1:?usage: terminal_bench.sh CARTOON [SECONDS]}
seconds=${2:-10}

/usr/bin/env python3 - "$cartoon" "$seconds" <<'PYTHON'
import fcntl, os, pty, select, struct, sys, termios, time

cartoon, seconds = sys.argv[1], float(sys.argv[2])
ticks = os.sysconf("SC_CLK_TCK")

# route, terminal rows, columns, pixel width and height, what ends one frame
cases = [
    ("kitty", 17, 40, 400, 340, b"\x1b_Ga=p"),    # 1x1
    ("kitty", 40, 100, 1000, 800, b"\x1b_Ga=p"),  # 2x2
    ("sixel", 17, 40, 400, 340, b"\x1bP"),
    ("sixel", 40, 100, 1000, 800, b"\x1bP"),
    ("blocks", 110, 330, 0, 0, b"\x1b[0m"),        # 320x100 cells
]

def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

print(f"{'route':8} {'scale':6} {'first 4 s (drawing)':>20} {'replay B/frame':>15} {'frames/s':>9} {'CPU':>6}")
for route, rows, cols, xp, yp, marker in cases:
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
    scale = "1x1" if cols <= 40 else "2x2" if route != "blocks" else "1x1"
    per_frame = len(replay) / frames if frames else 0
    print(f"{route:8} {scale:6} {drawing_frames:6} fr {len(drawing) / 1024:8.0f} KB "
          f"{per_frame:13.0f} B {frames / elapsed:9.1f} {100 * (end[2] - mark[2]) / elapsed:5.1f}%")
PYTHON
