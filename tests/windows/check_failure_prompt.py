#!/usr/bin/env python3
"""The failure prompt on a console: the Windows program under wine with a
pseudo-terminal on its standard handles (wine makes it the program's
console). 124 left arrows overflow the replay's pause: the report, then
"Hit any key to return to system", a wait, and one key ends it with the
failure's status, 6.
    check_failure_prompt.py CARTOON_EXE WINE_RUN"""
import os
import pty
import select
import sys
import time

program, wine_run = sys.argv[1], sys.argv[2]
keys = ",".join(["enter@1"] + [f"left@{2 * i}" for i in range(1, 125)])
pid, terminal = pty.fork()
if pid == 0:
    os.execv(wine_run, [wine_run, program, "--headless", "--cycles", "1000", "--keys", keys])

output = b""


def read_for(seconds, until=None):
    global output
    deadline = time.time() + seconds
    while time.time() < deadline and not (until and until in output):
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                output += os.read(terminal, 4096)
            except OSError:
                return


def fail(why):
    print("FAIL:", why, "; the console showed", repr(output[-300:]))
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    sys.exit(1)


read_for(60, b"Hit any key to return to system")
if b"Overflow in module KESO     at address " not in output:
    fail("no failure report")
if b"Hit any key to return to system" not in output:
    fail("no prompt")
read_for(1)
if os.waitpid(pid, os.WNOHANG)[0] != 0:
    fail("the program did not wait for a key")
os.write(terminal, b"x")
deadline = time.time() + 10
while time.time() < deadline:
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended:
        code = os.waitstatus_to_exitcode(status)
        if code != 6:
            fail(f"status {code} after the key, not 6")
        print("the prompt waited, and a key ended the program with status 6")
        sys.exit(0)
    read_for(0.2)
fail("a key did not end the wait")
