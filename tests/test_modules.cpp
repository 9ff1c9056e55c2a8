// The window's, the terminal's and the files' modules, seen from the real
// binary: where it finds them, and what it says and does when one is
// missing or broken.
// Each case runs a copy of the binary in a folder of its own, so that the
// modules beside the build's binary are not found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "build_stamp.h"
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
        // A run that blocks (on a FIFO planted as a module, say) ends after a minute, with 124.
        const std::string command = "cd '" + (from.empty() ? dir : from).string() + "' && timeout -k 5 60 env " +
                                    environment + " " + runnable(binary) + " " + arguments + " < /dev/null > '" +
                                    (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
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
         "cannot load " + (broken.parent_path() / "cartoon-window.so").string() + ": it is not a shared object"},
        {"another module", wrong,
         (wrong.parent_path() / "cartoon-window.so").string() +
             " is not the program's module: it has no cartoon_make_window_host"},
        {"without the files' module", withoutFiles,
         "cannot load " + (withoutFiles.parent_path() / "cartoon-window.so").string() +
             ": it needs cartoon-files.so beside it, in " + withoutFiles.parent_path().string()},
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
         "cannot load " + (broken.parent_path() / "cartoon-files.so").string() + ": it is not a shared object"},
        {"another shared object", wrong,
         (wrong.parent_path() / "cartoon-files.so").string() +
             " is not the program's module: it carries no build stamp"},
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

// ---- modules that are not whole, not for this machine, or from another build ----

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The module's bytes with its build stamp replaced by another build's.
std::string anotherBuildsStamp() {
    std::string stamp = CARTOON_BUILD_STAMP;
    stamp.back() = stamp.back() == '0' ? '1' : '0';
    return stamp;
}
std::string fromAnotherBuild(std::string bytes) {
    const std::string ours = CARTOON_BUILD_STAMP;
    std::size_t replaced = 0;
    for (std::size_t at = bytes.find(ours); at != std::string::npos; at = bytes.find(ours, at + 1), ++replaced)
        bytes.replace(at, ours.size(), anotherBuildsStamp());
    EXPECT_GE(replaced, 1u) << "the module carries the stamp";
    return bytes;
}

// The machine of an ELF file (its header's field, little-endian on every
// machine the program is built for), and the name the program gives it.
int machineOf(const std::string& bytes) {
    return static_cast<unsigned char>(bytes[18]) | static_cast<unsigned char>(bytes[19]) << 8;
}
constexpr int kX86_64 = 62, kArm64 = 183;
std::string machineName(int machine) { return machine == kX86_64 ? "x86-64" : "arm64"; }

// A fault planted as a module file, and the reason the program gives,
// after the module's path.
struct Fault {
    std::string name;
    std::function<void(const fs::path& module, const std::string& genuine)> plant;
    std::string reason;
    bool reasonBegins = false;  // the reason is the beginning of the message only
};

std::vector<Fault> faultsOf(const fs::path& genuineModule) {
    const std::string genuine = slurp(genuineModule);
    const int own = machineOf(genuine), other = own == kX86_64 ? kArm64 : kX86_64;
    std::vector<Fault> faults = {
        {"from another build", [](const fs::path& m, const std::string& g) { writeBytes(m, fromAnotherBuild(g)); },
         " is from another build (its stamp is " + anotherBuildsStamp() + ", the program's " + CARTOON_BUILD_STAMP +
             ")"},
        {"for another machine",
         [other](const fs::path& m, std::string g) {
             g[18] = static_cast<char>(other & 0xFF);
             g[19] = static_cast<char>(other >> 8);
             writeBytes(m, g);
         },
         ": it is built for " + machineName(other) + ", and this program for " + machineName(own)},
        {"with a byte of its loaded tables changed",
         [](const fs::path& m, std::string g) {
             g[2048] = static_cast<char>(g[2048] ^ 0x20);
             writeBytes(m, g);
         },
         ": it is damaged: its contents do not match its seal"},
        {"for another system",
         [](const fs::path& m, std::string g) {
             g[7] = 9;  // the ELF header's OS ABI: FreeBSD's
             writeBytes(m, g);
         },
         ": it is built for another system"},
        {"with its ELF header's version changed",
         [](const fs::path& m, std::string g) {
             g[20] = 2;  // e_version
             writeBytes(m, g);
         },
         ": its headers are damaged"},
        {"a FIFO", [](const fs::path& m, const std::string&) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); },
         ": it is not a regular file"},
        {"a folder", [](const fs::path& m, const std::string&) { fs::create_directory(m); }, ": it is a folder"},
    };
    // Copies cut short, as an interrupted copy leaves them: from inside the
    // header to one byte short of the whole.
    for (const std::size_t length : {std::size_t{40}, std::size_t{1000}, std::size_t{5000}, std::size_t{20000},
                                     std::size_t{50000}, genuine.size() - 1})
        if (length < genuine.size())
            faults.push_back({"cut to " + std::to_string(length) + " bytes",
                              [length](const fs::path& m, const std::string& g) { writeBytes(m, g.substr(0, length)); },
                              ": it is cut short, " + std::to_string(length) + " bytes where its headers need ", true});
    return faults;
}

