#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "host/common/console.h"

namespace host::terminal {

namespace {

// A lone Escape is told from the start of a key's sequence by this wait.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);
// At most one frame in this time: the terminal is never sent more than it can show.
constexpr auto kFrameInterval = std::chrono::milliseconds(20);
// How long the terminal's answers to the start-up questions are waited for.
constexpr int kProbeMilliseconds = 300;
// At the end, how long a frame half written may take to finish, and how long
// the closing bytes may wait for room in the terminal's queue.
constexpr auto kFinishPatience = std::chrono::milliseconds(1000);
constexpr auto kClosingPatience = std::chrono::milliseconds(500);
// Cancels a sequence left open (a frame cut off), and ends it for terminals
// that wait for its end instead.
constexpr std::string_view kCancelSequence = "\x18\x1b\\";

volatile std::sig_atomic_t resized = 0;
extern "C" void noteResize(int) { resized = 1; }
struct sigaction previousResizeAction {};

// ---- stops ----------------------------------------------------------------------
//
// A stop signal (kill -TSTP; SIGTTIN or SIGTTOU when the program reads or
// sets the terminal from the background) finds the terminal in raw mode,
// perhaps in the middle of a frame. Its handler puts the terminal back: the
// closing bytes are written (they cancel a sequence cut off and pop the
// screen's modes), then its settings. Then the program stops by the signal's
// default action, so that the shell sees it stopped by that signal.
// Continued, the host takes the terminal again at its next look
// (takeBackAfterStop). The handler makes async-signal-safe calls only, and
// reads a record that is complete before it is marked held.
//
// The screen's modes (the alternate screen, kitty's keyboard mode) are
// pushed and popped in pairs, as the terminal keeps them: the closing bytes
// are noted exactly while the modes are pushed, here and in the record a
// kill at once writes them from. The handler clears both notes once it has
// written them, and only then are the modes pushed again after the stop
// (noted in both again): a kill at once between the stop and that push
// pops nothing a second time on the shell's screen. A kill asked for while
// the handler runs waits for it to end. A SIGCONT without a stop the
// handler saw (SIGCONT alone, or after SIGSTOP, which nothing can catch)
// finds them still pushed: the settings are set again and the picture
// redrawn, nothing pushed twice.

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kMostClosingBytes = 128;

struct HeldTerminal {
    int fd = -1;
    termios saved{};
    // What pops the screen's modes: none (0) while they are not pushed.
    char closing[kMostClosingBytes]{};
    volatile std::sig_atomic_t closingLength = 0;
    volatile std::sig_atomic_t held = 0;            // in raw mode: a stop puts it back first
    const TerminalRestoreNote* killNote = nullptr;  // the kill at once's record, while held
};
HeldTerminal heldTerminal;
volatile std::sig_atomic_t continued = 0;  // the program went on after a stop, or was sent SIGCONT
struct sigaction previousStopActions[3]{};
bool stopTaken[3] = {};
struct sigaction previousContinueAction {};

void noteClosingBytes(std::string_view bytes) {
    heldTerminal.closingLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t length = std::min(bytes.size(), kMostClosingBytes);
    std::copy_n(bytes.data(), length, heldTerminal.closing);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    heldTerminal.closingLength = static_cast<std::sig_atomic_t>(length);
}

// Only async-signal-safe calls from here to the end of the handlers.

void putHeldTerminalBack() {
    const int fd = heldTerminal.fd;
    const std::size_t length = static_cast<std::size_t>(heldTerminal.closingLength);
    if (length > 0) {
        // What is queued goes first when the terminal takes it soon: then
        // every push reaches it before its pop. A terminal that takes
        // nothing has its queue dropped, so that the closing bytes get in.
        const char* bytes = heldTerminal.closing;
        std::size_t written = writeForAWhile(fd, bytes, length, 25);
        if (written == 0) tcflush(fd, TCOFLUSH);
        if (written < length) written += writeForAWhile(fd, bytes + written, length - written, 25);
        if (written == length) {
            // Popped: pushed again when continued.
            heldTerminal.closingLength = 0;
            heldTerminal.killNote->forgetClosingBytes();
        }
    }
    tcsetattr(fd, TCSANOW, &heldTerminal.saved);
}

extern "C" void stopWithTerminalBack(int signal) {
    const int savedErrno = errno;
    if (heldTerminal.held) {
        heldTerminal.held = 0;
        putHeldTerminalBack();
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction ours {};
    sigaction(signal, &byDefault, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // The program stops here until SIGCONT. (In a process group no shell
    // can continue, the kernel drops the signal and it goes on at once.)
    raise(signal);
    sigaction(signal, &ours, nullptr);
    continued = 1;
    errno = savedErrno;
}

extern "C" void noteContinued(int) { continued = 1; }

// The stop signals that would stop the program are handled; one ignored
// when the program started stays ignored.
void takeStopSignals() {
    struct sigaction action {};
    action.sa_handler = stopWithTerminalBack;
    sigemptyset(&action.sa_mask);
    // One stop at a time; and with SIGTTOU held back the handler may set the
    // terminal and write to it from the background. A kill at once waits
    // until both notes of the closing bytes tell whether it wrote them.
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kKillingSignals) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a write or a setting cut short by a stop is not resumed
    // after it, but looked at again (the terminal may have to be taken back).
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        stopTaken[i] = sigaction(kStopSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
                       !(current.sa_flags & SA_SIGINFO) &&
                       sigaction(kStopSignals[i], &action, &previousStopActions[i]) == 0;
    }
    struct sigaction onContinue {};
    onContinue.sa_handler = noteContinued;
    sigemptyset(&onContinue.sa_mask);
    onContinue.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &onContinue, &previousContinueAction);
}

void giveBackStopSignals() {
    for (int i = 0; i < 3; ++i)
        if (stopTaken[i]) sigaction(kStopSignals[i], &previousStopActions[i], nullptr);
    sigaction(SIGCONT, &previousContinueAction, nullptr);
}

// While one exists, SIGTSTP waits (nests): what is written meanwhile and
// the note of what undoes it are seen by a stop together or not at all.
class StopsHeldBack {
public:
    StopsHeldBack() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        sigprocmask(SIG_BLOCK, &stop, &before_);
    }
    ~StopsHeldBack() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeldBack(const StopsHeldBack&) = delete;
    StopsHeldBack& operator=(const StopsHeldBack&) = delete;

private:
    sigset_t before_;
};

// A write to the terminal while it is held. SIGTSTP waits meanwhile: once
// its handler has put the terminal back, no rest of a frame may follow onto
// the shell's screen. Nothing is written (EAGAIN) while it is not held.
ssize_t writeWhileHeld(int fd, const char* bytes, std::size_t size) {
    const StopsHeldBack stops;
    ssize_t n = -1;
    int error = EAGAIN;
    if (heldTerminal.held) {
        n = write(fd, bytes, size);
        error = errno;
    }
    errno = error;
    return n;
}

bool graphicsRoute(Route route) { return route == Route::Kitty || route == Route::Sixel; }

std::string centredMessage(const TerminalSize& size, const std::string& text) {
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", std::max(1, size.rows / 2),
                  std::max(1, (size.columns - static_cast<int>(text.size())) / 2 + 1));
    return std::string("\x1b[0m\x1b[2J") + move + text;
}

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::open(const TerminalSettings& settings, std::vector<ScriptedKey> keys,
                                                 std::string& why) {
    const char* name = isatty(STDOUT_FILENO) == 1 ? ttyname(STDOUT_FILENO) : nullptr;
    if (!name) {
        why = "standard output is not a terminal";
        return nullptr;
    }
    // A descriptor of our own, so that non-blocking writes do not change the
    // standard output that the shell shares.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios saved{};
    if (fd < 0 || tcgetattr(fd, &saved) != 0) {
        if (fd >= 0) close(fd);
        why = std::string("cannot open the terminal ") + name;
        return nullptr;
    }
    termios raw = saved;
    // Keys one at a time, unechoed, every byte as typed (Ctrl-C and Ctrl-Z
    // are keys, as on the PC); output keeps its line ends.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
    raw.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when nothing waits, 0 only at a hang-up
    raw.c_cc[VTIME] = 0;
    std::unique_ptr<TerminalHost> terminal(new TerminalHost(fd, saved, raw, settings, std::move(keys)));
    // The environment first: inside a multiplexer it decides what may be asked.
    terminal->environment_ = TerminalEnvironment::fromProcess();
    terminal->abilities_ = probeInEnvironment(fd, kProbeMilliseconds, terminal->environment_);
    const RouteChoice choice =
        chooseRoute(terminal->abilities_, terminal->environment_, settings.route, settings.aspectCorrection);
    if (!choice.route) {
        why = choice.why;
        return nullptr;  // the destructor puts the terminal back
    }
    terminal->route_ = *choice.route;
    terminal->braille_ = BrailleEncoder(choice.depth);
    // Inside tmux the graphics go through it to the terminal it runs in,
    // placed on that terminal's cells.
    const TerminalEnvironment& environment = terminal->environment_;
    terminal->throughTmux_ = environment.multiplexerName == "tmux" && graphicsRoute(terminal->route_);
    if (environment.tmux) terminal->pane_ = *environment.tmux;
    terminal->layout_ = *choice.layout;
    for (const svc::Keystroke key : terminal->abilities_.typed) terminal->keys_.press(key);
    if (environment.multiplexerName == "tmux") {
        writeMessage(
            "cartoon: inside tmux Escape waits for tmux's escape-time; set -sg escape-time 25 makes it quick\n");
        if (environment.tmux && !environment.tmux->passthrough && (!settings.route || graphicsRoute(*settings.route)))
            writeMessage(
                "cartoon: tmux passes no graphics through; for sixel or kitty graphics set -g allow-passthrough on "
                "in ~/.tmux.conf\n");
    }
    if (terminal->route_ == Route::Braille && !settings.route)
        writeMessage(
            "cartoon: no way to show every dot exactly here, so braille: every dot in its place, but the colours "
            "are approximate (a cell of 2x4 dots shows the colour of most of them)\n");
    return terminal;
}

