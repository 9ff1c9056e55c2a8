// What the window says when the display cannot be had, and what it does when
// the connection to it breaks.
#pragma once

#include <string>

struct SDL_Window;

namespace host {

// Why the X display named by DISPLAY cannot be reached, or why SDL could
// not start on it; empty when nothing better than SDL's own words is known.
std::string unreachableDisplayReason();

// Before SDL opens the display: an X request about a window that is gone
// (another program's, say) must not end the program, as Xlib's own handler
// would, and a broken connection says nothing of its own.
void quietXErrors();

// Once the window is open: when its connection to the X server breaks (the
// server ended, or the window was killed), Xlib cannot go on with it, and
// would exit at once with status 1; `handler.lost` is called instead (and
// must not return) with its context and the display's name. The handler
// must outlive the window. Nothing on other drivers.
struct DisplayLostHandler {
    void (*lost)(void* context, const char* displayName) = nullptr;
    void* context = nullptr;
};
void onDisplayConnectionLost(SDL_Window* window, const DisplayLostHandler& handler);

}  // namespace host
