#!/usr/bin/env python3
"""The failure prompt on a console: the Windows program under wine with a
pseudo-terminal on its standard handles (wine makes it the program's
console). 124 left arrows overflow the replay's pause: the report, then
"Hit any key to return to system" and a wait. A key ends it with the
failure's status, 6; Ctrl-C (wine turns SIGINT into the console's Ctrl-C)
ends it in order too, with the status Ctrl-C gives (0xC000013A, of which
the exit status keeps the low byte, 58).
    check_failure_prompt.py CARTOON_EXE WINE_RUN"""
import os
import pty
import select
import signal
import sys
import time

program, wine_run = sys.argv[1], sys.argv[2]
keys = ",".join(["enter@1"] + [f"left@{2 * i}" for i in range(1, 125)])


def at_the_prompt():
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(wine_run, [wine_run, program, "--headless", "--cycles", "1000", "--keys", keys])
    return pid, terminal


def check(name, end, expected_status, expected_text=b""):
    pid, terminal = at_the_prompt()
    output = b""

    def read_for(seconds, until=None):
        nonlocal output
        deadline = time.time() + seconds
        while time.time() < deadline and not (until and until in output):
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    output += os.read(terminal, 4096)
                except OSError:
                    return

    def fail(why):
        print(f"FAIL: {name}: {why}; the console showed {output[-300:]!r}")
        try:
            os.kill(pid, signal.SIGKILL)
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
        fail("the program did not wait at the prompt")
    end(pid, terminal)
    deadline = time.time() + 10
    while time.time() < deadline:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            read_for(0.5)
            code = os.waitstatus_to_exitcode(status)
            if code != expected_status:
                fail(f"status {code}, not {expected_status}")
            if expected_text not in output:
                fail(f"it did not say {expected_text!r}")
            print(f"ok: {name}: status {code}")
            os.close(terminal)
            return
        read_for(0.2)
    fail("the wait did not end")


check("a key ends the wait", lambda pid, terminal: os.write(terminal, b"x"), 6)
check("Ctrl-C ends the wait", lambda pid, terminal: os.kill(pid, signal.SIGINT), 58, b"stopped by Ctrl-C")
