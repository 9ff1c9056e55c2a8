#include "host/common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace host {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t endSignal = 0;
// When the first end signal came (CLOCK_MONOTONIC), to tell a second signal
// from the same one delivered twice.
volatile std::sig_atomic_t endSignalSeconds = 0;
volatile std::sig_atomic_t endSignalMilliseconds = 0;
constexpr long kSameDeliveryMilliseconds = 250;

// While files are swapped (EndSignalsHeld), a kill at once waits for the
// swap to finish: the signal that asked for it is kept here.
volatile std::sig_atomic_t killsHeld = 0;
volatile std::sig_atomic_t heldKill = 0;

// The registry of what a kill at once must put right. Written only outside
// the handlers, each entry before the flag that makes the handlers read it.
constexpr int kTerminalSlots = 4;
constexpr std::size_t kClosingBytes = 128;
struct TerminalSlot {
    int fd = -1;
    termios settings{};
    char closing[kClosingBytes]{};
    volatile std::sig_atomic_t closingLength = 0;
};
TerminalSlot terminalSlots[kTerminalSlots];
volatile std::sig_atomic_t terminalUsed[kTerminalSlots] = {};
int terminalsHeld = 0;

constexpr int kTemporarySlots = 16;
char temporaryPaths[kTemporarySlots][PATH_MAX];
int temporaryFolders[kTemporarySlots];  // the folder each path is relative to
volatile std::sig_atomic_t temporaryUsed[kTemporarySlots] = {};

// The signals whose default action the registry stands in for while a
// terminal is held (kKillingSignals), and what they did before.
constexpr int kKillingCount = sizeof kKillingSignals / sizeof kKillingSignals[0];
struct sigaction killingBefore[kKillingCount] {};
bool killingTaken[kKillingCount] = {};

int textDescriptor = STDOUT_FILENO;
int inputErrno = 0;
bool closedAtStart[3] = {};
// Whether the program's text output ended its last line: a line the end
// writes on the same terminal then starts on a line of its own.
volatile std::sig_atomic_t textLineOpen = 0;

// The longest an end's message may wait for standard error (a stalled
// terminal, a full pipe): then it is given up.
constexpr int kMessageMilliseconds = 500;
constexpr std::size_t kMessageChunk = 512;

long monotonicMilliseconds(long& seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seconds = static_cast<long>(now.tv_sec);
    return now.tv_nsec / 1000000;
}

extern "C" void wakeBlockedWrite(int) {}

