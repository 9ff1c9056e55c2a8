// The process's standard handles and signals, shared by every host.
#pragma once

#if !defined(_WIN32)
#include <termios.h>
#endif

#include <csignal>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A terminal's settings, as a kill at once puts them back: termios, or on
// Windows (console_windows.cpp) the console's input mode.
#if defined(_WIN32)
using TerminalSettings = unsigned long;
#else
using TerminalSettings = termios;
#endif

// The program's arguments as UTF-8: argv itself, or on Windows the command
// line as the system holds it (UTF-16), whatever the code page.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;  // into texts_, then a null pointer
};

// Makes sure handles 0, 1 and 2 are open (on /dev/null if not), so that no
// file the program opens takes their place. Ignores SIGPIPE, so that a
// closed output is a failed write (EPIPE) instead of a silent death, and
// SIGXFSZ, so that a write beyond the file size limit fails with EFBIG.
void secureStandardHandles();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT only note that the program is to end;
// the services then end it as at Enter or Escape, and once the program has
// ended in order it dies of the same signal (dieOfEndSignal; SIGQUIT's
// default action then leaves a core dump where core dumps are wanted). A
// signal that was ignored when the program started stays ignored. The
// handlers restart interrupted system calls, so a slow write still
// completes; a second end signal while the first is pending kills the
// program at once (after the terminal is restored and temporary files are
// removed), which ends a write that would otherwise block for ever. The same
// signal twice within a quarter of a second is one signal delivered twice
// (`timeout` signals the program and then its group) and counts once. An
// exception that nobody catches puts the terminal and the files right in
// the same way before the program aborts.
void installEndSignals();
bool endSignalled();
int endSignalNumber();               // 0 while none came
std::string signalName(int signal);  // "SIGINT"
// If an end signal came: dies of it, by its default action, so the parent
// sees the program killed by it (the shell's status 128 + n). Otherwise
// returns.
void dieOfEndSignal();

// What a kill at once (a second end signal, or SIGQUIT while a terminal is
// held) puts right before the program dies, registered here by whoever
// changes it: the terminals whose settings were changed, with the bytes that
// put their screens back, and the temporary files of atomic writes. The
// handlers read the registry with async-signal-safe calls only; a note is
// complete before the handlers can see it.

// While one exists, a kill at once waits: files being swapped are swapped
// whole first (a few renames). Nests.
class EndSignalsHeld {
public:
    EndSignalsHeld();
    ~EndSignalsHeld();  // a kill asked for meanwhile happens here
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

// A terminal in raw mode (or the like): on a kill at once, the bytes set by
// setClosingBytes are written to it (what is still queued for it is dropped
// first), then its settings are put back. While one exists, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT that would kill the program by their default action
// (those not taken as end signals), and abort(), kill it through the
// registry instead. At most a few at a time.
class TerminalRestoreNote {
public:
    TerminalRestoreNote(int fd, const TerminalSettings& settings);
    ~TerminalRestoreNote();
    TerminalRestoreNote(const TerminalRestoreNote&) = delete;
    TerminalRestoreNote& operator=(const TerminalRestoreNote&) = delete;

    // What puts the terminal's screen back (at most 128 bytes); empty once
    // the screen is back.
    void setClosingBytes(std::string_view bytes);
#if !defined(_WIN32)
    // The closing bytes forgotten from a signal handler (async-signal-safe),
    // once the handler has written them itself: a stop's.
    void forgetClosingBytes() const;
#endif

private:
    int slot_ = -1;
};

#if !defined(_WIN32)
// Writes `bytes` to `fd` for at most `tries` looks at it, waiting 10 ms for
// room after each that took nothing: how many went. Async-signal-safe, for
// the handlers that put a terminal back.
std::size_t writeForAWhile(int fd, const char* bytes, std::size_t size, int tries);

// The signals that may kill the program at once, putting right what the
// registry holds: the end signals that were not taken (a handler of someone
// else's), and abort().
inline constexpr int kKillingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
#endif

// A file being written that a kill at once removes: the temporary file of
// an atomic write. At most a few at a time.
class TemporaryFileNote {
public:
    explicit TemporaryFileNote(const std::string& path);
#if !defined(_WIN32)
    // `name` in the open folder `folder`, which stays open while the note
    // lasts: removed there even if the folder was moved meanwhile.
    TemporaryFileNote(int folder, const std::string& name);
#endif
    ~TemporaryFileNote();
    TemporaryFileNote(const TemporaryFileNote&) = delete;
    TemporaryFileNote& operator=(const TemporaryFileNote&) = delete;

private:
    int slot_ = -1;
};

bool standardInputIsTerminal();
// Whether the program's text output (standard output, or standard error
// after moveTextOutputToStandardError) goes to a terminal.
bool standardOutputIsTerminal();

// Reads one byte of standard input, waiting for it: -1 at the end of input
// or on a read error (then standardInputError says which).
int readStandardInputByte();
// The same without waiting: kNoByteWaiting when nothing has arrived yet.
inline constexpr int kNoByteWaiting = -2;
int readStandardInputByteIfWaiting();
// "" while standard input has been read without error; else what failed.
std::string standardInputError();

// The program's text output; errors are ignored, as on the PC.
void writeStandardOutput(std::string_view bytes);
// One of the program's messages on standard error (`text` with its line
// end). It never holds up the end for long: a standard error that takes
// nothing for half a second (a stalled terminal, a full pipe) loses it. It
// starts a line of its own when the text output on the same terminal left
// one open (a prompt). Control bytes in it (but line ends and tabs) are
// written as \xNN.
void writeMessage(std::string_view text);
// Whether handle 0, 1 or 2 was closed when the program started (it is open
// on /dev/null since secureStandardHandles).
bool standardHandleWasClosed(int fd);
// From now on the program's text goes to standard error: standard output
// carries data (the GIF).
void moveTextOutputToStandardError();

// While one exists, the terminal on standard input (if it is one) gives keys
// one at a time without echo; what was typed before is discarded. The
// terminal's settings come back when it ends, and also at a kill at once.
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
    TerminalSettings saved_{};
    std::optional<TerminalRestoreNote> restore_;
};

// Discards what was typed on the terminal, then waits for one key (no echo).
void waitForTerminalKey();

}  // namespace host
