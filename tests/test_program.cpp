// The real binary: command line, standard handles, saved pages, the picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/page_png.h"
#include "services/screen.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("cartoon-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the binary with `arguments` (shell words) and `redirections`.
    Result run(const std::string& arguments, const std::string& redirections = "< /dev/null",
               const std::string& prefix = "") {
        const std::string command = prefix + " '" + CARTOON_BINARY + "' " + arguments + " " + redirections +
                                    " > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(dir / "out"), slurp(dir / "err")};
    }

    fs::path dir;
};

TEST_F(Program, EnterAtTheFirstPollEndsItselfAndLeavesEightPages) {
    const Result r = run("--headless --keys enter@1 --dump-pages '" + (dir / "pages").string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "");
    for (int p = 0; p < 8; ++p) {
        svc::Page page;
        svc::RgbPalette palette;
        std::string error;
        ASSERT_TRUE(host::readPagePng((dir / "pages" / ("page" + std::to_string(p) + ".png")).string(), page,
                                      palette, error))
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
        ASSERT_TRUE(host::readPagePng((dir / "pages" / ("page" + std::to_string(p) + ".png")).string(), fresh,
                                      palette, error))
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
                ADD_FAILURE() << "page " << p << " pixel (" << i % 320 << ", " << i / 320 << "): "
                              << int(fresh[i]) << " instead of " << int(golden[i]);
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
        "--bogus",        "--keys",           "--keys enter",       "--keys enter@0",  "--keys enter@x",
        "--keys nope@1",  "--keys enter@1,",  "--keys code:123@1",  "--keys raw:1:@2", "--cycles 0",
        "--cycles -3",    "--cycles many",    "--dump-pages ''",    "stray",           "--headless=yes",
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

TEST_F(Program, UnwritablePageDirectoryIsReportedAndTheRunsOutputKept) {
    std::ofstream(dir / "file") << "x";
    const Result r = run("--headless --keys enter@1 --dump-pages '" + (dir / "file" / "pages").string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("cartoon: cannot create"), std::string::npos) << r.err;
}

TEST_F(Program, RedirectedInputIsTheKeyboard) {
    EXPECT_EQ(run("--headless", "< /dev/null").status, 0);  // the first poll ends it
    std::ofstream(dir / "enter", std::ios::binary) << "\r";
    const Result r = run("--headless --dump-pages '" + (dir / "pages").string() + "'",
                         "< '" + (dir / "enter").string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
}

TEST_F(Program, AnyInputBytesAndClosedOrFullOutputNeverCrash) {
    std::mt19937 random(12345);
    for (int trial = 0; trial < 6; ++trial) {
        std::string bytes(static_cast<std::size_t>(random() % 5000), '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(dir / "input", std::ios::binary) << bytes;
        const Result r = run("--headless", "< '" + (dir / "input").string() + "'");
        EXPECT_EQ(r.status, 0) << trial;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(run("--headless --keys enter@1", "< /dev/null >&-").status, 0);
    EXPECT_EQ(run("--headless --keys enter@1", "< /dev/null > /dev/full").status, 0);
    // A failure report into a closed pipe still ends with its number.
    std::string list;
    for (int i = 1; i <= 124; ++i) list += ",left@" + std::to_string(2 * i);
    const std::string command = std::string("'") + CARTOON_BINARY + "' --headless --cycles 1000 --keys enter@1" +
                                list + " < /dev/null | true; exit \\${PIPESTATUS[0]}";
    const int raw = std::system(("bash -c \"" + command + "\"").c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 6);
}

TEST_F(Program, WithoutADisplayTheFirstModeCallIsRefused) {
    const Result r = run("", "< /dev/null", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out.rfind("1\n\nIllegal function call in module KESO     at address ", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("no window could be opened"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
}

TEST_F(Program, TerminationSignalsEndTheProgramNormally) {
    const std::string fifo = (dir / "quiet").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Standard input is a pipe held open and quiet: the first poll blocks on
    // it. The signal is sent once the start-up line shows the program is past
    // its start-up.
    const fs::path script = dir / "signal.sh";
    std::ofstream(script) << "out=$1/out-signal; rm -f \"$out\"\n"
                          << "'" << CARTOON_BINARY << "' --headless <> \"$1/quiet\" > \"$out\" &\n"
                          << "for i in $(seq 100); do [ -s \"$out\" ] && break; sleep 0.05; done\n"
                          << "kill -$2 $!\nwait $!\n";
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        const std::string command = "bash '" + script.string() + "' '" + dir.string() + "' " + signal;
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << signal;
        EXPECT_EQ(WEXITSTATUS(raw), 0) << signal;
        EXPECT_EQ(slurp(dir / "out-signal"), "1\n") << signal;
    }
}

TEST_F(Program, RandomKeyListsNeverCrash) {
    const char* names[] = {"enter", "escape", "left", "right", "up", "down", "space", "ctrl-c", "ctrl-break",
                           "K", "M", "code:00", "code:E0", "scan:4B", "scan:FF", "raw:E0:4D", "raw:00:00", "raw:FD:1C"};
    std::mt19937 random(777);
    for (int trial = 0; trial < 8; ++trial) {
        std::string list;
        for (int k = 0; k < 40; ++k)
            list += std::string(k ? "," : "") + names[random() % std::size(names)] + "@" +
                    std::to_string(1 + random() % 4000);
        const Result r = run("--headless --cycles 3 --keys '" + list + "'");
        EXPECT_EQ(r.status, 0) << list;
        EXPECT_EQ(r.err, "") << list;
    }
}

}  // namespace
