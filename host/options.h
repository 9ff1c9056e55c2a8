// The command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/host.h"

namespace host {

// A key put into the keyboard buffer just before poll number `poll` (from 1).
struct ScriptedKey {
    long long poll;
    svc::Keystroke keystroke;
    bool operator==(const ScriptedKey&) const = default;
};

struct Options {
    bool headless = false;
    bool keysGiven = false;
    std::vector<ScriptedKey> keys;
    long long cycles = 6;
    std::optional<std::string> dumpDirectory;
    // The window.
    int scale = 0;  // 0: the largest that fits the screen
    bool aspectCorrection = true;
    bool fullscreen = false;
    double strokeMilliseconds = 5;
    double passMilliseconds = 2;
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

}  // namespace host