// Writes `bytes` to `fd`, giving up after `milliseconds` if the reader does
// not take them: each piece waits for room (poll), and a timer interrupts a
// write that blocks all the same. Only async-signal-safe calls.
void writeWithin(int fd, const char* bytes, std::size_t length, int milliseconds) {
    struct sigaction wake {
    }, before{};
    wake.sa_handler = wakeBlockedWrite;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no restart: the write returns EINTR
    sigaction(SIGALRM, &wake, &before);
    itimerval timer{}, none{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    long startSeconds = 0;
    const long startMs = monotonicMilliseconds(startSeconds);
    while (length > 0) {
        long nowSeconds = 0;
        const long nowMs = monotonicMilliseconds(nowSeconds);
        const long left = milliseconds - ((nowSeconds - startSeconds) * 1000 + nowMs - startMs);
        if (left <= 0) break;
        pollfd room{fd, POLLOUT, 0};
        const int ready = poll(&room, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (room.revents & (POLLERR | POLLNVAL))) break;
        const ssize_t n = write(fd, bytes, length < kMessageChunk ? length : kMessageChunk);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    setitimer(ITIMER_REAL, &none, nullptr);
    sigaction(SIGALRM, &before, nullptr);
}

// Only async-signal-safe calls from here on, up to the raise.
void setDefaultAndRaise(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// The line a kill at once leaves on standard error (written from a handler).
const char* stoppedAtOnceLine(int signal) {
    switch (signal) {
        case SIGINT: return "cartoon: stopped at once by SIGINT\n";
        case SIGTERM: return "cartoon: stopped at once by SIGTERM\n";
        case SIGHUP: return "cartoon: stopped at once by SIGHUP\n";
        case SIGQUIT: return "cartoon: stopped at once by SIGQUIT\n";
        case SIGABRT: return "cartoon: stopped at once by SIGABRT\n";
        default: return "cartoon: stopped at once by a signal\n";
    }
}

// A held terminal put back: what is queued for it goes (a stalled terminal's
// queue may be full), the closing bytes are written, waiting briefly while
// the queue is full, and then its settings.
void restoreTerminalAtOnce(const TerminalSlot& slot) {
    const std::size_t length = static_cast<std::size_t>(slot.closingLength);
    if (length > 0) {
        tcflush(slot.fd, TCOFLUSH);
        writeForAWhile(slot.fd, slot.closing, length, 50);
    }
    tcsetattr(slot.fd, TCSANOW, &slot.settings);
}

// The terminals put back and the temporary files removed, `line` said (on a
// line of its own), and the program killed by `signal`.
void putRightAndDie(int signal, const char* line) {
    for (int slot = kTerminalSlots - 1; slot >= 0; --slot)
        if (terminalUsed[slot]) restoreTerminalAtOnce(terminalSlots[slot]);
    for (int slot = 0; slot < kTemporarySlots; ++slot)
        if (temporaryUsed[slot]) unlinkat(temporaryFolders[slot], temporaryPaths[slot], 0);
    if (textLineOpen && isatty(STDERR_FILENO) == 1) writeWithin(STDERR_FILENO, "\n", 1, kMessageMilliseconds);
    writeWithin(STDERR_FILENO, line, std::strlen(line), kMessageMilliseconds);
    setDefaultAndRaise(signal);
}

void dieAtOnce(int signal) {
    // Files being swapped are swapped first; whoever holds them kills then.
    heldKill = signal;
    if (killsHeld) return;
    putRightAndDie(signal, stoppedAtOnceLine(signal));
}

extern "C" void noteEndSignal(int signal) {
    const int savedErrno = errno;
    long seconds = 0;
    const long milliseconds = monotonicMilliseconds(seconds);
    if (endSignal == 0) {
        endSignalSeconds = static_cast<std::sig_atomic_t>(seconds);
        endSignalMilliseconds = static_cast<std::sig_atomic_t>(milliseconds);
        endSignal = signal;
    } else {
        // The same signal again at once is one signal delivered twice (as
        // `timeout` sends it to the program and then to its group); any other
        // second signal means: stop waiting for the orderly end.
        const long since = (seconds - endSignalSeconds) * 1000 + milliseconds - endSignalMilliseconds;
        if (signal != endSignal || since > kSameDeliveryMilliseconds) dieAtOnce(signal);
    }
    errno = savedErrno;
}

extern "C" void killAtOnce(int signal) { dieAtOnce(signal); }

// An exception nobody caught (out of memory, say): the terminal and the
// files are put right as at a kill at once, then the program aborts.
[[noreturn]] void endAtUncaughtException() {
    const char* what = "an unexpected error";
    static char line[256];
    try {
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        what = "running out of memory";
    } catch (...) {}
    std::snprintf(line, sizeof line, "cartoon: stopped at once by %s\n", what);
    putRightAndDie(SIGABRT, line);
    std::abort();
}

bool inheritedIgnored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

std::size_t writeForAWhile(int fd, const char* bytes, std::size_t size, int tries) {
    std::size_t written = 0;
    for (int tried = 0; written < size && tried < tries; ++tried) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd output{fd, POLLOUT, 0};
        poll(&output, 1, 10);
    }
    return written;
}

ProgramArguments::ProgramArguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

void secureStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart[fd] = true;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void installEndSignals() {
    struct sigaction action {};
    action.sa_handler = noteEndSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndSignals)
        if (!inheritedIgnored(signal)) sigaction(signal, &action, nullptr);
    std::set_terminate(endAtUncaughtException);
}

bool standardHandleWasClosed(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

EndSignalsHeld::EndSignalsHeld() {
    killsHeld = killsHeld + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

EndSignalsHeld::~EndSignalsHeld() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    killsHeld = killsHeld - 1;
    if (killsHeld > 0) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (const int signal = heldKill; signal != 0) putRightAndDie(signal, stoppedAtOnceLine(signal));
}

void writeMessage(std::string_view text) {
    if (text.empty()) return;
    std::string line;
    if (textLineOpen && isatty(STDERR_FILENO) == 1 && isatty(textDescriptor) == 1) line += '\n';
    // What came from outside (a name, an option's value) may hold control
    // bytes: they are shown, never sent to the terminal as commands.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            static const char kDigits[] = "0123456789abcdef";
            line += "\\x";
            line += kDigits[byte >> 4];
            line += kDigits[byte & 15];
        } else {
            line += c;
        }
    }
    writeWithin(STDERR_FILENO, line.data(), line.size(), kMessageMilliseconds);
}

bool endSignalled() { return endSignal != 0; }
int endSignalNumber() { return endSignal; }

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "signal " + std::to_string(signal);
    }
}

void dieOfEndSignal() {
    const int signal = endSignal;
    if (signal == 0) return;
    setDefaultAndRaise(signal);
    _exit(128 + signal);  // not reached: the default action of every end signal is to end
}

