/*
 * Prepares the standard handles and the end signals, and does the terminal's input and output with
 * direct system calls. The signal handler only sets a flag, which the input waits test so that an
 * interrupted call can end them. TerminalKeys keeps the terminal's old settings for its lifetime
 * and puts them back when destroyed, even after waitForTerminalKey is ended by a signal.
 */
#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace host {

void secureStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open gives the lowest free descriptor, and the loop goes upwards, so this is normally
        // `fd` itself already; dup2 covers the case where it is not.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {
volatile std::sig_atomic_t endSignal = 0;
extern "C" void noteEndSignal(int) { endSignal = 1; }
}  // namespace

void installEndSignals() {
    struct sigaction action {};
    action.sa_handler = noteEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked read returns, and the end follows
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool endSignalled() { return endSignal != 0; }

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int readStandardInputByte() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR && !endSignalled()) continue;
        return -1;
    }
}

void writeStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failed write to standard output goes unnoticed
        // write may take only part of the bytes, so the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

TerminalKeys::TerminalKeys() {
    if (!standardInputIsTerminal() || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    tcflush(STDIN_FILENO, TCIFLUSH);
    active_ = true;
}

TerminalKeys::~TerminalKeys() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool TerminalKeys::keyTyped(int milliseconds) {
    if (!active_) return false;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, milliseconds) <= 0) return false;
    unsigned char key = 0;
    return read(STDIN_FILENO, &key, 1) >= 0;
}

void waitForTerminalKey() {
    TerminalKeys terminal;
    // The -1 makes poll wait without limit. A signal interrupts it, keyTyped returns false, and
    // the loop then sees endSignalled. Without a terminal it returns at once.
    while (terminal.active() && !endSignalled() && !terminal.keyTyped(-1)) {
    }
}

}  // namespace host
