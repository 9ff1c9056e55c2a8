// The real binary: command line, standard handles, saved pages, the picture.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/files/page_png.h"
#include "program_runner.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

using namespace program_runner;

// A record of type T at byte `at` of `bytes`, all zero where it would run past the end.
template <typename T>
T recordAt(const std::string& bytes, std::size_t at) {
    T record{};
    if (at <= bytes.size() && sizeof record <= bytes.size() - at)
        std::memcpy(&record, bytes.data() + at, sizeof record);
    return record;
}

// The type (SHT_PROGBITS, SHT_NOBITS, ...) of the section that holds the
// symbol `name` in an ELF64 file, or -1 where the file has no such symbol.
long sectionTypeOfSymbol(const fs::path& file, const std::string& name) {
    const std::string bytes = slurp(file);
    const auto header = recordAt<Elf64_Ehdr>(bytes, 0);
    const auto section = [&](std::size_t index) {
        return recordAt<Elf64_Shdr>(bytes, header.e_shoff + index * sizeof(Elf64_Shdr));
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_SYMTAB) continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = recordAt<Elf64_Sym>(bytes, symbols.sh_offset + at);
            const std::size_t nameAt = names.sh_offset + symbol.st_name;
            if (nameAt < bytes.size() && std::strcmp(bytes.c_str() + nameAt, name.c_str()) == 0 &&
                symbol.st_shndx < header.e_shnum)
                return section(symbol.st_shndx).sh_type;
        }
    }
    return -1;
}

// What a headless run without --dump-pages says at its end.
const std::string kNothingKept =
    "cartoon: nothing was kept of this run: --dump-pages DIR keeps its pages, --export-gif FILE makes a GIF of it\n";

TEST_F(Program, AHeadlessRunThatKeepsNothingSaysSo) {
    const Result kept = run("--headless --keys enter@1 --dump-pages '" + (dir / "pages").string() + "'");
    EXPECT_EQ(kept.err, "");
    const Result nothing = run("--headless --keys enter@1");
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "1\n");
    EXPECT_EQ(nothing.err, kNothingKept);
}

TEST_F(Program, EnterAtTheFirstPollEndsItselfAndLeavesEightPages) {
    const Result r = run("--headless --keys enter@1 --dump-pages '" + (dir / "pages").string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "");
    for (int p = 0; p < 8; ++p) {
        svc::Page page;
        svc::RgbPalette palette;
        std::string error;
        ASSERT_TRUE(
            host::readPagePng((dir / "pages" / ("page" + std::to_string(p) + ".png")).string(), page, palette, error))
            << error;
        EXPECT_EQ(palette, svc::standardPalette());
    }
}

TEST_F(Program, TheWholePictureMatchesTheGoldenPages) {
    const Result r = run("--headless --keys '' --dump-pages '" + (dir / "pages").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int p = 0; p < 8; ++p) {
        svc::Page fresh, golden{};
        svc::RgbPalette palette;
        std::string error;
        ASSERT_TRUE(
            host::readPagePng((dir / "pages" / ("page" + std::to_string(p) + ".png")).string(), fresh, palette, error))
            << error;
        if (p >= 1 && p <= 6) {
            ASSERT_TRUE(host::readPagePng(std::string(CARTOON_GOLDEN_DIR) + "/page" + std::to_string(p) + ".png",
                                          golden, palette, error))
                << error;
        } else if (p == 0) {
            // The replay's sixth cycle showed page 6 last.
            ASSERT_TRUE(host::readPagePng(std::string(CARTOON_GOLDEN_DIR) + "/page6.png", golden, palette, error));
        }
        int differences = 0;
        for (int i = 0; i < svc::kPageWidth * svc::kPageHeight; ++i) {
            if (fresh[i] == golden[i]) continue;
            if (++differences <= 10)
                ADD_FAILURE() << "page " << p << " pixel (" << i % 320 << ", " << i / 320 << "): " << int(fresh[i])
                              << " instead of " << int(golden[i]);
        }
        EXPECT_EQ(differences, 0) << "page " << p;
    }
}