// The message names the module and gives the fault's reason.
void expectReason(const std::string& message, const std::string& before, const fs::path& module, const Fault& fault,
                  const std::string& after) {
    const std::string loading = fault.reason.starts_with(" is ") ? "" : "cannot load ";
    const std::string expected = before + loading + module.string() + fault.reason;
    if (fault.reasonBegins)
        EXPECT_EQ(message.rfind(expected, 0), 0u) << fault.name << ": " << message;
    else
        EXPECT_EQ(message.substr(0, expected.size() + after.size()), expected + after) << fault.name << ": " << message;
}

TEST_F(Modules, AFilesModuleNotWholeForAnotherMachineOrFromAnotherBuildIsRefusedAndNoFileIsTouched) {
    const std::string kept = "the user's own GIF, which must survive";
    for (const Fault& fault : faultsOf(CARTOON_FILES_MODULE)) {
        const fs::path folder = dir / "faulty";
        fs::remove_all(folder);
        const fs::path program = copyOfProgram(folder);
        fault.plant(folder / "cartoon-files.so", slurp(CARTOON_FILES_MODULE));
        writeBytes(dir / "good.gif", kept);
        // A FIFO would block the system's loader for ever: the timeout ends such a run.
        const Result gif = runBinary(program, "--export-gif good.gif --keys enter@1", "", dir);
        EXPECT_EQ(gif.status, 1) << fault.name << ": " << gif.err;
        expectReason(gif.err, "cartoon: cannot write the GIF: ", folder / "cartoon-files.so", fault, "\n");
        EXPECT_EQ(slurp(dir / "good.gif"), kept) << fault.name;
        const Result pages = runBinary(program, "--headless --keys= --dump-pages pages", "", dir);
        EXPECT_EQ(pages.status, 1) << fault.name << ": " << pages.err;
        expectReason(pages.err, "cartoon: cannot write the pages: ", folder / "cartoon-files.so", fault, "\n");
        EXPECT_FALSE(fs::exists(dir / "pages")) << fault.name;
        EXPECT_EQ(program_runner::namesIn(dir), (std::vector<std::string>{"err", "faulty", "good.gif", "out"}))
            << fault.name;
    }
}

TEST_F(Modules, AnyByteOfAModulesFirstPagesChangedIsRefusedWithAMessageNeverACrash) {
    // One-byte changes after the ELF header (whose fields are checked one by
    // one), where the system's loader reads its tables: each is found
    // before anything is loaded.
    const std::string genuine = slurp(CARTOON_FILES_MODULE);
    const fs::path program = copyOfProgram(dir / "faulty");
    std::mt19937 random(27);
    for (int run = 0; run < 60; ++run) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(64, 4095)(random);
        std::string changed = genuine;
        changed[at] = static_cast<char>(changed[at] ^ std::uniform_int_distribution<int>(1, 255)(random));
        writeBytes(dir / "faulty" / "cartoon-files.so", changed);
        const Result r = runBinary(program, "--export-gif x.gif --keys enter@1");
        EXPECT_EQ(r.status, 1) << "byte " << at << ": " << r.err;
        EXPECT_EQ(r.err.rfind("cartoon: cannot write the GIF: ", 0), 0u) << "byte " << at << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << "byte " << at << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.gif")) << "byte " << at;
    }
}

TEST_F(Modules, TheWindowsAndTheTerminalsModulesAndTheFilesModuleTheyNeedAreCheckedTheSameWay) {
    struct Host {
        const char* name;
        fs::path module;  // the build's
        std::string arguments, environment;
        std::string before;  // what the program's line says before the reason
        int status;
    };
    const Host hosts[] = {
        {"window", CARTOON_WINDOW_MODULE, kWindow, kDummyDisplay, "cartoon: no window could be opened (", 5},
        {"terminal", CARTOON_TERMINAL_MODULE, "--terminal", "", "cartoon: cannot play in the terminal: ", 2},
    };
    for (const Host& host : hosts) {
        const std::string file = fs::path(host.module).filename().string();
        // The host's module itself, then the files' module beside a genuine one.
        for (const bool faultInFiles : {false, true}) {
            const fs::path genuine = faultInFiles ? fs::path(CARTOON_FILES_MODULE) : host.module;
            for (const Fault& fault : faultsOf(genuine)) {
                const fs::path folder = dir / "faulty";
                fs::remove_all(folder);
                const fs::path program = copyOfProgram(folder);
                const fs::path faulty = folder / (faultInFiles ? "cartoon-files.so" : file);
                fs::copy_file(faultInFiles ? host.module : fs::path(CARTOON_FILES_MODULE),
                              folder / (faultInFiles ? file : "cartoon-files.so"));
                fault.plant(faulty, slurp(genuine));
                const Result r = runBinary(program, host.arguments, host.environment);
                const std::string name = std::string(host.name) + ", " + faulty.filename().string() + " " + fault.name;
                EXPECT_EQ(r.status, host.status) << name << ": " << r.err;
                EXPECT_EQ(lines(r.err), 1) << name << ": " << r.err;
                expectReason(r.err, host.before, faulty, Fault{name, {}, fault.reason, fault.reasonBegins},
                             host.status == 5 ? "); " : "\n");
            }
        }
    }
}

