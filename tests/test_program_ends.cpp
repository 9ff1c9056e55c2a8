// How the real binary ends when it is told to: signals that come twice, at
// once or in the middle of a swap of files, a standard error nobody reads,
// outputs that cannot take what is written, a FIFO without a reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <random>

#include "host/common/console.h"
#include "program_runner.h"
#include "slow_calls.h"

namespace {

using namespace program_runner;

// Long enough to be signalled: a million replay cycles take a second or more.
const std::vector<std::string> kLongRun = {"--headless", "--keys", "", "--cycles", "1000000000"};

// A pipe whose reader never reads, already full: a write to it blocks.
struct FullPipe {
    int reader = -1, writer = -1;
    FullPipe() {
        int ends[2];
        if (pipe(ends) != 0) return;
        reader = ends[0];
        writer = ends[1];
        fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(writer, block.data(), block.size()) > 0) {}
        fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK);
    }
    ~FullPipe() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An old set of pages in `folder` that no run makes; their names, sorted.
std::vector<std::string> plantOldPages(const fs::path& folder, std::vector<std::string>& oldSet) {
    fs::create_directories(folder);
    std::vector<std::string> names;
    oldSet.clear();
    for (int p = 0; p < 8; ++p) {
        names.push_back("page" + std::to_string(p) + ".png");
        oldSet.push_back("the old page " + std::to_string(p));
        std::ofstream(folder / names.back(), std::ios::binary) << oldSet.back();
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A long run that dumps its pages into `pages`, which holds a fresh copy of
// the old set in `old`.
Running longRunOverOldPages(const fs::path& dir, const fs::path& old, const fs::path& pages) {
    fs::remove_all(pages);
    fs::copy(old, pages);
    std::vector<std::string> arguments = kLongRun;
    arguments.insert(arguments.end(), {"--dump-pages", pages.string()});
    return Running(dir, arguments);
}

bool isPng(const std::string& page) { return page.rfind("\x89PNG", 0) == 0; }

TEST_F(Program, SigquitEndsInOrderLikeTheOtherEndSignals) {
    // No core file from the test: SIGQUIT's default action would leave one.
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    const rlimit noCore{0, before.rlim_max};
    setrlimit(RLIMIT_CORE, &noCore);
    std::vector<std::string> arguments = kLongRun;
    arguments.insert(arguments.end(), {"--dump-pages", (dir / "pages").string()});
    Running running(dir, arguments);
    ASSERT_TRUE(running.started());
    running.signal(SIGQUIT);
    const int status = running.wait();
    setrlimit(RLIMIT_CORE, &before);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_EQ(running.err(), "cartoon: stopped by SIGQUIT\n");
    for (const std::string& page : pagesIn(dir / "pages")) EXPECT_FALSE(page.empty());
}

TEST_F(Program, TheSameSignalTwiceAtOnceCountsOnce) {
    // As `timeout` sends it: to the program, and a moment later to its group.
    std::vector<std::string> arguments = kLongRun;
    arguments.insert(arguments.end(), {"--dump-pages", (dir / "pages").string()});
    Running running(dir, arguments);
    ASSERT_TRUE(running.started());
    running.signal(SIGTERM);
    usleep(30 * 1000);
    running.signal(SIGTERM);
    const int status = running.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(running.err(), "cartoon: stopped by SIGTERM\n");  // in order, not at once
    for (const std::string& page : pagesIn(dir / "pages")) EXPECT_FALSE(page.empty());

    // coreutils' timeout itself.
    const Result timed = run("--headless --keys '' --cycles 1000000000 --dump-pages '" + (dir / "timed").string() + "'",
                             "< /dev/null", "timeout -s TERM 0.3");
    EXPECT_EQ(timed.status, 124) << timed.err;
    EXPECT_EQ(timed.err, "cartoon: stopped by SIGTERM\n");
    for (const std::string& page : pagesIn(dir / "timed")) EXPECT_FALSE(page.empty());
}

TEST_F(Program, AStandardErrorNobodyReadsNeverHoldsUpTheEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<int> signals;  // sent one after the other
        bool fillsTheFifo;         // the GIF's writes block before the signals
    };
    const fs::path fifo = dir / "stuck";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // never read: the GIF's writes block
    ASSERT_GE(fifoReader, 0);
    const Case cases[] = {
        {"one signal, the orderly end's line", kLongRun, {SIGTERM}, false},
        {"two signals, the line of a kill at once",
         {"--export-gif", fifo.string(), "--with-drawing", "--cycles", "1000000"},
         {SIGINT, SIGTERM},
         true},
    };
    for (const Case& c : cases) {
        FullPipe error;
        ASSERT_GE(error.writer, 0);
        Running running(dir, c.arguments, {}, error.writer);
        usleep(300 * 1000);  // past the start-up
        int waiting = 0;
        for (int i = 0; c.fillsTheFifo && i < 2000 && waiting < 65536; ++i) {
            usleep(5000);
            ioctl(fifoReader, FIONREAD, &waiting);
        }
        const auto start = std::chrono::steady_clock::now();
        for (const int signal : c.signals) {
            running.signal(signal);
            usleep(300 * 1000);
        }
        const int status = running.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signals.back()) << c.name;
        EXPECT_LT(secondsSince(start), 10.0) << c.name;  // the message is given up, not waited for
    }
    ::close(fifoReader);
}