TerminalRestoreNote::TerminalRestoreNote(int fd, const TerminalSettings& settings) {
    for (int slot = 0; slot < kTerminalSlots; ++slot) {
        if (terminalUsed[slot]) continue;
        terminalSlots[slot].fd = fd;
        terminalSlots[slot].settings = settings;
        terminalSlots[slot].closingLength = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        terminalUsed[slot] = 1;
        slot_ = slot;
        break;
    }
    if (slot_ < 0 || terminalsHeld++ > 0) return;
    // A signal that would kill the program by its default action now kills
    // it through the registry, so that the terminal comes back.
    for (int i = 0; i < kKillingCount; ++i) {
        struct sigaction current {};
        killingTaken[i] = false;
        if (sigaction(kKillingSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction action {};
        action.sa_handler = killAtOnce;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        killingTaken[i] = sigaction(kKillingSignals[i], &action, &killingBefore[i]) == 0;
    }
}

TerminalRestoreNote::~TerminalRestoreNote() {
    if (slot_ < 0) return;
    terminalUsed[slot_] = 0;
    if (--terminalsHeld > 0) return;
    for (int i = 0; i < kKillingCount; ++i)
        if (killingTaken[i]) sigaction(kKillingSignals[i], &killingBefore[i], nullptr);
}

void TerminalRestoreNote::setClosingBytes(std::string_view bytes) {
    if (slot_ < 0) return;
    TerminalSlot& slot = terminalSlots[slot_];
    slot.closingLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t length = std::min(bytes.size(), kClosingBytes);
    std::copy_n(bytes.data(), length, slot.closing);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.closingLength = static_cast<std::sig_atomic_t>(length);
}

void TerminalRestoreNote::forgetClosingBytes() const {
    if (slot_ >= 0) terminalSlots[slot_].closingLength = 0;
}

TemporaryFileNote::TemporaryFileNote(const std::string& path) : TemporaryFileNote(AT_FDCWD, path) {}

TemporaryFileNote::TemporaryFileNote(int folder, const std::string& name) {
    if (name.size() >= PATH_MAX) return;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (temporaryUsed[slot]) continue;
        std::memcpy(temporaryPaths[slot], name.c_str(), name.size() + 1);
        temporaryFolders[slot] = folder;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        temporaryUsed[slot] = 1;
        slot_ = slot;
        return;
    }
}

TemporaryFileNote::~TemporaryFileNote() {
    if (slot_ >= 0) temporaryUsed[slot_] = 0;
}

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool standardOutputIsTerminal() { return isatty(textDescriptor) == 1; }

namespace {
// One byte, or -1 (end or error), or kNoByteWaiting if `wait` is false.
int readByte(bool wait) {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, wait ? -1 : 0);
        if (ready < 0 && errno == EINTR) {
            if (endSignalled()) return -1;  // the orderly end follows
            if (wait) continue;
            return kNoByteWaiting;
        }
        if (ready == 0) return kNoByteWaiting;
        if (ready > 0 && (input.revents & POLLNVAL)) {
            inputErrno = EBADF;
            return -1;
        }
        unsigned char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n == 0) return -1;
        if (errno == EINTR || errno == EAGAIN) {
            if (!wait) return kNoByteWaiting;
            continue;
        }
        inputErrno = errno;
        return -1;
    }
}
}  // namespace

int readStandardInputByte() { return readByte(true); }
int readStandardInputByteIfWaiting() { return readByte(false); }
std::string standardInputError() { return inputErrno == 0 ? std::string() : std::strerror(inputErrno); }

void writeStandardOutput(std::string_view bytes) {
    if (!bytes.empty()) textLineOpen = bytes.back() != '\n';
    while (!bytes.empty()) {
        const ssize_t n = write(textDescriptor, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failed write of the program's text goes unnoticed
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void moveTextOutputToStandardError() { textDescriptor = STDERR_FILENO; }

TerminalKeys::TerminalKeys() {
    if (!standardInputIsTerminal() || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    // SIGQUIT (Ctrl-\) still works without ICANON: it must not leave the
    // terminal without its line editing and echo.
    restore_.emplace(STDIN_FILENO, saved_);
    termios keys = saved_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    tcflush(STDIN_FILENO, TCIFLUSH);
    active_ = true;
}

TerminalKeys::~TerminalKeys() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    restore_.reset();
}

bool TerminalKeys::keyTyped(int milliseconds) {
    if (!active_) return false;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, milliseconds) <= 0) return false;
    unsigned char key = 0;
    // A terminal that is gone ends the wait as a key does.
    return read(STDIN_FILENO, &key, 1) >= 0 || (errno != EINTR && errno != EAGAIN);
}

void waitForTerminalKey() {
    TerminalKeys terminal;
    while (terminal.active() && !endSignalled() && !terminal.keyTyped(-1)) {}
}

}  // namespace host
