// The window's, the terminal's and the files' modules, seen from the real
// binary: where it finds them, and what it says and does when one is
// missing or broken.
// Each case runs a copy of the binary in a folder of its own, so that the
// modules beside the build's binary are not found.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_runner.h"

namespace fs = std::filesystem;

namespace {

using program_runner::Result;
using program_runner::slurp;

class Modules : public program_runner::Program {
protected:
    // Runs `binary` (the build's program or a copy of it) with `arguments`
    // (shell words) from the folder `from` (the test's folder unless given),
    // with `environment` before it.
    Result runBinary(const fs::path& binary, const std::string& arguments, const std::string& environment = "",
                     const fs::path& from = {}) {
        const std::string command = "cd '" + (from.empty() ? dir : from).string() + "' && env " + environment + " " +
                                    runnable(binary) + " " + arguments + " < /dev/null > '" + (dir / "out").string() +
                                    "' 2> '" + (dir / "err").string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(dir / "out"), slurp(dir / "err")};
    }
    // A copy of the program in `folder`, with no module beside it.
    fs::path copyOfProgram(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(CARTOON_PROGRAM_FILE, folder / "cartoon");
        return folder / "cartoon";
    }
    // The shell words that run `binary`: in a cross build a copy runs in the
    // emulator (the build's program has its own launcher).
    static std::string runnable(const fs::path& binary) {
        std::string words = CARTOON_EMULATOR_WORDS;
        if (binary == CARTOON_BINARY) words.clear();
        words += " '";
        words += binary.string();
        words += "'";
        return words;
    }
};

// A window on SDL's dummy display, through Enter at once and Enter in the
// replay: it opens wherever the module is found.
const std::string kWindow = "--keys enter@1,enter@3 --stroke-ms 0 --pass-ms 0";
const std::string kDummyDisplay = "SDL_VIDEODRIVER=dummy";
const std::string kNoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// What the window's line says after its reason: the same hint in every case.
std::string hintOf(const std::string& line) { return line.substr(std::min(line.find("); "), line.size())); }

TEST_F(Modules, AWindowWhoseModuleCannotBeLoadedEndsAsAWindowWithoutADisplay) {
    // The program's own report and status when no display can be reached.
    const Result noDisplay = runBinary(CARTOON_BINARY, "", kNoDisplay);
    ASSERT_EQ(noDisplay.status, 5) << noDisplay.err;
    ASSERT_EQ(noDisplay.out.rfind("1\n\nIllegal function call in module KESO     at address ", 0), 0u) << noDisplay.out;

    const fs::path alone = copyOfProgram(dir / "alone");
    const fs::path broken = copyOfProgram(dir / "broken");
    std::ofstream(broken.parent_path() / "cartoon-window.so") << std::string(4096, 'x');  // longer than an ELF header
    const fs::path wrong = copyOfProgram(dir / "wrong");
    fs::copy_file(CARTOON_TERMINAL_MODULE, wrong.parent_path() / "cartoon-window.so");
    fs::copy_file(CARTOON_FILES_MODULE, wrong.parent_path() / "cartoon-files.so");
    // The window's module without the files' module it needs beside it.
    const fs::path withoutFiles = copyOfProgram(dir / "without-files");
    fs::copy_file(CARTOON_WINDOW_MODULE, withoutFiles.parent_path() / "cartoon-window.so");
    struct Case {
        const char* name;
        fs::path binary;
        std::string reason;  // what the line says in its parentheses
    };
    const Case cases[] = {
        {"missing", alone,
         "cannot find cartoon-window.so in " + alone.parent_path().string() + " or " +
             (alone.parent_path() / CARTOON_MODULE_DIR_FROM_BIN).lexically_normal().string()},
        {"not a shared object", broken,
         "cannot load " + (broken.parent_path() / "cartoon-window.so").string() + " (invalid ELF header)"},
        {"another module", wrong,
         (wrong.parent_path() / "cartoon-window.so").string() +
             " is not the program's module: it has no cartoon_make_window_host"},
        {"without the files' module", withoutFiles,
         "cannot load " + (withoutFiles.parent_path() / "cartoon-window.so").string() +
             " (cartoon-files.so: cannot open shared object file: No such file or directory)"},
    };
    for (const Case& c : cases) {
        const Result r = runBinary(c.binary, kWindow, kDummyDisplay);
        EXPECT_EQ(r.status, noDisplay.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, noDisplay.out) << c.name;
        EXPECT_EQ(lines(r.err), 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("cartoon: no window could be opened (" + c.reason + "); ", 0), 0u)
            << c.name << ": " << r.err;
        EXPECT_EQ(hintOf(r.err), hintOf(noDisplay.err)) << c.name;
    }
}

TEST_F(Modules, TerminalWhoseModuleCannotBeLoadedIsRefusedAsATerminalThatCannotShow) {
    const fs::path alone = copyOfProgram(dir / "alone");
    const Result r = runBinary(alone, "--terminal");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cartoon: cannot play in the terminal: cannot find cartoon-terminal.so in " +
                         alone.parent_path().string() + " or " +
                         (alone.parent_path() / CARTOON_MODULE_DIR_FROM_BIN).lexically_normal().string() + "\n");
    // With its module the terminal itself answers.
    EXPECT_EQ(runBinary(CARTOON_BINARY, "--terminal").err, "cartoon: standard output is not a terminal\n");
}