TEST_F(Modules, StrippedModulesAsPackagesShipThemAreTaken) {
    // Strip leaves every byte a module loads as it was: its seal holds.
    for (const char* how : {"--strip-all", "--strip-unneeded", "--remove-section=.comment --remove-section=.note"}) {
        fs::remove_all(dir / "installed");
        const fs::path program = copyOfProgram(dir / "installed");
        for (const char* module : {CARTOON_WINDOW_MODULE, CARTOON_FILES_MODULE}) {
            const fs::path copy = dir / "installed" / fs::path(module).filename();
            fs::copy_file(module, copy);
            const std::string strip = std::string("'") + CARTOON_STRIP + "' " + how + " '" + copy.string() + "'";
            ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
            ASSERT_LT(fs::file_size(copy), fs::file_size(module)) << how;
        }
        const Result gif = runBinary(program, "--export-gif x.gif --keys enter@1");
        EXPECT_EQ(gif.status, 0) << how << ": " << gif.err;
        EXPECT_EQ(slurp(dir / "x.gif"), runBinary(CARTOON_BINARY, "--export-gif - --keys enter@1").out) << how;
        const Result window = runBinary(program, kWindow, kDummyDisplay);
        EXPECT_EQ(window.status, 0) << how << ": " << window.err;
        EXPECT_EQ(window.err, "") << how;
    }
}

TEST_F(Modules, AModuleReplacedAfterItWasCheckedIsNotCalled) {
    // The replacement is put in place from inside the program (a library
    // loaded first): an emulator would take that library for its own.
    if (std::string(CARTOON_EMULATOR_WORDS) != "") GTEST_SKIP() << "not in an emulator";
    const fs::path program = copyOfProgram(dir / "installed");
    fs::copy_file(CARTOON_FILES_MODULE, dir / "installed" / "cartoon-files.so");
    writeBytes(dir / "replacement.so", fromAnotherBuild(slurp(CARTOON_FILES_MODULE)));
    const Result r = runBinary(program, "--export-gif x.gif --keys enter@1",
                               "LD_PRELOAD='" + std::string(CARTOON_SWAP_ON_DLOPEN) +
                                   "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" "
                                   "CARTOON_TEST_SWAP_NAME=/cartoon-files.so CARTOON_TEST_SWAP_FROM='" +
                                   (dir / "replacement.so").string() + "'");
    EXPECT_FALSE(fs::exists(dir / "replacement.so")) << "the replacement was put in place";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "cartoon: cannot write the GIF: " + (dir / "installed" / "cartoon-files.so").string() +
                         " was replaced while it was being loaded: start the program again\n");
    EXPECT_FALSE(fs::exists(dir / "x.gif"));
}

TEST_F(Modules, AFolderTheEnvironmentNamesCannotHandTheModulesAFilesModuleOfItsOwn) {
    const fs::path program = copyOfProgram(dir / "installed");
    for (const char* module : {CARTOON_WINDOW_MODULE, CARTOON_TERMINAL_MODULE, CARTOON_FILES_MODULE})
        fs::copy_file(module, dir / "installed" / fs::path(module).filename());
    const std::string genuine = slurp(CARTOON_FILES_MODULE);
    const std::pair<const char*, std::string> planted[] = {
        {"cut short", genuine.substr(0, 20000)},
        {"another build's", fromAnotherBuild(genuine)},
    };
    for (const auto& [name, bytes] : planted) {
        fs::remove_all(dir / "planted");
        fs::create_directories(dir / "planted");
        writeBytes(dir / "planted" / "cartoon-files.so", bytes);
        const std::string environment = "LD_LIBRARY_PATH='" + (dir / "planted").string() + "'";
        const Result window = runBinary(program, kWindow, kDummyDisplay + " " + environment);
        EXPECT_EQ(window.status, 0) << name << ": " << window.err;
        EXPECT_EQ(window.err, "") << name;
        // The terminal's module loads, and its host answers for itself.
        const Result terminal = runBinary(program, "--terminal", environment);
        EXPECT_EQ(terminal.status, 2) << name << ": " << terminal.err;
        EXPECT_EQ(terminal.err, "cartoon: standard output is not a terminal\n") << name;
    }
}

}  // namespace