TerminalHost::TerminalHost(int fd, const termios& saved, const termios& raw, TerminalSettings settings,
                           std::vector<ScriptedKey> keys)
    : fd_(fd),
      saved_(saved),
      raw_(raw),
      picture_(raw),
      restoreNote_(std::in_place, fd, saved),
      settings_(settings),
      keys_(std::move(keys)),
      pacer_(settings_.pacing, keys_) {
    // The frames hold no line ends: while the picture is shown the kernel
    // need not look at every byte of them for one, which halves what writing
    // a frame costs.
    picture_.c_oflag &= static_cast<tcflag_t>(~OPOST);
    struct sigaction action {};
    action.sa_handler = noteResize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &previousResizeAction);
    // Raw mode once a stop would put the settings back.
    heldTerminal.fd = fd_;
    heldTerminal.saved = saved_;
    heldTerminal.closingLength = 0;
    heldTerminal.killNote = &*restoreNote_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    heldTerminal.held = 1;
    continued = 0;
    takeStopSignals();
    while (tcsetattr(fd_, TCSANOW, &raw_) != 0 && errno == EINTR) {}
}

TerminalHost::~TerminalHost() {
    closeDisplay();
    restoreTerminal();
}

void TerminalHost::restoreTerminal() {
    if (restored_) return;
    restored_ = true;
    sigaction(SIGWINCH, &previousResizeAction, nullptr);
    // Keys not taken and late answers to the questions go nowhere, not to the
    // shell: a terminal that has not answered yet gets a moment to (still in
    // raw mode, where its answer can be read).
    awaitLateAnswer(fd_, abilities_);
    tcflush(fd_, TCIFLUSH);
    while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {}
    heldTerminal.held = 0;
    giveBackStopSignals();
    continued = 0;
    restoreNote_.reset();
    close(fd_);
}