TEST_F(Program, ManyLeftArrowsEndWithAnOverflowReportAtAStablePlace) {
    std::string list;
    for (int i = 1; i <= 124; ++i) list += (i > 1 ? ",left@" : "left@") + std::to_string(2 * i);
    const Result first = run("--headless --cycles 1000 --keys enter@1," + list);
    const Result second = run("--headless --cycles 1000 --keys enter@1," + list);
    EXPECT_EQ(first.status, 6);
    const std::string prefix = "1\n\nOverflow in module KESO     at address ";
    ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
    EXPECT_EQ(first.out.size(), prefix.size() + 10);
    EXPECT_EQ(first.out, second.out);
}

TEST_F(Program, MalformedCommandLinesAreRefusedBeforeAnythingRuns) {
    const char* cases[] = {
        "--bogus",        "--keys",          "--keys enter",      "--keys enter@0",  "--keys enter@x",
        "--keys nope@1",  "--keys enter@1,", "--keys code:123@1", "--keys raw:1:@2", "--cycles 0",
        "--cycles -3",    "--cycles many",   "--dump-pages ''",   "stray",           "--headless=yes",
        "--keys scan:@1", "--keys @5",
    };
    for (const char* arguments : cases) {
        const Result r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_EQ(r.out, "") << arguments;
        EXPECT_NE(r.err.find("cartoon: "), std::string::npos) << arguments;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << arguments;
    }
}

TEST_F(Program, HelpAndVersion) {
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--dump-pages DIR"), std::string::npos);
    const Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("cartoon ", 0), 0u);
}

TEST_F(Program, TheServicesRecordTakesNoRoomInTheFile) {
    // It starts all zero, so it lies in .bss, which the file holds no bytes
    // of; a single non-zero default would put all of it, the eight pages of
    // 64,000 bytes included, into the file's data.
    EXPECT_EQ(sectionTypeOfSymbol(CARTOON_PROGRAM_FILE, "_ZN3svc8servicesE"), SHT_NOBITS) << "-1: no such symbol";
}

TEST_F(Program, UnwritablePageDirectoryIsReportedAndTheRunsOutputKept) {
    std::ofstream(dir / "file") << "x";
    const Result r = run("--headless --keys enter@1 --dump-pages '" + (dir / "file" / "pages").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("cartoon: cannot create"), std::string::npos) << r.err;
}

