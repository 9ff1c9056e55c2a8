// The program's entry: reads the command line, picks the host, runs the
// start-up and the cartoon, and saves the pages when asked.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/common/console.h"
#include "host/common/keyboard_front.h"
#include "host/common/module_loader.h"
#include "host/common/no_window.h"
#include "host/common/options.h"
#include "host/files/atomic_file.h"
#include "host/files/files_module.h"
#include "host/files/gif_export.h"
#include "host/headless/gif_recorder.h"
#include "host/headless/headless.h"
#include "host/terminal/terminal_module.h"
#include "host/window/window_module.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

// A display server is named in the environment (or SDL is told which video driver to use).
bool displayNamed() {
#if defined(_WIN32)
    return true;  // Windows' desktop is always there
#else
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
#endif
}

// The window when its module cannot be loaded: a window that cannot open.
// The program goes on as when no display can be reached (the same report of
// the first mode call, the same status), and its line says why.
class UnloadedWindow final : public svc::Host {
public:
    UnloadedWindow(std::string why, bool terminalCannotShow, std::vector<host::ScriptedKey> keys)
        : why_(std::move(why)), terminalCannotShow_(terminalCannotShow), keys_(std::move(keys)) {}

    bool openDisplay() override {
        host::writeMessage(host::noWindowLine(why_, terminalCannotShow_));
        return false;
    }
    void showPage(const svc::Page&, const svc::RgbPalette&) override {}
    void closeDisplay() override {}
    void pollStarted() override { keys_.pollStarted(); }
    std::optional<svc::Keystroke> takeKeystroke() override { return keys_.take(); }
    void pauseBeforeFrame() override {}
    void pausePasses(long double) override {}
    bool inputIsConsole() override { return true; }
    bool outputIsConsole() override { return host::standardOutputIsTerminal(); }
    int readInputByte() override { return -1; }
    void writeOutput(std::string_view bytes) override { host::writeStandardOutput(bytes); }
    void waitForAnyKey() override { host::waitForTerminalKey(); }
    bool endRequested() override { return host::endSignalled(); }

private:
    std::string why_;
    bool terminalCannotShow_;
    host::KeyboardFront keys_;
};

// The window host from its module, or the window that cannot open.
std::unique_ptr<svc::Host> windowHost(const host::WindowSettings& settings, std::vector<host::ScriptedKey> keys) {
    std::string why;
    if (auto* make = host::moduleFunction<decltype(cartoon_make_window_host)>(
            host::kWindowModuleFile, host::kWindowFactoryName, why, {host::kFilesModuleFile}))
        return std::unique_ptr<svc::Host>(make(settings, std::move(keys)));
    return std::make_unique<UnloadedWindow>(why, settings.terminalCannotShow, std::move(keys));
}

// The terminal host from its module: nothing, with the reason in `why`, when
// the terminal cannot show the picture or the module cannot be loaded (then
// `moduleMissing`).
std::unique_ptr<svc::Host> terminalHost(const host::terminal::TerminalSettings& settings,
                                        std::vector<host::ScriptedKey> keys, std::string& why, bool& moduleMissing) {
    auto* open = host::moduleFunction<decltype(cartoon_open_terminal_host)>(
        host::terminal::kTerminalModuleFile, host::terminal::kTerminalFactoryName, why, {host::kFilesModuleFile});
    moduleMissing = open == nullptr;
    if (moduleMissing) {
        why = "cannot play in the terminal: " + why;
        return nullptr;
    }
    return std::unique_ptr<svc::Host>(open(settings, std::move(keys), why));
}

