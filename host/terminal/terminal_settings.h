// What the program tells the terminal host: the route, the pacing, the
// picture's shape. The module's boundary needs no more than this (the
// program itself knows no termios).
#pragma once

#include <optional>

#include "host/common/pacing.h"
#include "host/common/terminal_route.h"

namespace host::terminal {

struct TerminalSettings {
    std::optional<TerminalRoute> route;  // nothing: the best the terminal has
    Pacing pacing;
    bool aspectCorrection = true;
    bool reportStatistics = false;  // frames and bytes on stderr at the end
};

}  // namespace host::terminal
