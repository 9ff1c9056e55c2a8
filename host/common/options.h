// The command line: one table of options (name, value, help text, the modes
// it works in), from which the parser, --help, the manual page and the
// README's option list all come.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/key_script.h"
#include "host/common/scaling.h"
#include "host/common/terminal_route.h"
#include "services/host.h"

namespace host {

// How long the drawing's strokes and the replay's pause passes last.
struct Pacing {
    double strokeMilliseconds = 5;  // least time of one drawing stroke
    double passMilliseconds = 2;    // one pass of the replay's pause, which starts at 23 passes
};

// What the program does with the picture.
enum class Mode { Window, Headless, Gif, Terminal };

struct Options {
    Mode mode = Mode::Window;
    bool keysGiven = false;
    std::vector<ScriptedKey> keys;
    long long cycles = 6;  // replay cycles before the end, without a window
    std::optional<std::string> dumpDirectory;
    // The window.
    int scale = 0;  // 0: the largest that fits the screen
    bool aspectCorrection = true;
    bool fullscreen = false;
    Scaling scaling = Scaling::Sharp;
    Pacing pacing;
    // The terminal (--terminal).
    std::optional<TerminalRoute> terminalRoute;  // nothing: the best the terminal has
    // The animated GIF.
    std::optional<std::string> gifFile;
    bool gifWithDrawing = false;
};

struct CommandLine {
    enum class Action { Run, Exit } action = Action::Run;
    Options options;
    int exitCode = 0;
    std::string output;  // --help or --version text, for standard output
    std::string error;   // for standard error
};

CommandLine parseCommandLine(int argc, char** argv);

// "enter@1,left@5": the keys and their polls, in the order given; an error
// text when the list is malformed.
std::optional<std::vector<ScriptedKey>> parseKeyList(std::string_view list, std::string& error);

std::string helpText();
std::string versionText();

// The option list for the manual page (roff) and for the README (Markdown).
std::string manualOptions();
std::string markdownOptions();

}  // namespace host
