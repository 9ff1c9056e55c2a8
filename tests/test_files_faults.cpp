// The files' writers when the system fails them: each call they make to the
// system (made to fail here, one at a time, by the test binary's own
// definitions of those calls, which stand in for the C library's) either is
// survived or ends in a message that says which file and why, with the old
// files as they were and nothing left behind; an undoing that fails says what
// it could not put back; the free space the file system reports decides
// whether a GIF starts.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "folder_contents.h"
#include "host/files/atomic_file.h"
#include "host/files/gif_export.h"
#include "host/files/page_png.h"
#include "own_folder.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

// What the calls below do: while `armed`, each call is counted, and the
// ones named in `failures` (by call and count, from 1) fail with their errno.
struct Faults {
    bool armed = false;
    std::map<std::string, int> counts;
    std::map<std::pair<std::string, int>, int> failures;
    // What fstatvfs says of the file system, when set: its size and what is
    // free, in blocks of `blockSize` bytes.
    struct Space {
        unsigned long long blocks, available, blockSize;
    };
    std::optional<Space> space;

    // Whether this call is to fail; errno is set if so.
    bool failing(const char* call) {
        if (!armed) return false;
        const auto found = failures.find({call, ++counts[call]});
        if (found == failures.end()) return false;
        errno = found->second;
        return true;
    }
};
Faults faults;

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    return faults.failing("renameat") ? -1 : call(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return faults.failing("linkat") ? -1 : call(fromFolder, from, toFolder, to, flags);
}

int openat(int folder, const char* name, int flags, ...) {
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
    va_list more;
    va_start(more, flags);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(more, unsigned int)) : 0;
    va_end(more);
    return faults.failing("openat") ? -1 : call(folder, name, flags, mode);
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
    static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
    return descriptor > 2 && faults.failing("write") ? -1 : call(descriptor, bytes, count);
}

int fsync(int descriptor) {
    static const auto call = real<int (*)(int)>("fsync");
    return faults.failing("fsync") ? -1 : call(descriptor);
}

int fstatvfs(int descriptor, struct statvfs* space) {
    static const auto call = real<int (*)(int, struct statvfs*)>("fstatvfs");
    if (faults.failing("fstatvfs")) return -1;
    const int result = call(descriptor, space);
    if (result == 0 && faults.armed && faults.space) {
        space->f_frsize = faults.space->blockSize;
        space->f_blocks = static_cast<fsblkcnt_t>(faults.space->blocks);
        space->f_bfree = space->f_bavail = static_cast<fsblkcnt_t>(faults.space->available);
    }
    return result;
}

}  // extern "C"

