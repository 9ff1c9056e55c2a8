// Loaded before the C library into the program under test (LD_PRELOAD), it
// makes every rename take CARTOON_TEST_RENAME_DELAY_MS milliseconds longer,
// so that a test can send signals while a set of files is being swapped.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (const char* delay = std::getenv("CARTOON_TEST_RENAME_DELAY_MS"))
        usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
    return real(from, to);
}
