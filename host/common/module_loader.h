// The program's modules: the window host (cartoon-window.so, with SDL2 and
// X11), the terminal host (cartoon-terminal.so) and the PNG
// and GIF writing (cartoon-files.so, with libpng and giflib) are files of
// their own, loaded only by the mode that uses them, so that --version,
// --help and --headless load none of those libraries, and --export-gif
// only the files'.
//
// A module is looked for only where the program's own files are, from the
// executable's real location (/proc/self/exe): beside it (the build tree),
// then in the module folder of the installed layout (../lib/cartoon from
// bin/). Never in the current folder, never in a folder the environment
// names. A module, once loaded, stays loaded: the libraries it brings may
// leave threads and exit handlers behind.
//
// Both sides are built by the same compiler in the same build and installed
// together, so the boundary is C++: each module exports one factory with a C
// name (no mangling to look up) whose parameters are the host's settings
// record and whose result is an svc::Host the program owns. The module takes
// the shared host pieces (console, end signals, keyboard front, pacing, the
// safe writing of files) from the program, which exports them, so that there
// is one of each; the window and the terminal take the PNG writing from
// cartoon-files.so, which they need: the program loads it from their folder
// before them. Every module carries the stamp of the build that made it,
// and one from another build is refused before anything of it runs.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace host {

// The folders a module is looked for in, in order.
std::vector<std::string> moduleFolders();

// The address of `symbol` in the module `fileName` (the first found in
// moduleFolders), or nullptr with the reason, one line, in `why`. The
// modules it `needs` are loaded first, from the same folder. Each module
// is checked before it is loaded (host/common/module_check.h).
void* moduleSymbol(const std::string& fileName, const char* symbol, std::string& why,
                   std::initializer_list<const char*> needs = {});

// The module's function `symbol`, of the type `Function` its header declares.
template <typename Function>
Function* moduleFunction(const std::string& fileName, const char* symbol, std::string& why,
                         std::initializer_list<const char*> needs = {}) {
    return reinterpret_cast<Function*>(moduleSymbol(fileName, symbol, why, needs));
}

}  // namespace host