void TerminalHost::setClosingBytes(std::string_view bytes) {
    restoreNote_->setClosingBytes(bytes);
    noteClosingBytes(bytes);
}

void TerminalHost::useRawSettings() {
    while (tcsetattr(fd_, TCSANOW, &rawSettings()) != 0 && errno == EINTR) {}
}

void TerminalHost::takeBackAfterStop() {
    if (!continued || restored_) return;
    continued = 0;
    // The shell puts its own settings back while the program is stopped,
    // also after a SIGSTOP that nothing saw: they are set again in any case.
    useRawSettings();
    heldTerminal.held = 1;
    if (!displayOpen_) return;
    if (!modesPushed()) {
        // The stop popped the modes (and forgot them in both notes): the
        // screen is set up afresh. A frame cut off went with the stop; its
        // rest is dropped.
        const bool cut = pendingAt_ > 0 && pendingAt_ < pending_.size();
        pending_.clear();
        pendingAt_ = 0;
        pushScreenModes(cut ? kCancelSequence : "");
    } else {
        // Still set up: what a shell may have changed on the screen meanwhile
        // is set again, after the rest of a frame under way.
        if (pendingAt_ >= pending_.size()) {
            pending_.clear();
            pendingAt_ = 0;
        }
        pending_ += screenSettingsBytes();
        writePending();
    }
    handleResize();  // laid out for the size now, and the picture sent whole
}

