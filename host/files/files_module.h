// The PNG and GIF writing as a shared object of the program's own,
// cartoon-files.so: the only file that brings libpng, giflib and zlib. The
// window and terminal modules need it (screenshots, kitty's PNG frames) and
// find it beside them; the program itself loads it, as it loads a module
// (host/common/module_loader.h), only for a run that writes the pages or a
// GIF, so that --version, --help and a headless run map none of them.
#pragma once

#include <array>
#include <string>

#include "host/files/gif_export.h"
#include "services/host.h"

namespace host {

inline constexpr const char* kFilesModuleFile = "cartoon-files.so";
inline constexpr const char* kFilesFactoryName = "cartoon_file_writing";

// What the program writes through the module.
struct FileWriting {
    // writeAllPages (host/files/page_png.h).
    bool (*writeAllPages)(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                          const svc::RgbPalette& palette, std::string& error);
    // A GifWriter with this scale, for the caller to own and delete (through
    // GifOutput's virtual destructor).
    GifOutput* (*makeGifWriter)(GifScale scale);
};

}  // namespace host

// The module's one entry: its writing routines, which live as long as the
// program.
extern "C" const host::FileWriting* cartoon_file_writing();