TEST_F(Modules, WithoutADisplayAndTheTerminalsModuleTheWindowIsTriedAndNothingBlamesTheTerminal) {
    // Standard output on a terminal (script's), no display: the terminal is
    // asked first, unless its module is missing.
    const fs::path alone = copyOfProgram(dir / "alone");
    fs::copy_file(CARTOON_WINDOW_MODULE, alone.parent_path() / "cartoon-window.so");
    fs::copy_file(CARTOON_FILES_MODULE, alone.parent_path() / "cartoon-files.so");
    const std::string command = "cd '" + dir.string() + "' && env " + kNoDisplay + " script -qec \"" + runnable(alone) +
                                " < /dev/null\" /dev/null > '" + (dir / "out").string() + "' < /dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 5);
    const std::string shown = slurp(dir / "out");
    EXPECT_NE(shown.find("cartoon: cannot play in the terminal: cannot find cartoon-terminal.so in "),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("cartoon: no window could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set); "),
              std::string::npos)
        << shown;
}

TEST_F(Modules, ModulesAreFoundFromTheProgramsRealFolderOnly) {
    // The installed layout: bin/cartoon and the modules' folder below the prefix.
    const fs::path installed = copyOfProgram(dir / "prefix" / "bin");
    const fs::path moduleFolder = dir / "prefix" / CARTOON_MODULE_DIR;
    fs::create_directories(moduleFolder);
    fs::copy_file(CARTOON_WINDOW_MODULE, moduleFolder / "cartoon-window.so");
    fs::copy_file(CARTOON_FILES_MODULE, moduleFolder / "cartoon-files.so");
    const Result found = runBinary(installed, kWindow, kDummyDisplay);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.err, "");
    // Through a link elsewhere: the link's folder is not where the program is.
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(installed, dir / "elsewhere" / "cartoon");
    const Result linked = runBinary(dir / "elsewhere" / "cartoon", kWindow, kDummyDisplay);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err, "");

    // A module in the current folder, or in a folder the environment names,
    // is never taken.
    const fs::path alone = copyOfProgram(dir / "alone");
    const fs::path planted = dir / "planted";
    fs::create_directories(planted / "lib");
    for (const fs::path& folder : {planted, planted / "lib"}) {
        fs::copy_file(CARTOON_WINDOW_MODULE, folder / "cartoon-window.so");
        fs::copy_file(CARTOON_FILES_MODULE, folder / "cartoon-files.so");
    }
    const Result r = runBinary(
        alone, kWindow,
        kDummyDisplay + " LD_LIBRARY_PATH='" + planted.string() + "' PATH='" + planted.string() + ":/usr/bin:/bin'",
        planted / "lib");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err.rfind("cartoon: no window could be opened (cannot find cartoon-window.so in ", 0), 0u) << r.err;
}

TEST_F(Modules, WithoutTheFilesModuleARunThatWritesAFileFailsAtOnceAndEveryOtherRunPlays) {
    const fs::path alone = copyOfProgram(dir / "alone");
    const fs::path broken = copyOfProgram(dir / "broken");
    std::ofstream(broken.parent_path() / "cartoon-files.so") << std::string(4096, 'x');
    const fs::path wrong = copyOfProgram(dir / "wrong");
    fs::copy_file(CARTOON_SLOW_RENAME, wrong.parent_path() / "cartoon-files.so");  // a shared object of the tests'
    struct Case {
        const char* name;
        fs::path binary;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", alone,
         "cannot find cartoon-files.so in " + alone.parent_path().string() + " or " +
             (alone.parent_path() / CARTOON_MODULE_DIR_FROM_BIN).lexically_normal().string()},
        {"not a shared object", broken,
         "cannot load " + (broken.parent_path() / "cartoon-files.so").string() + " (invalid ELF header)"},
        {"another shared object", wrong,
         (wrong.parent_path() / "cartoon-files.so").string() +
             " is not the program's module: it has no cartoon_file_writing"},
    };
    const fs::path pages = dir / "pages";
    const fs::path gif = dir / "replay.gif";
    for (const Case& c : cases) {
        // Nothing runs and nothing is written: the one line says why, with
        // the status of files that cannot be written.
        const Result dump = runBinary(c.binary, "--headless --keys= --dump-pages '" + pages.string() + "'");
        EXPECT_EQ(dump.status, 1) << c.name << ": " << dump.err;
        EXPECT_EQ(dump.out, "") << c.name;
        EXPECT_EQ(dump.err, "cartoon: cannot write the pages: " + c.reason + "\n") << c.name;
        EXPECT_FALSE(fs::exists(pages)) << c.name;
        const Result export_ = runBinary(c.binary, "--export-gif '" + gif.string() + "' --keys enter@1");
        EXPECT_EQ(export_.status, 1) << c.name << ": " << export_.err;
        EXPECT_EQ(export_.out, "") << c.name;
        EXPECT_EQ(export_.err, "cartoon: cannot write the GIF: " + c.reason + "\n") << c.name;
        EXPECT_FALSE(fs::exists(gif)) << c.name;

        // A run that writes no file plays as the build's program does.
        for (const std::string arguments : {"--version", "--help", "--headless --keys enter@1,enter@3"}) {
            const Result expected = runBinary(CARTOON_BINARY, arguments);
            const Result r = runBinary(c.binary, arguments);
            EXPECT_EQ(r.status, expected.status) << c.name << ", " << arguments << ": " << r.err;
            EXPECT_EQ(r.out, expected.out) << c.name << ", " << arguments;
            EXPECT_EQ(r.err, expected.err) << c.name << ", " << arguments;
        }
    }
}

}  // namespace
