// The process's standard handles, shared by every host.
#pragma once

#include <termios.h>

#include <string_view>

namespace host {

// Makes sure handles 0, 1 and 2 are open (on /dev/null if not), so that no
// file the program opens takes their place, and ignores SIGPIPE so that a
// closed output cannot kill the program.
void secureStandardHandles();

// SIGINT, SIGTERM and SIGHUP only note that the program is to end; the
// services then end it as at Enter or Escape.
void installEndSignals();
bool endSignalled();

bool standardInputIsTerminal();
bool standardOutputIsTerminal();
int readStandardInputByte();  // -1 at the end of input or on an error
void writeStandardOutput(std::string_view bytes);  // errors are ignored
// While one exists, the terminal on standard input (if it is one) gives keys
// one at a time without echo; what was typed before is discarded. The
// terminal's settings come back when it ends.
class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return active_; }
    // Whether a key was typed within `milliseconds` (it is consumed).
    bool keyTyped(int milliseconds);

private:
    bool active_ = false;
    termios saved_{};
};

// Discards what was typed on the terminal, then waits for one key (no echo).
void waitForTerminalKey();

}  // namespace host
