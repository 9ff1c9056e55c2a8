// The program's modules on Windows: the window is linked into the program
// (cartoon.exe has SDL2 in it), so its factory is handed out here without
// loading anything; there is no terminal host on Windows.
#include <cstring>

#include "host/common/module_loader.h"
#include "host/window/window_module.h"

namespace host {

std::vector<std::string> moduleFolders() { return {}; }

void* moduleSymbol(const std::string&, const char* symbol, std::string& why) {
    if (std::strcmp(symbol, kWindowFactoryName) == 0) return reinterpret_cast<void*>(&cartoon_make_window_host);
    why = "there is no terminal host on Windows";
    return nullptr;
}

}  // namespace host
