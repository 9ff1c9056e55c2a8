// The window host as a module of the program, cartoon-window.so: the only
// file that brings SDL2 and X11, loaded when the program opens a window (see
// host/common/module_loader.h for where it is looked for and what the
// boundary is).
#pragma once

#include <vector>

#include "host/common/key_script.h"
#include "host/window/window_host.h"
#include "services/host.h"

namespace host {

inline constexpr const char* kWindowModuleFile = "cartoon-window.so";
inline constexpr const char* kWindowFactoryName = "cartoon_make_window_host";

}  // namespace host

// A WindowHost with these settings and scripted keys, for the caller to own
// and delete (through svc::Host's virtual destructor). It opens nothing yet:
// the window opens at the host's openDisplay, or says why it cannot.
extern "C" svc::Host* cartoon_make_window_host(const host::WindowSettings& settings,
                                               std::vector<host::ScriptedKey> keys);