namespace {

using folder_contents::contentsOf;
using folder_contents::put;
using folder_contents::slurp;

// Counts and failures only for what `run` does.
struct Armed {
    explicit Armed(std::map<std::pair<std::string, int>, int> failures,
                   std::optional<Faults::Space> space = std::nullopt) {
        faults.counts.clear();
        faults.failures = std::move(failures);
        faults.space = space;
        faults.armed = true;
    }
    ~Armed() { faults.armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

class FileFaults : public InOwnFolder {
protected:
    // The eight pages of an earlier run, whose bytes no run makes.
    void plantOldPages() {
        for (int p = 0; p < 8; ++p) put(dir / ("page" + std::to_string(p) + ".png"), "old page " + std::to_string(p));
    }
    bool writePages(std::string& error) {
        std::array<svc::Page, svc::kPageCount> pages{};
        for (int p = 0; p < svc::kPageCount; ++p) pages[p].fill(static_cast<std::uint8_t>(p));
        return host::writeAllPages(dir.string(), pages, svc::standardPalette(), error);
    }
    bool writeGif(std::string& error, long long cycles = 6) {
        host::GifWriter writer;
        writer.expectLength(cycles, false);
        svc::Page page{};
        if (!writer.open((dir / "x.gif").string(), svc::standardPalette(), error)) return false;
        for (int frame = 0; frame < 40; ++frame) {
            for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>((i * 7 + frame * i) % 16);
            if (!writer.add(page, 10, error)) return false;
        }
        return writer.close(error);
    }
};

TEST_F(FileFaults, AnOldPageThatCannotBePutBackIsSaidWithWhereItsCopyIsAndKeptThere) {
    plantOldPages();
    // Page 3's new file cannot go in (the fourth rename); putting the old
    // page 2 back (the fifth) fails too.
    std::string error;
    {
        const Armed armed({{{"renameat", 4}, ENOSPC}, {{"renameat", 5}, EIO}});
        EXPECT_FALSE(writePages(error));
    }
    const std::string page2 = (dir / "page2.png").string();
    const std::regex said("cannot write " + (dir / "page3.png").string() + ": No space left on device; " + page2 +
                          " could not be put back as it was \\(Input/output error\\): its old copy is (" +
                          (dir / ".page2.png.kept.").string() + "[A-Za-z0-9]{6})");
    std::smatch copy;
    ASSERT_TRUE(std::regex_match(error, copy, said)) << error;
    EXPECT_EQ(slurp(copy[1].str()), "old page 2") << "the old page is kept where the message says";
    const std::map<std::string, std::string> found = contentsOf(dir);
    for (int p = 0; p < 8; ++p) {
        const std::string name = "page" + std::to_string(p) + ".png";
        if (p == 2)
            EXPECT_EQ(found.at(name).rfind("\x89PNG", 0), 0u) << "the new page 2 stays in";
        else
            EXPECT_EQ(found.at(name), "old page " + std::to_string(p));
    }
    EXPECT_EQ(found.size(), 9u) << "the pages and the old page 2's copy, nothing else";
    // A later run that succeeds, and removes what killed runs left, keeps
    // the copy the message named.
    ASSERT_TRUE(writePages(error)) << error;
    EXPECT_EQ(slurp(copy[1].str()), "old page 2") << "the copy is still where the message said";
    EXPECT_EQ(contentsOf(dir).size(), 9u);
}

TEST_F(FileFaults, EachFailingCallIsSurvivedOrSaidWithTheOldFilesAsTheyWere) {
    struct Writer {
        const char* name;
        std::function<void()> plant;
        std::function<bool(std::string&)> write;
        std::string named;  // what each message names
    };
    const Writer writers[] = {
        {"the pages", [&] { plantOldPages(); }, [&](std::string& error) { return writePages(error); },
         (dir / "page").string()},
        {"the GIF", [&] { put(dir / "x.gif", "the old GIF"); }, [&](std::string& error) { return writeGif(error); },
         (dir / "x.gif").string()},
        {"a file", [&] { put(dir / "file", "the old file"); },
         [&](std::string& error) { return host::replaceFile((dir / "file").string(), "the new file", error); },
         (dir / "file").string()},
    };
    const int kErrors[] = {ENOSPC, EIO};
    for (const Writer& writer : writers) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        writer.plant();
        const std::map<std::string, std::string> before = contentsOf(dir);
        std::map<std::string, int> calls;
        {
            const Armed counting({});
            std::string error;
            ASSERT_TRUE(writer.write(error)) << writer.name << ": " << error;
            calls = faults.counts;
        }
        const std::map<std::string, std::string> written = contentsOf(dir);
        for (const auto& [call, count] : calls) {
            for (int n = 1; n <= count; ++n) {
                for (const int number : kErrors) {
                    fs::remove_all(dir);
                    fs::create_directories(dir);
                    writer.plant();
                    std::string error;
                    bool ok = false;
                    {
                        const Armed armed({{{call, n}, number}});
                        ok = writer.write(error);
                    }
                    const std::string where = std::string(writer.name) + ", " + call + " #" + std::to_string(n) +
                                              " failing with " + std::strerror(number);
                    if (ok) {
                        EXPECT_EQ(contentsOf(dir), written) << where << ": survived, and the same files";
                        continue;
                    }
                    EXPECT_TRUE(error.rfind("cannot write " + writer.named, 0) == 0 ||
                                error.rfind("cannot replace " + writer.named, 0) == 0)
                        << where << ": " << error;
                    EXPECT_NE(error.find(std::strerror(number)), std::string::npos) << where << ": " << error;
                    EXPECT_EQ(contentsOf(dir), before) << where << ": " << error;
                }
            }
        }
    }
}

TEST_F(FileFaults, AGifIsRefusedWhenItsFileSystemSurelyHasNoRoomForIt) {
    put(dir / "x.gif", "the old GIF");
    const std::string path = (dir / "x.gif").string();
    struct Case {
        long long cycles;
        Faults::Space space;
        const char* said;  // "" when it is written
    };
    // Six cycles are about 21 KB (20 KB measured), and surely more than 16 KB.
    const Case cases[] = {
        {1000000000,
         {1ULL << 40, 52'000'000'000ULL, 1},
         "it would take about 3.3 TB, and its file system has 52 GB free"},
        {6, {1ULL << 30, 0, 1}, "it would take about 21 KB, and its file system has 0 bytes free"},
        {6, {1ULL << 30, 15'000, 1}, "it would take about 21 KB, and its file system has 15 KB free"},
        // Less than the estimate, but it may fit.
        {6, {1ULL << 30, 18'000, 1}, ""},
        {6, {1ULL << 30, 2'000'000, 1}, ""},
        // A file system of no size (tmpfs with size=0, FUSE) says nothing of its room.
        {6, {0, 0, 4096}, ""},
        // More free bytes than a number can count.
        {6, {1ULL << 63, 1ULL << 62, 1ULL << 20}, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        bool ok = false;
        {
            const Armed armed({}, c.space);
            ok = writeGif(error, c.cycles);
        }
        const std::string where = std::to_string(c.cycles) + " cycles, " + std::to_string(c.space.available) +
                                  " blocks of " + std::to_string(c.space.blockSize) + " free of " +
                                  std::to_string(c.space.blocks);
        const std::string expected = *c.said ? "cannot write " + path + ": " + c.said : "";
        EXPECT_EQ(ok, !*c.said) << where;
        EXPECT_EQ(error, expected) << where;
        if (*c.said) {
            EXPECT_EQ(contentsOf(dir), (std::map<std::string, std::string>{{"x.gif", "the old GIF"}})) << where;
        } else {
            EXPECT_EQ(slurp(dir / "x.gif").rfind("GIF89a", 0), 0u) << where;
            put(dir / "x.gif", "the old GIF");
        }
    }
}

}  // namespace
