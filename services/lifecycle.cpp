#include "services/lifecycle.h"

#include <cstdio>
#include <string>

#include "cartoon/cartoon.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/window.h"

extern "C" const char __executable_start;  // start of this program's image, from the linker

namespace svc {

StartState startState;
std::uint16_t failureNumber = 0;

namespace {
Host* currentHost = nullptr;

void closingSequence() {
    Host& h = host();
    if (failureNumber != 0 && !inputRedirected && !outputRedirected) {
        consoleOutput("\nHit any key to return to system");
        h.waitForAnyKey();
        consoleOutput("\n");
    }
    restoreStartDisplay(startState);
}
}  // namespace

Host& host() { return *currentHost; }

void startUp(Host& h, const char* no87Value) {
    currentHost = &h;
    failureNumber = 0;
    cartoon::state = {};

    if (no87Value != nullptr) {
        const char* rest = no87Value;
        while (*rest == ' ') ++rest;
        if (*rest != '\0') h.writeOutput(std::string(rest) + "\n");
    }

    startState = StartState{};
    resetScreen(startState);
    resetWindow();
    detectConsole();
    cartoon::state = {};
}

int runProgram(Host& h, const char* no87Value) {
    try {
        startUp(h, no87Value);
        cartoon::runCartoon();
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    return 0;  // runCartoon does not return; kept for completeness
}

void endProgram() {
    failureNumber = 0;
    closingSequence();
    throw ProgramEnd{0};
}

void raiseFailure(int number) { raiseFailureAt(number, __builtin_return_address(0)); }

const char* failureText(int number) {
    switch (number) {
        case kFailureIllegalFunctionCall: return "Illegal function call";
        case kFailureOverflow: return "Overflow";
        case kFailureDivisionByZero: return "Division by zero";
        case kFailureOutOfStringSpace: return "Out of string space";
        default: return "Unprintable error";
    }
}

void formatLocation(const void* address, char (&text)[10]) {
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                                   reinterpret_cast<std::uintptr_t>(&__executable_start));
    std::snprintf(text, sizeof text, "%04X:%04X", (offset >> 16) & 0xFFFFu, offset & 0xFFFFu);
}

void raiseFailureAt(int number, const void* returnAddress) {
    failureNumber = static_cast<std::uint16_t>(number);
    char location[10];
    formatLocation(returnAddress, location);
    std::string report = "\n";
    report += failureText(number);
    report += " in module KESO     at address ";
    report += location;
    report += "\n";
    consoleOutput(report);
    closingSequence();
    throw ProgramEnd{number & 0xFF};
}

void busyWait(long double passes) {
    host().pausePasses(passes);
    if (host().endRequested()) endProgram();
}

}  // namespace svc