// The PNG and GIF writing from its module: nothing, with the reason in
// `why`, when it cannot be loaded.
const host::FileWriting* fileWriting(std::string& why) {
    auto* writing =
        host::moduleFunction<decltype(cartoon_file_writing)>(host::kFilesModuleFile, host::kFilesFactoryName, why);
    return writing ? writing() : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    host::secureStandardHandles();
    host::ProgramArguments arguments(argc, argv);
    const host::CommandLine commandLine = host::parseCommandLine(arguments.count(), arguments.values());
    if (commandLine.action == host::CommandLine::Action::Exit) {
        // The help or the version: a full disk or a closed output is a failure.
        if (!commandLine.output.empty()) {
            std::string why = host::standardHandleWasClosed(STDOUT_FILENO) ? "it is closed" : "";
            if (why.empty() && host::writeAll(STDOUT_FILENO, commandLine.output, why)) why.clear();
            if (!why.empty()) {
                host::writeMessage("cartoon: cannot write standard output: " + why + "\n");
                return 1;
            }
        }
        host::writeMessage(commandLine.error);
        return commandLine.exitCode;
    }
    const host::Options& options = commandLine.options;

    // A run that writes files loads their writing first: without it the run
    // would be lost, so it fails at once, as when its files cannot be written.
    const host::FileWriting* files = nullptr;
    if (options.dumpDirectory || options.mode == host::Mode::Gif) {
        std::string why;
        files = fileWriting(why);
        if (!files) {
            host::writeMessage("cartoon: cannot write " +
                               std::string(options.mode == host::Mode::Gif ? "the GIF" : "the pages") + ": " + why +
                               "\n");
            return 1;
        }
    }

    // The pages at the end, when asked: 1 if they could not be written.
    const auto dumpPages = [&options, files]() -> int {
        if (!options.dumpDirectory) return 0;
        std::string error;
        if (files->writeAllPages(*options.dumpDirectory, svc::screen.pages, svc::standardPalette(), error)) return 0;
        host::writeMessage("cartoon: " + error + "\n");
        return 1;
    };

    host::installEndSignals();
    int status = 0;
    bool gifGivenUp = false;
    if (options.mode == host::Mode::Gif) {
        // 320x200 unless --scale is given; then 4:3 unless --no-aspect.
        const std::unique_ptr<host::GifOutput> writer(files->makeGifWriter(
            options.scale == 0 ? host::GifScale{} : host::GifScale{options.scale, options.aspectCorrection}));
        std::string error;
        // A failure is said with its reason, even one the writer did not give.
        const auto whyNot = [&error, &options]() {
            const std::string file = *options.gifFile == "-" ? "standard output" : *options.gifFile;
            return error.empty() ? "cannot write " + file + ": the GIF's writer gave no reason" : error;
        };
        // With the GIF on standard output, the program's own text goes to standard error.
        if (*options.gifFile == "-") host::moveTextOutputToStandardError();
        writer->expectLength(options.cycles, options.gifWithDrawing);
        if (!writer->open(*options.gifFile, svc::standardPalette(), error)) {
            if (host::endSignalled()) {
                // Stopped while waiting for a FIFO's reader.
                host::writeMessage("cartoon: stopped by " + host::signalName(host::endSignalNumber()) +
                                   "; no GIF written\n");
                host::dieOfEndSignal();
            }
            host::writeMessage("cartoon: " + whyNot() + "\n");
            return 1;
        }
        const host::GifTiming timing{options.pacing, options.gifWithDrawing};
        host::GifRecorderHost recorder(options.keys, options.cycles, timing, *writer);
        status = svc::runProgram(recorder, cartoon::programEntry(), std::getenv("NO87"));
        if (host::endSignalled()) {
            // An export cut short is no GIF: nothing is left of it.
            writer->abandon();
            gifGivenUp = true;
        } else if (!recorder.finish(error) || !writer->close(error)) {
            host::writeMessage("cartoon: " + whyNot() + "\n");
            if (status == 0) status = 1;
        } else if (const std::string note = recorder.mergeNote(); !note.empty()) {
            host::writeMessage("cartoon: " + note + "\n");
        }
    } else if (options.mode == host::Mode::Headless) {
        host::HeadlessHost headless(options.keys, options.keysGiven, options.cycles, options.dumpDirectory.has_value());
        status = svc::runProgram(headless, cartoon::programEntry(), std::getenv("NO87"));
    } else {
        // The terminal plays it when asked, and by default when there is no
        // display but a terminal that can show every dot.
        std::unique_ptr<svc::Host> terminal;
        bool terminalCannotShow = false;
        const bool windowAsked = options.scale != 0 || options.fullscreen || options.scaling != host::Scaling::Sharp;
        if (options.mode == host::Mode::Terminal || (!displayNamed() && !windowAsked && isatty(STDOUT_FILENO) == 1)) {
            host::terminal::TerminalSettings settings;
            settings.route = options.terminalRoute;
            settings.pacing = options.pacing;
            settings.aspectCorrection = options.aspectCorrection;
            settings.reportStatistics = std::getenv("CARTOON_REPORT_TIMING") != nullptr;
            std::string why;
            bool moduleMissing = false;
            terminal = terminalHost(settings, options.keys, why, moduleMissing);
            if (!terminal && options.mode == host::Mode::Terminal) {
                host::writeMessage("cartoon: " + why + "\n");
                return 2;
            }
            // A terminal that cannot show the picture is said with the
            // window's failure, if that fails too (--terminal says why in
            // full); a terminal that could not be asked, at once.
            if (moduleMissing) host::writeMessage("cartoon: " + why + "\n");
            terminalCannotShow = !terminal && !moduleMissing;
        }
        if (terminal) {
            status = svc::runProgram(*terminal, cartoon::programEntry(), std::getenv("NO87"));
            terminal.reset();  // the terminal as it was, before anything else is said
        } else {
            host::WindowSettings settings;
            settings.scale = options.scale;
            settings.aspectCorrection = options.aspectCorrection;
            settings.fullscreen = options.fullscreen;
            settings.scaling = options.scaling;
            settings.onDisplayLost = dumpPages;
            settings.terminalCannotShow = terminalCannotShow;
            settings.pacing = options.pacing;
            settings.reportTiming = std::getenv("CARTOON_REPORT_TIMING") != nullptr;
            const std::unique_ptr<svc::Host> window = windowHost(settings, options.keys);
            status = svc::runProgram(*window, cartoon::programEntry(), std::getenv("NO87"));
        }
    }

    const std::string inputError = host::standardInputError();
    if (!inputError.empty()) {
        host::writeMessage("cartoon: cannot read standard input: " + inputError + "\n");
        if (status == 0) status = 1;
    }
    if (dumpPages() != 0 && status == 0) status = 1;
    if (options.mode == host::Mode::Headless && !options.dumpDirectory && !host::endSignalled())
        host::writeMessage(
            "cartoon: nothing was kept of this run: --dump-pages DIR keeps its pages, --export-gif FILE makes a GIF of "
            "it\n");
    if (const int signal = host::endSignalNumber(); signal != 0) {
        host::writeMessage("cartoon: stopped by " + host::signalName(signal) + (gifGivenUp ? "; no GIF written" : "") +
                           "\n");
        host::dieOfEndSignal();  // the shell sees the signal, as for any program it kills
    }
    return status;
}
