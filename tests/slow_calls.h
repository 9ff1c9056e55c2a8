// Slower system calls in the programs a test starts, so that it can act
// while a file is written or a set of files is swapped.
#pragma once

#include <cstdlib>
#include <string>

// While one exists, the programs started rename slowly (`renameMs` more each)
// and write their large pieces slowly (`writeMs` more each, as a GIF's of
// 256 KB): tests/tools/slow_rename.cpp, loaded first.
class SlowCalls {
public:
    explicit SlowCalls(int renameMs, int writeMs = 0) {
        setenv("LD_PRELOAD", CARTOON_SLOW_RENAME, 1);
        setenv("CARTOON_TEST_RENAME_DELAY_MS", std::to_string(renameMs).c_str(), 1);
        setenv("CARTOON_TEST_WRITE_DELAY_MS", std::to_string(writeMs).c_str(), 1);
        // The library is loaded before the sanitizers' runtime: it is told that this is meant.
        const char* asan = std::getenv("ASAN_OPTIONS");
        hadAsan_ = asan != nullptr;
        asanBefore_ = asan ? asan : "";
        setenv("ASAN_OPTIONS", (asanBefore_ + (hadAsan_ ? ":" : "") + "verify_asan_link_order=0").c_str(), 1);
    }
    ~SlowCalls() {
        unsetenv("LD_PRELOAD");
        unsetenv("CARTOON_TEST_WRITE_DELAY_MS");
        unsetenv("CARTOON_TEST_RENAME_DELAY_MS");
        if (hadAsan_)
            setenv("ASAN_OPTIONS", asanBefore_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    SlowCalls(const SlowCalls&) = delete;
    SlowCalls& operator=(const SlowCalls&) = delete;

private:
    bool hadAsan_ = false;
    std::string asanBefore_;
};
