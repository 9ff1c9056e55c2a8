// Writes the seal of a module's contents into its build note, once the
// build has linked it: the program loads only a module whose contents still
// match it.
//   seal_module MODULE...
#include <cstdio>
#include <string>

#include "host/common/module_check.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string why;
        if (!host::sealModuleFile(argv[i], why)) {
            std::fprintf(stderr, "seal_module: %s\n", why.c_str());
            return 1;
        }
    }
    return 0;
}
