// The one entry of cartoon-window.so.
#include "host/window/window_module.h"

#include <utility>

// Builds the window host under C linkage, so its symbol stays exactly the text in
// kWindowFactoryName.
extern "C" svc::Host* cartoon_make_window_host(const host::WindowSettings& settings,
                                               std::vector<host::ScriptedKey> keys) {
    // Settings are copied, so the caller's need not outlive this call.
    return new host::WindowHost(settings, std::move(keys));
}
