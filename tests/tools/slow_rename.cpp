// Loaded before the C library into the program under test (LD_PRELOAD), it
// makes every rename take CARTOON_TEST_RENAME_DELAY_MS milliseconds longer,
// so that a test can send signals while a set of files is being swapped, and
// every write of 64 KB or more CARTOON_TEST_WRITE_DELAY_MS longer (a GIF's
// writes, never the program's messages), so that it can act while a file is
// written.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void delay(const char* variable = "CARTOON_TEST_RENAME_DELAY_MS") {
    if (const char* milliseconds = std::getenv(variable))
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

// A write takes its whole delay even when a signal comes meanwhile, as a
// write to a slow disk does: the signal finds it still under way.
extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const char* milliseconds = std::getenv("CARTOON_TEST_WRITE_DELAY_MS");
    if (count >= 64 * 1024 && milliseconds) {
        const long long nanoseconds = std::atoll(milliseconds) * 1000000LL;
        timespec left{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        while (nanosleep(&left, &left) != 0) {}
    }
    return real(descriptor, bytes, count);
}
