// Everything the services keep for one run of the program, in one record.
// The start-up resets it whole (every byte back to zero, writing only those
// a run changed: services/zero_fill.h), so a field added to any of the
// records below cannot be forgotten at the reset. The modules reach their
// own parts through the names they declare (`screen`, `worldWindow`, ...),
// which refer into this record.
//
// Every field of these records is zero by default, and the start-up sets what
// starts otherwise (startUp, resetScreen, detectConsole): the reset relies on
// it, and a record that starts all zero takes no room in the program file,
// where one non-zero default would put all of it, the eight pages included,
// half a megabyte.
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