TEST_F(Program, RedirectedInputIsTheKeyboard) {
    EXPECT_EQ(run("--headless", "< /dev/null").status, 0);  // the first poll ends it
    // Five ignored bytes, then Enter at the sixth poll (a frame commit); the
    // end of input at the seventh (the first replay poll) ends the program.
    std::ofstream(dir / "keys", std::ios::binary) << "xxxxx\r";
    const Result r =
        run("--headless --dump-pages '" + (dir / "from-input").string() + "'", "< '" + (dir / "keys").string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
    ASSERT_EQ(run("--headless --keys enter@6,escape@7 --dump-pages '" + (dir / "from-keys").string() + "'").status, 0);
    EXPECT_EQ(pagesIn(dir / "from-input"), pagesIn(dir / "from-keys"));
    ASSERT_EQ(run("--headless --keys '' --dump-pages '" + (dir / "whole").string() + "'").status, 0);
    EXPECT_NE(pagesIn(dir / "from-input"), pagesIn(dir / "whole"));
}

TEST_F(Program, WithInputThatNeverEndsTheCycleLimitEndsTheRun) {
    // Endless ignored bytes (`yes`), and a pipe held open that stays quiet:
    // neither keeps a headless run from ending at its cycle limit, with the
    // pages of a run without keys.
    ASSERT_EQ(run("--headless --keys '' --cycles 2 --dump-pages '" + (dir / "no-keys").string() + "'").status, 0);
    const Result busy =
        run("--headless --cycles 2 --dump-pages '" + (dir / "busy").string() + "'", "", "yes 2>/dev/null |");
    EXPECT_EQ(busy.status, 0) << busy.err;
    EXPECT_EQ(pagesIn(dir / "busy"), pagesIn(dir / "no-keys"));
    const std::string fifo = (dir / "quiet").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result quiet =
        run("--headless --cycles 2 --dump-pages '" + (dir / "quiet-pages").string() + "'", "<> '" + fifo + "'");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(pagesIn(dir / "quiet-pages"), pagesIn(dir / "no-keys"));
}

TEST_F(Program, UnreadableStandardInputIsReported) {
    const Result r = run("--headless", "< '" + dir.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "cartoon: cannot read standard input: Is a directory\n" + kNothingKept);
}

TEST_F(Program, AnyInputBytesAndClosedOrFullOutputNeverCrash) {
    std::mt19937 random(12345);
    for (int trial = 0; trial < 6; ++trial) {
        std::string bytes(static_cast<std::size_t>(random() % 5000), '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(dir / "input", std::ios::binary) << bytes;
        const Result r = run("--headless", "< '" + (dir / "input").string() + "'");
        EXPECT_EQ(r.status, 0) << trial;
        EXPECT_EQ(r.err, kNothingKept);
    }
    EXPECT_EQ(run("--headless --keys enter@1", "< /dev/null >&-").status, 0);
    EXPECT_EQ(run("--headless --keys enter@1", "< /dev/null > /dev/full").status, 0);
    // A failure report into a closed pipe still ends with its number.
    std::string list;
    for (int i = 1; i <= 124; ++i) list += ",left@" + std::to_string(2 * i);
    const std::string command = std::string("'") + CARTOON_BINARY + "' --headless --cycles 1000 --keys enter@1" + list +
                                " < /dev/null | true; exit \\${PIPESTATUS[0]}";
    const int raw = std::system(("bash -c \"" + command + "\"").c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 6);
}

TEST_F(Program, WithoutADisplayTheFirstModeCallIsRefused) {
    const Result r = run("", "< /dev/null", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out.rfind("1\n\nIllegal function call in module KESO     at address ", 0), 0u) << r.out;
    // One line on standard error: why, and what works here.
    EXPECT_EQ(r.err.rfind("cartoon: no window could be opened (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cartoon --export-gif cartoon.gif"), std::string::npos) << r.err;
}

// Long enough to be signalled: a million replay cycles take a second or more.
const std::vector<std::string> kLongHeadlessRun = {"--headless", "--keys", "", "--cycles", "1000000000"};

TEST_F(Program, TerminationSignalsEndInOrderAndThenAsTheSignal) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
        const fs::path pages = dir / c.name;
        std::vector<std::string> arguments = kLongHeadlessRun;
        arguments.insert(arguments.end(), {"--dump-pages", pages.string()});
        Running running(dir, arguments);
        ASSERT_TRUE(running.started()) << c.name;
        running.signal(c.signal);
        const int status = running.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        EXPECT_EQ(running.err(), std::string("cartoon: stopped by ") + c.name + "\n");
        for (const std::string& page : pagesIn(pages)) EXPECT_FALSE(page.empty()) << c.name;  // the orderly end
    }
}

