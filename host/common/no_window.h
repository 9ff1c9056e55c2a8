// The line said when no window can be opened, by the window host and by the
// program when the window's module cannot be loaded: why, and what works here.
#pragma once

#include <string>

namespace host {

inline std::string noWindowLine(const std::string& why, bool terminalCannotShow) {
    return "cartoon: no window could be opened (" + why + ")" +
           (terminalCannotShow ? ", and this terminal shows no pictures" : "") +
           "; what works here: a GIF (cartoon --export-gif cartoon.gif), the web page, or a graphics terminal such "
           "as kitty\n";
}

}  // namespace host
