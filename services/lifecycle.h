// Start-up, the program's two ways to end, and failure reports.
#pragma once

#include <cstdint>

#include "services/failure_numbers.h"
#include "services/host.h"

namespace svc {

// The display state found at start, put back at the end (set by startUp).
struct StartState {
    std::uint8_t mode = 0;
    std::uint8_t textColumns = 0;
    std::uint8_t textRows = 0;
    std::uint8_t activePage = 0;
    std::uint8_t visiblePage = 0;
};

extern StartState& startState;        // part of the run's services record
extern std::uint16_t& failureNumber;  // 0, or the failure being reported

// Thrown by endProgram and raiseFailure once the closing sequence has run;
// only the program's entry catches it.
struct ProgramEnd {
    int exitCode;
};

// The program the services run: its entry, and the reset of its own state
// to all zero, which the start-up does before the entry runs. The program
// hands it over, so the services never name the cartoon themselves.
struct ProgramEntry {
    void (*resetState)();
    void (*run)();  // does not return: the program ends through endProgram or raiseFailure
};

// The machine every service talks to; set by startUp.
Host& platform();

// Resets every record, detects the console, echoes NO87 and runs the
// program's entry; returns the exit status once the program has ended.
int runProgram(Host& host, const ProgramEntry& entry, const char* no87Value);

// Start-up without running the entry (used by runProgram and by tests).
void startUp(Host& host, const ProgramEntry& entry, const char* no87Value);

// Where a failure is reported: natively the return address into the caller
// of the service that raises it. WebAssembly has no code addresses; there
// each such service takes its caller's file and line as defaulted
// arguments, and the place becomes a number of its own (placeAddress).
#if defined(__wasm__)
struct CallerPlace {
    const char* file;
    unsigned line;
};
// A hash of the file's name (without its folders) in the high half, the line
// in the low half, as an address for raiseFailureAt.
const void* placeAddress(CallerPlace place);
#define SVC_CALLER_PLACE_PARAMETER , ::svc::CallerPlace callerPlace = {__builtin_FILE(), __builtin_LINE()}
#define SVC_CALLER_PLACE_DEFINITION , ::svc::CallerPlace callerPlace
#define SVC_CALLER_ADDRESS ::svc::placeAddress(callerPlace)
#else
#define SVC_CALLER_PLACE_PARAMETER
#define SVC_CALLER_PLACE_DEFINITION
#define SVC_CALLER_ADDRESS __builtin_return_address(0)
#endif

[[noreturn]] void endProgram();
// The report's location is the code that called raiseFailure.
[[noreturn, gnu::noinline]] void raiseFailure(int number SVC_CALLER_PLACE_PARAMETER);
// The same, naming the location explicitly: a return address in the caller.
[[noreturn]] void raiseFailureAt(int number, const void* returnAddress);

// "SSSS:OOOO" for a code address: stable from run to run of one build.
void formatLocation(const void* address, char (&text)[10]);

// The failure text for a number, "Unprintable error" where there is none.
const char* failureText(int number);

// The replay's busy wait of a number of passes.
void busyWait(long double passes);

}  // namespace svc
