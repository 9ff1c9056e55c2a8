// The window's display reports on Windows: the desktop is always there and
// SDL's own words say why a window could not open; there is no X connection
// to watch.
#include "host/window/display_diagnostics.h"

namespace host {

std::string unreachableDisplayReason() { return ""; }
void quietXErrors() {}
void onDisplayConnectionLost(SDL_Window*, const DisplayLostHandler&) {}

}  // namespace host