bool TerminalHost::modesPushed() const { return heldTerminal.closingLength > 0; }

void TerminalHost::pushScreenModes(std::string_view before) {
    // A stop waits until both the opening bytes are queued and the closing
    // bytes that pop them are noted.
    const StopsHeldBack stops;
    pending_ += std::string(before) + openingBytes();
    writePendingUntil(Clock::now() + std::chrono::milliseconds(1000));
    // Not noted when a stop from the background (SIGTTOU) came instead: the
    // push is made after it. A terminal too slow to take it all gets the
    // rest before anything else.
    if (heldTerminal.held && !terminalGone_) setClosingBytes(closingBytes(true));
}

// ---- the picture ----------------------------------------------------------------

std::string TerminalHost::screenSettingsBytes() {
    return "\x1b[?25l"  // no cursor
           "\x1b[?7l"   // no wrap at the last column
           "\x1b[0m\x1b[2J";
}

std::string TerminalHost::openingBytes() const {
    std::string start = "\x1b[?1049h" + screenSettingsBytes();  // the alternate screen
    if (abilities_.kittyKeyboard) start += "\x1b[>1u";          // Escape as its own sequence
    return start;
}

bool TerminalHost::openDisplay() {
    takeBackAfterStop();
    displayOpen_ = true;
    useRawSettings();
    writePendingUntil(Clock::now() + std::chrono::milliseconds(1000));
    if (!terminalGone_ && !modesPushed()) pushScreenModes("");
    resized = 0;
    handleResize();
    return true;
}

void TerminalHost::closeDisplay() {
    if (!displayOpen_) return;
    takeBackAfterStop();
    displayOpen_ = false;
    // A frame half written would swallow what follows: it is finished if the
    // terminal takes it soon. If not (a stalled link, a terminal that reads
    // nothing), what is queued for it is dropped, as at a kill at once, and
    // the closing bytes cancel the sequence cut off. A terminal that is gone
    // fails at once; after a stop the screen is back already.
    bool closed = writePendingUntil(Clock::now() + kFinishPatience);
    {
        // A stop waits until the modes are popped and the note says so; one
        // that came before has popped them already.
        const StopsHeldBack stops;
        if (modesPushed()) {
            if (closed) {
                pending_ = closingBytes(false);
                pendingAt_ = 0;
                closed = writePendingUntil(Clock::now() + kClosingPatience);
            }
            if (!closed && !terminalGone_ && heldTerminal.held) {
                tcflush(fd_, TCOFLUSH);
                pending_ = closingBytes(true);
                pendingAt_ = 0;
                writePendingUntil(Clock::now() + kClosingPatience);
            }
        }
        pending_.clear();
        pendingAt_ = 0;
        kitty_.clear();
        setClosingBytes("");  // the screen is back; the settings still to come
    }
    if (!terminalGone_ && heldTerminal.held) useRawSettings();  // line ends as before for the text that follows
    if (settings_.reportStatistics)
        writeMessage("cartoon: terminal " + std::string(routeName(route_)) + ": " + std::to_string(framesSent_) +
                     " frames sent, " + std::to_string(framesDropped_) + " dropped, " + std::to_string(bytesSent_) +
                     " bytes\n");
    // What the program wrote over the picture (a failure report) stays readable.
    if (!heldText_.empty()) writeStandardOutput(heldText_);
    heldText_.clear();
}

