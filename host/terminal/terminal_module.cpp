// The one entry of cartoon-terminal.so.
#include "host/terminal/terminal_module.h"

#include <utility>

#include "host/terminal/terminal_host.h"

// Opens the terminal host for the program that loads this module, under an unmangled name that
// matches kTerminalFactoryName.
extern "C" svc::Host* cartoon_open_terminal_host(const host::terminal::TerminalSettings& settings,
                                                 std::vector<host::ScriptedKey> keys, std::string& why) {
    // Without release() the temporary smart pointer would delete the host on return.
    return host::terminal::TerminalHost::open(settings, std::move(keys), why).release();
}
