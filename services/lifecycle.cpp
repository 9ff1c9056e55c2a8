#include "services/lifecycle.h"

#include <cstdio>
#include <string>

#include "services/keyboard.h"
#include "services/screen.h"
#include "services/services_state.h"
#include "services/zero_fill.h"

#if defined(_WIN32)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker names the image start
extern "C" const char __ImageBase;
#define SVC_IMAGE_START __ImageBase
#elif !defined(__wasm__)
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier): the linker names the image start
#define SVC_IMAGE_START __executable_start
#endif

namespace svc {

namespace {

void closingSequence() {
    Host& h = platform();
    if (failureNumber != 0 && !console.inputRedirected && !console.outputRedirected) {
        consoleOutput("\nHit any key to return to system");
        h.waitForAnyKey();
        consoleOutput("\n");
    }
    restoreStartDisplay(startState);
}
}  // namespace

Host& platform() { return *services.platform; }

void startUp(Host& h, const ProgramEntry& entry, const char* no87Value) {
    // Reset in place (a temporary record, eight pages, half a megabyte, would
    // sit on the stack in an unoptimised build), writing only what a run
    // wrote: the rest stays the memory the system has not handed out yet.
    resetToZero(services);
    services.platform = &h;
    // The machine starts on the 80x25 text screen, page 0.
    startState = StartState{
        .mode = 0, .textColumns = kTextScreenColumns, .textRows = kTextScreenRows, .activePage = 0, .visiblePage = 0};
    entry.resetState();

    if (no87Value != nullptr) {
        const char* rest = no87Value;
        while (*rest == ' ') ++rest;
        if (*rest != '\0') h.writeOutput(std::string(rest) + "\n");
    }

    resetScreen(startState);
    detectConsole();
    entry.resetState();
}

int runProgram(Host& h, const ProgramEntry& entry, const char* no87Value) {
    int status = 0;  // runCartoon does not return; kept for completeness
    try {
        startUp(h, entry, no87Value);
        entry.run();
    } catch (const ProgramEnd& end) {
        status = end.exitCode;
    }
    // Whoever saves the pages now sees them as drawn.
    if (h.readsPagesAfterRun()) makePutOffCopy();
    return status;
}

void endProgram() {
    failureNumber = 0;
    closingSequence();
    throw ProgramEnd{0};
}

void raiseFailure(int number SVC_CALLER_PLACE_DEFINITION) { raiseFailureAt(number, SVC_CALLER_ADDRESS); }

#if defined(__wasm__)
const void* placeAddress(CallerPlace place) {
    const char* name = place.file;
    for (const char* p = place.file; *p; ++p)
        if (*p == '/') name = p + 1;
    std::uint32_t hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    const std::uint32_t number = ((hash ^ (hash >> 16)) << 16) | (place.line & 0xFFFFu);
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(number));
}
#endif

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
#if defined(__wasm__)
    // WebAssembly has no code addresses: each failure place is named by a
    // number of its own (placeAddress: its file and line), passed as the address.
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
#else
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                                   reinterpret_cast<std::uintptr_t>(&SVC_IMAGE_START));
#endif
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
    platform().pausePasses(passes);
    if (platform().endRequested()) endProgram();
}

}  // namespace svc