std::string TerminalHost::closingBytes(bool cancelSequence) const {
    std::string end;
    if (cancelSequence) end += kCancelSequence;
    if (route_ == Route::Kitty) end += throughTmuxIfNeeded("\x1b_Ga=d,d=A,q=2\x1b\\");
    if (abilities_.kittyKeyboard) end += "\x1b[<u";
    end += "\x1b[0m\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";
    return end;
}

void TerminalHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    if (dirty_) ++framesDropped_;  // the page before was never sent
    shown_ = page;
    shownPalette_ = palette;
    dirty_ = true;
    presentIfDue();
}

void TerminalHost::handleResize() {
    resized = 0;
    TerminalSize size = driverSize(fd_);
    const TerminalSize& known = abilities_.size;
    if ((size.pixelWidth <= 0 || size.pixelHeight <= 0) && known.cellWidth() > 0 && known.cellHeight() > 0) {
        // The cells keep their size when the window changes.
        size.pixelWidth = known.cellWidth() * size.columns;
        size.pixelHeight = known.cellHeight() * size.rows;
    }
    const std::optional<Layout> layout = fitPicture(route_, size, settings_.aspectCorrection);
    std::string redraw;
    if (route_ == Route::Kitty) redraw += throughTmuxIfNeeded(kitty_.clear());
    sixel_.clear();
    blocks_.clear();
    braille_.clear();
    // The pane may have moved on tmux's terminal.
    if (throughTmux_)
        if (const std::optional<TmuxPane> pane = askTmux()) pane_ = *pane;
    if (layout) {
        layout_ = *layout;
        fits_ = true;
        redraw += "\x1b[0m\x1b[2J";
    } else {
        fits_ = false;
        redraw += centredMessage(size, "The picture needs a larger window");
    }
    // Whatever is half sent goes first; the new picture follows at once.
    if (!writePending()) {
        pending_ += redraw;
    } else {
        pending_ = redraw;
        pendingAt_ = 0;
        writePending();
    }
    dirty_ = true;
    lastPresent_ = {};
}

std::string TerminalHost::throughTmuxIfNeeded(std::string bytes) const {
    if (!throughTmux_ || bytes.empty()) return bytes;
    return tmuxPassthrough(bytes);
}

void TerminalHost::encodeFrame() {
    // Through tmux the picture is placed on its terminal's cells: the pane's
    // place there added to the picture's in the pane.
    Layout placed = layout_;
    if (throughTmux_) {
        placed.row += pane_.top;
        placed.column += pane_.left;
    }
    switch (route_) {
        case Route::Kitty: pending_ = throughTmuxIfNeeded(kitty_.frame(shown_, shownPalette_, placed)); break;
        case Route::Sixel: pending_ = throughTmuxIfNeeded(sixel_.frame(shown_, shownPalette_, placed)); break;
        case Route::Blocks: pending_ = blocks_.frame(shown_, shownPalette_, layout_); break;
        case Route::Braille: pending_ = braille_.frame(shown_, shownPalette_, layout_); break;
    }
    pendingAt_ = 0;
}

void TerminalHost::presentIfDue() {
    takeBackAfterStop();
    if (!displayOpen_ || terminalGone_) return;
    if (resized) handleResize();
    // A frame still being written is finished first; the pages that come
    // meanwhile are dropped, and only the latest is sent when there is room.
    if (!writePending()) return;
    if (!dirty_ || !fits_) return;
    const Clock::time_point now = Clock::now();
    if (now - lastPresent_ < kFrameInterval) return;
    encodeFrame();
    dirty_ = false;
    lastPresent_ = now;
    ++framesSent_;
    writePending();
}

