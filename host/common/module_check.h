// What the program asks of a module file before it loads it: a regular file
// (a FIFO would block the loader for ever), an ELF shared object for the
// program's own machine, whole (a copy cut short maps pages past its end,
// and the first touch of one kills the program with SIGBUS), and made by the
// same build as the program (the boundary between them is C++: a class
// changed between two builds crashes at its first call), with its contents
// as the build sealed them (a byte changed in its tables can crash the
// system's loader). Nothing of the file is mapped or run until it has
// passed; the loader then makes sure that the file it loaded is the one
// that was checked.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace host {

// Which file was checked: a file put in its place afterwards (an upgrade's
// rename, say) is another.
struct ModuleIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const ModuleIdentity&) const = default;
};

// True when the module file at `path` may be loaded, with the file's
// identity in `checked`; otherwise false, with why, one line that names the
// file, in `why`. `stamp` is the program's build stamp.
[[nodiscard]] bool checkModuleFile(const std::string& path, std::string_view stamp, std::string& why,
                                   ModuleIdentity& checked);

// Writes the seal of the module at `path` into its build note: the build
// does it to each module once it is linked (tools/seal_module.cpp).
[[nodiscard]] bool sealModuleFile(const std::string& path, std::string& why);

// The program's own build stamp.
std::string_view programBuildStamp();

}  // namespace host
