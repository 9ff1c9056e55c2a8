// The process's standard handles, shared by every host.
#pragma once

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
// Discards what was typed on the terminal, then waits for one key (no echo).
void waitForTerminalKey();

}  // namespace host
