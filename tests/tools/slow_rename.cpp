// Loaded before the C library into the program under test (LD_PRELOAD), it
// makes every rename take CARTOON_TEST_RENAME_DELAY_MS milliseconds longer,
// so that a test can send signals while a set of files is being swapped.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void delay() {
    if (const char* milliseconds = std::getenv("CARTOON_TEST_RENAME_DELAY_MS"))
        usleep(static_cast<useconds_t>(std::atoi(milliseconds)) * 1000);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    delay();
    return real(from, to);
}

// The files are renamed relative to their folder.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    delay();
    return real(fromFolder, from, toFolder, to);
}
