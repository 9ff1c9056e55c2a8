// The program's modules on Windows: the window and the files are linked into
// the program (cartoon.exe has SDL2, libpng and giflib in it), so their
// factories are handed out here without loading anything; there is no
// terminal host on Windows.
#include <cstring>

#include "host/common/module_loader.h"
#include "host/files/files_module.h"
#include "host/window/window_module.h"

namespace host {

std::vector<std::string> moduleFolders() { return {}; }

void* moduleSymbol(const std::string&, const char* symbol, std::string& why, std::initializer_list<const char*>) {
    if (std::strcmp(symbol, kWindowFactoryName) == 0) return reinterpret_cast<void*>(&cartoon_make_window_host);
    if (std::strcmp(symbol, kFilesFactoryName) == 0) return reinterpret_cast<void*>(&cartoon_file_writing);
    why = "there is no terminal host on Windows";
    return nullptr;
}

}  // namespace host