TEST_F(Program, ASignalInheritedIgnoredStaysIgnored) {
    Running running(dir, kLongHeadlessRun, {SIGINT, SIGHUP});
    ASSERT_TRUE(running.started());
    running.signal(SIGINT);
    running.signal(SIGHUP);
    EXPECT_TRUE(running.stillRunningAfter(200));
    running.signal(SIGTERM);
    const int status = running.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(Program, AnInterruptedExportLeavesTheOldFileAndNoOther) {
    const fs::path gif = dir / "gifs" / "cartoon.gif";
    fs::create_directories(gif.parent_path());
    std::ofstream(gif) << "the good GIF of an earlier run";
    Running running(dir, {"--export-gif", gif.string(), "--with-drawing", "--cycles", "1000000"});
    ASSERT_TRUE(running.started());
    running.signal(SIGINT);
    const int status = running.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(running.err(), "cartoon: stopped by SIGINT; no GIF written\n");
    EXPECT_EQ(slurp(gif), "the good GIF of an earlier run");
    EXPECT_EQ(namesIn(gif.parent_path()), std::vector<std::string>{"cartoon.gif"});

    // Two signals at once, held while the program is stopped (two different
    // ones: a second of the same kind would merge with the first): the
    // second ends the program before the orderly end, and its handler
    // removes the temporary file.
    Running twice(dir, {"--export-gif", gif.string(), "--with-drawing", "--cycles", "1000000"});
    ASSERT_TRUE(twice.started());
    twice.signal(SIGSTOP);  // both wait until it goes on
    twice.signal(SIGINT);
    twice.signal(SIGTERM);
    twice.signal(SIGCONT);
    const int twiceStatus = twice.wait();
    ASSERT_TRUE(WIFSIGNALED(twiceStatus));
    EXPECT_NE(twice.err().find("stopped at once"), std::string::npos) << twice.err();
    EXPECT_EQ(slurp(gif), "the good GIF of an earlier run");
    EXPECT_EQ(namesIn(gif.parent_path()), std::vector<std::string>{"cartoon.gif"});
}

TEST_F(Program, ASecondSignalEndsAWriteThatWouldBlockForEver) {
    // A FIFO whose reader never reads: the GIF's write blocks once the pipe
    // is full, and the orderly end cannot come; the second SIGINT ends it.
    const fs::path fifo = dir / "stuck";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> before = namesIn(dir);
    Running running(dir, {"--export-gif", fifo.string(), "--with-drawing"});
    ASSERT_TRUE(running.started());
    int waiting = 0;
    for (int i = 0; i < 2000 && waiting < 65536; ++i) {  // a full pipe: the next write blocks
        usleep(5000);
        ioctl(reader, FIONREAD, &waiting);
    }
    ASSERT_GE(waiting, 65536);
    running.signal(SIGINT);
    EXPECT_TRUE(running.stillRunningAfter(300));
    running.signal(SIGINT);
    const int status = running.wait();
    ::close(reader);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(running.err(), "cartoon: stopped at once by SIGINT\n");
    // The FIFO is still there and nothing was left beside it: the names are
    // those before the run and the run's standard output and error.
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), {"running-err", "running-out"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir), expected);
}

TEST_F(Program, AFailedWriteLeavesTheEarlierFilesAndSaysWhy) {
    // Beyond the file size limit a write fails with EFBIG (the PNG pages of
    // the whole picture are some 3.6 KB each, the GIF with the drawing 2 MB).
    const fs::path pages = dir / "pages";
    ASSERT_EQ(run("--headless --keys enter@1 --dump-pages '" + pages.string() + "'").status, 0);
    const std::vector<std::string> earlier = pagesIn(pages);
    const Result full =
        run("--headless --keys '' --dump-pages '" + pages.string() + "'", "< /dev/null", "ulimit -f 2;");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cartoon: cannot write " + (pages / "page").string()), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(": File too large\n"), std::string::npos) << full.err;
    EXPECT_EQ(pagesIn(pages), earlier);
    EXPECT_EQ(namesIn(pages).size(), 8u);

    const fs::path gif = dir / "gifs" / "cartoon.gif";
    fs::create_directories(gif.parent_path());
    std::ofstream(gif) << "the good GIF";
    const Result big = run("--export-gif '" + gif.string() + "' --with-drawing", "< /dev/null", "ulimit -f 100;");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "cartoon: cannot write " + gif.string() + ": File too large\n");
    EXPECT_EQ(slurp(gif), "the good GIF");
    EXPECT_EQ(namesIn(gif.parent_path()), std::vector<std::string>{"cartoon.gif"});

    const Result device = run("--export-gif /dev/full");
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.err, "cartoon: cannot write /dev/full: No space left on device\n");
}

