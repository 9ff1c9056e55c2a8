// Loaded before the C library into the program under test (LD_PRELOAD): the
// first dlopen of a path ending in CARTOON_TEST_SWAP_NAME renames the file
// CARTOON_TEST_SWAP_FROM over it first, as an upgrade that puts a new file
// in place just after the program checked the old one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* dlopen(const char* path, int flags) {
    using Open = void* (*)(const char*, int);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    static bool swapped = false;
    const char* name = std::getenv("CARTOON_TEST_SWAP_NAME");
    const char* from = std::getenv("CARTOON_TEST_SWAP_FROM");
    if (!swapped && path && name && from) {
        const std::size_t length = std::strlen(path), nameLength = std::strlen(name);
        if (length >= nameLength && std::strcmp(path + length - nameLength, name) == 0) {
            swapped = true;
            std::rename(from, path);
        }
    }
    return real(path, flags);
}
