// Everything the services keep for one run of the program, in one record.
// The start-up resets it whole (built anew in place), so a field added to any of
// the records below cannot be forgotten at the reset. The modules reach their
// own parts through the names they declare (`screen`, `worldWindow`, ...),
// which refer into this record.
#pragma once

#include <cstdint>

#include "services/host.h"
#include "services/keyboard.h"
#include "services/lifecycle.h"
#include "services/screen.h"
#include "services/window.h"

namespace svc {

struct ServicesState {
    ScreenState screen;
    WorldWindow worldWindow;
    CurrentPoint currentPoint;
    ConsoleState console;
    StartState startState;
    std::uint16_t failureNumber = 0;
    Host* platform = nullptr;
};

extern ServicesState services;

}  // namespace svc