bool TerminalHost::writePending() {
    while (pendingAt_ < pending_.size()) {
        const ssize_t n = writeWhileHeld(fd_, pending_.data() + pendingAt_, pending_.size() - pendingAt_);
        if (n > 0) {
            pendingAt_ += static_cast<std::size_t>(n);
            bytesSent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        terminalGone_ = true;  // EIO after a hang-up, or the like
        pending_.clear();
        pendingAt_ = 0;
        return true;
    }
    pending_.clear();
    pendingAt_ = 0;
    return true;
}

bool TerminalHost::writePendingUntil(Clock::time_point until) {
    for (;;) {
        if (terminalGone_ || !heldTerminal.held) return false;
        if (writePending()) return !terminalGone_;
        if (Clock::now() >= until) return false;
        pollfd watch{fd_, POLLOUT, 0};
        poll(&watch, 1, 50);
    }
}

void TerminalHost::writeAll(const std::string& bytes, std::chrono::milliseconds patience) {
    const Clock::time_point until = Clock::now() + patience;
    writePendingUntil(until);
    if (terminalGone_) return;
    pending_ += bytes;
    writePendingUntil(until);
}

// ---- keys and time ------------------------------------------------------------------

void TerminalHost::readInput() {
    takeBackAfterStop();
    for (;;) {
        char bytes[256];
        const ssize_t n = read(fd_, bytes, sizeof bytes);
        if (n > 0) {
            decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
            lastInput_ = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) terminalGone_ = true;
        break;
    }
    const bool quiet = Clock::now() - lastInput_ >= kEscapeWait;
    while (auto input = decoder_.next(quiet)) pressInto(keys_, *input);
}

void TerminalHost::pollStarted() {
    readInput();
    keys_.pollStarted();
    presentIfDue();
}

void TerminalHost::sleepFor(Duration longest) {
    const Clock::time_point now = Clock::now();
    const bool writing = pendingAt_ < pending_.size();
    Clock::duration wait = std::min<Clock::duration>(longest, std::chrono::milliseconds(100));
    if (decoder_.waiting()) wait = std::min<Clock::duration>(wait, lastInput_ + kEscapeWait - now);
    // A frame due waits for the one being written: then the terminal's room decides.
    if (dirty_ && fits_ && !writing) wait = std::min<Clock::duration>(wait, lastPresent_ + kFrameInterval - now);
    pollfd watch{fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    if (microseconds >= 1000 || writing) {
        poll(&watch, 1, static_cast<int>(std::max<long long>(0, (microseconds + 999) / 1000)));
    } else if (microseconds > 0) {
        usleep(static_cast<useconds_t>(microseconds));  // less than a millisecond: sleep it exactly
    }
}

// ---- the console ------------------------------------------------------------------

// The keys come from the terminal the picture is on, as the window's come
// from the window: standard input, a pipe or a file, is never read for them.
bool TerminalHost::inputIsConsole() { return true; }
bool TerminalHost::outputIsConsole() { return true; }
int TerminalHost::readInputByte() { return -1; }  // never asked: the terminal is the keyboard

void TerminalHost::writeOutput(std::string_view bytes) {
    takeBackAfterStop();
    if (displayOpen_) {
        // The services write it onto the picture; it is repeated below the
        // picture once the normal screen is back.
        if (promptShown_) return;
        lastHeld_ = heldText_.size();
        heldText_ += bytes;
        return;
    }
    writeAll({}, std::chrono::milliseconds(500));
    writeStandardOutput(bytes);
}

void TerminalHost::waitForAnyKey() {
    // The text written last is the prompt itself: it is not repeated after the end.
    if (displayOpen_) heldText_.resize(lastHeld_);
    promptShown_ = true;
    readInput();
    keys_.promptBegins();
    while (!keys_.promptAnswered() && !endRequested()) {
        presentIfDue();
        pollfd watch{fd_, POLLIN, 0};
        poll(&watch, 1, dirty_ ? 20 : 100);
        readInput();
    }
    keys_.clear();
}

bool TerminalHost::endRequested() { return terminalGone_ || endSignalled(); }

}  // namespace host::terminal
