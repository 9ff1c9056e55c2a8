// What a terminal can show, asked of the terminal itself: kitty's graphics
// protocol, sixel, its size in cells and pixels, and kitty's keyboard
// protocol. Every question is followed by a request for the primary device
// attributes, which every terminal answers and answers last; a terminal that
// answers nothing is given up on after a short wait.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/terminal/terminal_picture.h"
#include "services/host.h"

namespace host::terminal {

struct TerminalAbilities {
    bool answered = false;       // the device attributes came back in time
    bool kittyGraphics = false;  // a graphics query was answered "OK"
    bool sixel = false;          // "4" among the device attributes
    bool kittyKeyboard = false;  // the keyboard protocol's flags were reported
    bool trueColour = false;     // a 24-bit colour set was reported back unchanged
    TerminalSize size;
    std::vector<svc::Keystroke> typed;  // keys typed while waiting for the answers
};

// The questions, as written to the terminal.
std::string probeQuestions();

// Asks the terminal on `fd` (in raw mode) and reads its answers for at most
// `timeoutMilliseconds`. The size in cells comes from the terminal driver.
TerminalAbilities probeTerminal(int fd, int timeoutMilliseconds);

// The size the terminal driver knows (pixels may be 0).
TerminalSize driverSize(int fd);

// The environment that matters for the choice.
struct TerminalEnvironment {
    bool trueColour = false;   // COLORTERM says 24-bit
    bool multiplexer = false;  // inside tmux or screen
    std::string multiplexerName;
    static TerminalEnvironment fromProcess();
};

// The route the terminal takes: the first that works of kitty, sixel and
// half blocks, or the one asked for. Without a route, `why` says what the
// terminal lacks and what would work.
struct RouteChoice {
    std::optional<Route> route;
    std::optional<Layout> layout;
    std::string why;
};
RouteChoice chooseRoute(const TerminalAbilities& abilities, const TerminalEnvironment& environment,
                        std::optional<Route> asked, bool aspect = true);

}  // namespace host::terminal