TEST_F(Program, APageSetIsReplacedWholeOrNotAtAll) {
    const fs::path pages = dir / "pages";
    ASSERT_EQ(run("--headless --keys enter@1 --dump-pages '" + pages.string() + "'").status, 0);
    fs::remove(pages / "page4.png");
    fs::create_directory(pages / "page4.png");  // a page that cannot be replaced
    const std::vector<std::string> earlier = pagesIn(pages);
    const Result r = run("--headless --keys '' --dump-pages '" + pages.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cartoon: cannot write " + (pages / "page4.png").string() + ": Is a directory\n");
    EXPECT_EQ(pagesIn(pages), earlier);
    EXPECT_EQ(namesIn(pages).size(), 8u);  // nothing left over
}

TEST_F(Program, APlantedLinkIsReplacedNotWrittenThrough) {
    const fs::path pages = dir / "pages";
    fs::create_directories(pages);
    std::ofstream(dir / "victim") << "someone else's file";
    fs::create_symlink(dir / "victim", pages / "page3.png");
    ASSERT_EQ(run("--headless --keys enter@1 --dump-pages '" + pages.string() + "'").status, 0);
    EXPECT_EQ(slurp(dir / "victim"), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(pages / "page3.png"));
    svc::Page page;
    svc::RgbPalette palette;
    std::string error;
    EXPECT_TRUE(host::readPagePng((pages / "page3.png").string(), page, palette, error)) << error;
    fs::create_symlink(dir / "victim", dir / "cartoon.gif");
    ASSERT_EQ(run("--export-gif '" + (dir / "cartoon.gif").string() + "'").status, 0);
    EXPECT_EQ(slurp(dir / "victim"), "someone else's file");
    EXPECT_EQ(slurp(dir / "cartoon.gif").rfind("GIF89a", 0), 0u);

    fs::create_symlink(dir / "missing", dir / "dangling");
    const Result dangling = run("--headless --keys enter@1 --dump-pages '" + (dir / "dangling").string() + "'");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.err.find("is a symbolic link to " + (dir / "missing").string() + ", which does not exist"),
              std::string::npos)
        << dangling.err;
}

TEST_F(Program, TheGifGoesToStandardOutputAsDash) {
    const Result r = run("--export-gif -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("GIF89a", 0), 0u);
    EXPECT_EQ(r.out.back(), ';');  // the trailer
    EXPECT_EQ(r.err, "1\n");       // the program's own text
    // A pipe that closes early.
    const Result cut = run("--export-gif - --with-drawing", "< /dev/null | head -c 10");
    EXPECT_EQ(cut.status, 0);  // head's; the program's status is checked below
    const int raw =
        std::system(("bash -c \"'" + std::string(CARTOON_BINARY) + "' --export-gif - --with-drawing 2>'" +
                     (dir / "cut-err").string() + "' </dev/null | head -c 10 >/dev/null; exit \\${PIPESTATUS[0]}\"")
                        .c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(slurp(dir / "cut-err"), "1\ncartoon: cannot write standard output: Broken pipe\n");
}

TEST_F(Program, RunsInASmallStack) {
    // Pages (64,000 bytes each) live on the heap, not in main's frame.
    EXPECT_EQ(run("--version", "< /dev/null", "ulimit -s 200;").status, 0);
    EXPECT_EQ(run("--export-gif '" + (dir / "small.gif").string() + "'", "< /dev/null", "ulimit -s 200;").status, 0);
}

TEST_F(Program, RandomKeysInTheReplayNeverCrash) {
    // The drawing ends at once; then random keys, arrows and the codes a
    // poll discards among them, reach the replay's polls.
    const char* names[] = {"left",      "right",     "left",       "right",     "up",      "down",
                           "space",     "ctrl-c",    "ctrl-break", "K",         "M",       "code:00",
                           "code:E0",   "code:FD",   "scan:4B",    "scan:4C",   "scan:FF", "raw:E0:4B",
                           "raw:E0:4D", "raw:F0:4D", "raw:00:00",  "raw:FD:1C", "enter",   "escape"};
    std::mt19937 random(777);
    for (int trial = 0; trial < 8; ++trial) {
        std::string list = "enter@1";
        for (int k = 0; k < 60; ++k)
            list.append(",")
                .append(names[random() % std::size(names)])
                .append("@")
                .append(std::to_string(2 + random() % 200));
        const Result r =
            run("--headless --cycles 300 --keys '" + list + "' --dump-pages '" + (dir / "p").string() + "'");
        EXPECT_EQ(r.status, 0) << list;
        EXPECT_EQ(r.err, "") << list;
        for (const std::string& page : pagesIn(dir / "p")) EXPECT_FALSE(page.empty()) << list;
    }
}

}  // namespace
