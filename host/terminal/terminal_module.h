// The terminal host as a module of the program, cartoon-terminal.so,
// loaded when the program plays in the terminal or asks the terminal
// whether it can (see host/common/module_loader.h for where it is looked
// for and what the boundary is).
#pragma once

#include <string>
#include <vector>

#include "host/common/key_script.h"
#include "host/terminal/terminal_settings.h"
#include "services/host.h"

namespace host::terminal {

inline constexpr const char* kTerminalModuleFile = "cartoon-terminal.so";
inline constexpr const char* kTerminalFactoryName = "cartoon_open_terminal_host";

}  // namespace host::terminal

// TerminalHost::open: the terminal on standard output opened and asked what
// it can show, as a host for the caller to own and delete (through
// svc::Host's virtual destructor); nullptr, with the reason in `why`, when
// it cannot show the picture.
extern "C" svc::Host* cartoon_open_terminal_host(const host::terminal::TerminalSettings& settings,
                                                 std::vector<host::ScriptedKey> keys, std::string& why);