TEST_F(Program, AFifoWithoutAReaderEndsAtTheFirstSignal) {
    const fs::path fifo = dir / "nobody-reads";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Running running(dir, {"--export-gif", fifo.string()});
    EXPECT_TRUE(running.stillRunningAfter(300));  // waiting for a reader
    running.signal(SIGTERM);
    const int status = running.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(running.err(), "cartoon: stopped by SIGTERM; no GIF written\n");
    struct stat still {};
    ASSERT_EQ(::lstat(fifo.c_str(), &still), 0);
    EXPECT_TRUE(S_ISFIFO(still.st_mode));
}

TEST_F(Program, TheGifGoesIntoAFifoOrDeviceOnlyWhenNamedAsItself) {
    // A link planted in the GIF's place, to a FIFO or to a device, is
    // replaced by the GIF, never written through.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& target : {fifo, fs::path("/dev/null")}) {
        const fs::path link = dir / "cartoon.gif";
        fs::remove(link);
        fs::create_symlink(target, link);
        const Result r = run("--export-gif '" + link.string() + "'");
        EXPECT_EQ(r.status, 0) << target << ": " << r.err;
        EXPECT_FALSE(fs::is_symlink(link)) << target;
        EXPECT_EQ(slurp(link).rfind("GIF89a", 0), 0u) << target;
    }
    struct stat fifoAfter {};
    ASSERT_EQ(::lstat(fifo.c_str(), &fifoAfter), 0);
    EXPECT_TRUE(S_ISFIFO(fifoAfter.st_mode));

    // Named as itself: a character device is written, a terminal or a block
    // device (a disk) is refused. The block device made here stands for no
    // disk (its numbers name none), so nothing can be harmed if it were opened.
    EXPECT_EQ(run("--export-gif /dev/null").status, 0);
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const Result tty = run("--export-gif '" + std::string(ttyname(terminal)) + "'");
    EXPECT_EQ(tty.status, 1);
    EXPECT_NE(tty.err.find("it is a terminal"), std::string::npos) << tty.err;
    ::close(master);
    ::close(terminal);
    const fs::path disk = dir / "disk";
    if (::mknod(disk.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0) GTEST_SKIP() << "no block device can be made here";
    const Result block = run("--export-gif '" + disk.string() + "'");
    EXPECT_EQ(block.status, 1);
    EXPECT_EQ(block.err,
              "cartoon: cannot write " + disk.string() + ": it is a block device (a disk): give a file's name\n");
}

TEST_F(Program, OutputThatCannotBeWrittenIsAFailure) {
    struct Case {
        const char* arguments;
        const char* redirection;
        const char* message;
    };
    const Case cases[] = {
        {"--help", "> /dev/full", "cartoon: cannot write standard output: No space left on device\n"},
        {"--version", "> /dev/full", "cartoon: cannot write standard output: No space left on device\n"},
        {"--help", ">&-", "cartoon: cannot write standard output: it is closed\n"},
        {"--export-gif -", ">&-", "cartoon: cannot write standard output: it is closed\n"},
    };
    for (const Case& c : cases) {
        // Not through run(): it sends standard output to a file of its own.
        const std::string command = std::string("'") + CARTOON_BINARY + "' " + c.arguments + " < /dev/null " +
                                    c.redirection + " 2> '" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << c.arguments << " " << c.redirection;
        EXPECT_EQ(WEXITSTATUS(raw), 1) << c.arguments << " " << c.redirection;
        EXPECT_EQ(slurp(dir / "err"), c.message) << c.arguments << " " << c.redirection;
    }
}

