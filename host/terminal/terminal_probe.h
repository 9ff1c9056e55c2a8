// What a terminal can show, asked of the terminal itself: kitty's graphics
// protocol, sixel, its size in cells and pixels, and kitty's keyboard
// protocol. Every question is followed by a request for the primary device
// attributes, which every terminal answers and answers last; a terminal that
// answers nothing is given up on after a short wait.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_picture.h"
#include "services/host.h"

namespace host::terminal {

struct TerminalAbilities {
    bool answered = false;       // the device attributes came back in time
    bool kittyGraphics = false;  // a graphics query was answered "OK"
    bool sixel = false;          // "4" among the device attributes
    bool kittyKeyboard = false;  // the keyboard protocol's flags were reported
    bool trueColour = false;     // a 24-bit colour set was reported back unchanged
    int terminalType = -1;       // the secondary device attributes' first number (-1: none came)
    TerminalSize size;
    int deviceAttributes = 0;           // how many device attributes came back
    int lateDeviceAttributes = 0;       // how many of those asked for had not come back when the probe stopped
    std::vector<svc::Keystroke> typed;  // keys typed while waiting for the answers
    // When the probe stopped waiting, if not answered (or not all): its answers may still come.
    std::chrono::steady_clock::time_point gaveUp{};
};

// The largest pixel size taken from the terminal or its driver, each way.
// The largest screens are 7680x4320 (8K); a window across several of them
// is still less. A larger size, or a cell larger than that, is no answer.
constexpr int kLargestPixels = 16384;

// What tmux says of the pane the program runs in.
struct TmuxPane {
    bool passthrough = false;  // allow-passthrough is on: graphics can go through to the terminal
    int top = 0, left = 0;     // the pane's first cell on the terminal tmux runs in
    bool trueColour = false;   // tmux sends 24-bit colours on (its RGB feature for the terminal)
};
// tmux's answer to the question askTmux asks, one line.
std::optional<TmuxPane> parseTmuxAnswer(std::string_view line);
// Asks the tmux the program runs in (its TMUX and TMUX_PANE), for at most
// half a second: nothing when it does not answer.
std::optional<TmuxPane> askTmux();

// Bytes wrapped for tmux to pass through to the terminal it runs in (when
// allow-passthrough is on; else it drops them): every ESC doubled.
std::string tmuxPassthrough(std::string_view bytes);

// The environment that matters for the choice.
struct TerminalEnvironment {
    bool trueColour = false;   // COLORTERM says 24-bit (inside tmux, what tmux says counts)
    bool colours256 = false;   // TERM names a 256-colour terminal
    bool multiplexer = false;  // inside tmux or screen
    std::string multiplexerName;
    std::optional<TmuxPane> tmux;  // inside tmux, what it said
    // Inside tmux with allow-passthrough on.
    bool passthrough() const { return tmux && tmux->passthrough; }
    // From the environment variables, and inside tmux what tmux says.
    static TerminalEnvironment fromProcess();
};

// The questions, as written to the terminal outside a multiplexer.
std::string probeQuestions();

// The questions for the environment, and how many answers to the device
// attributes end them. Inside tmux or screen only what a multiplexer
// understands is asked of it (a kitty graphics query would become tmux's
// pane title or screen's status line): the device attributes, primary and
// secondary, which it answers itself (the secondary say which it is); inside
// tmux that passes graphics through, also the graphics query and the device
// attributes of the terminal it runs in, through it, which come after
// tmux's own answer.
struct ProbePlan {
    std::string questions;
    int deviceAttributes = 1;
};
ProbePlan probePlan(const TerminalEnvironment& environment);

// The answers to the questions, gathered as they come, and what they show:
// apart from the terminal, so that any bytes at all can be tried on it.
struct ProbeAnswers {
    TerminalAbilities abilities;        // all but the size
    int areaWidth = 0, areaHeight = 0;  // the text area in pixels; 0: no answer that can be true
    int cellWidth = 0, cellHeight = 0;  // one cell in pixels, likewise
    void take(const TerminalInput& input);
    // The size: the driver's, with the pixel size from the answers when the
    // driver does not know it (0 when nothing says it, within kLargestPixels).
    TerminalSize finish(TerminalSize driver) const;
};

// Asks the terminal on `fd` (in raw mode) and reads its answers for at most
// `timeoutMilliseconds`. The size in cells comes from the terminal driver.
TerminalAbilities probeTerminal(int fd, int timeoutMilliseconds, const TerminalEnvironment& environment = {});

// How long after the probe gave up its answers may still come, and are waited for at the end.
constexpr int kLateAnswerMilliseconds = 700;

// Probes the terminal as the environment says (probeTerminal). The variables
// may say tmux or screen in a terminal that is neither (TMUX and STY come
// along into a terminal window started from a pane): when the terminal
// answers, and its secondary device attributes are not tmux's (84) or
// screen's (83), it is asked again as any terminal, and the environment
// says no multiplexer.
TerminalAbilities probeInEnvironment(int fd, int timeoutMilliseconds, TerminalEnvironment& environment);

// At the end, after a probe that was not answered (or, inside tmux, not by
// the terminal behind it): the answers may still be on their way, and would
// be left in the terminal's input for the shell. Reads and drops the input
// until the device attributes (the last answer) come, for at most until
// kLateAnswerMilliseconds after the probe gave up; at once when the probe
// was answered, or that time is past.
void awaitLateAnswer(int fd, const TerminalAbilities& abilities);

// The size the terminal driver knows (pixels 0 when it does not know them,
// or says more than kLargestPixels).
TerminalSize driverSize(int fd);

// The route the terminal takes: the first that works of kitty, sixel and
// half blocks, then braille, or the one asked for. Without a route, `why`
// says what the terminal lacks and what would work.
struct RouteChoice {
    std::optional<Route> route;
    std::optional<Layout> layout;
    ColourDepth depth = ColourDepth::TrueColour;  // for braille
    std::string why;
};
RouteChoice chooseRoute(const TerminalAbilities& abilities, const TerminalEnvironment& environment,
                        std::optional<Route> asked, bool aspect = true);

}  // namespace host::terminal