TEST_F(Program, ControlBytesInAMessageAreShownNotSent) {
    // A value that would turn the terminal red and clear it if it were echoed as it is.
    const Result r = run("--cycles \"$(printf '\\033[31m\\033[2J\\177')\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("invalid --cycles '\\x1b[31m\\x1b[2J\\x7f'"), std::string::npos) << r.err;
}

TEST_F(Program, TwoSignalsDuringThePageSwapLeaveOneWholeSetAndNothingElse) {
    // The old set stands in for an earlier run's pages; the new one is
    // whatever the run had drawn when the first signal came: PNGs.
    const fs::path old = dir / "old", pages = dir / "pages";
    std::vector<std::string> oldSet;
    const std::vector<std::string> pageNames = plantOldPages(old, oldSet);
    const auto allNew = [](const std::vector<std::string>& set) { return std::all_of(set.begin(), set.end(), isPng); };

    const SlowCalls slow(25);  // the swap of eight pages takes some 0.4 s
    std::mt19937 random(2026);
    int sawOld = 0, sawNew = 0;
    for (int trial = 0; trial < 16; ++trial) {
        Running running = longRunOverOldPages(dir, old, pages);
        ASSERT_TRUE(running.started());
        usleep(static_cast<useconds_t>(random() % 50) * 1000);
        // The orderly end writes the pages and swaps them in; the second
        // signal, a kill at once, comes before it (every fourth trial), or
        // at any moment of the swap, or after it.
        const int gap = trial % 4 == 0 ? 0 : static_cast<int>(random() % 600);
        running.signal(SIGTERM);
        if (gap > 0) usleep(static_cast<useconds_t>(gap) * 1000);
        running.signal(SIGINT);
        const int status = running.wait();
        EXPECT_TRUE(WIFSIGNALED(status)) << trial;
        EXPECT_EQ(namesIn(pages), pageNames) << "trial " << trial << ", gap " << gap << " ms: " << running.err();
        const std::vector<std::string> found = pagesIn(pages);
        EXPECT_TRUE(found == oldSet || allNew(found)) << "trial " << trial << ", gap " << gap << " ms: a mixed set";
        sawOld += found == oldSet;
        sawNew += allNew(found);
    }
    // The moments were spread: some kills came before the swap, some later.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(Program, EvenAKillThatCannotBeHeldLeavesNoPageMissing) {
    // SIGKILL in the middle of the swap: the set may be part old, part new,
    // but every page is there, old or new, whole.
    const fs::path old = dir / "old", pages = dir / "pages";
    std::vector<std::string> oldSet;
    plantOldPages(old, oldSet);
    const SlowCalls slow(25);  // the swap of eight pages takes some 0.4 s
    std::mt19937 random(1225);
    for (int trial = 0; trial < 8; ++trial) {
        Running running = longRunOverOldPages(dir, old, pages);
        ASSERT_TRUE(running.started());
        running.signal(SIGTERM);
        const int gap = 20 + static_cast<int>(random() % 400);
        usleep(static_cast<useconds_t>(gap) * 1000);
        running.signal(SIGKILL);
        running.wait();
        const std::vector<std::string> found = pagesIn(pages);
        for (int p = 0; p < 8; ++p)
            EXPECT_TRUE(found[p] == oldSet[p] || isPng(found[p]))
                << "trial " << trial << ", gap " << gap << " ms, page " << p;
    }
}

TEST(UncaughtException, PutsTheTerminalBackAndRemovesTemporaryFilesBeforeTheAbort) {
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    const fs::path temporary = fs::temp_directory_path() / ("cartoon-uncaught-" + std::to_string(getpid()));
    const pid_t child = fork();
    if (child == 0) {
        dup2(terminal, STDERR_FILENO);
        host::installEndSignals();
        termios raw = before;
        cfmakeraw(&raw);
        tcsetattr(terminal, TCSANOW, &raw);
        host::TerminalRestoreNote note(terminal, before);
        note.setClosingBytes("<the closing bytes>");
        std::FILE* file = std::fopen(temporary.c_str(), "w");
        if (file) std::fclose(file);
        host::TemporaryFileNote temporaryNote(temporary.string());
        try {
            throw std::bad_alloc();
        } catch (...) {
            std::terminate();  // as for an exception that nobody catches
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    std::string seen;
    char bytes[512];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, bytes, sizeof bytes)) > 0;) seen.append(bytes, static_cast<std::size_t>(n));
    EXPECT_NE(seen.find("<the closing bytes>"), std::string::npos) << seen;
    EXPECT_NE(seen.find("cartoon: stopped at once by running out of memory"), std::string::npos) << seen;
    EXPECT_FALSE(fs::exists(temporary));
    ::close(master);
    ::close(terminal);
}

}  // namespace
