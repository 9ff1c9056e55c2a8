// A host for tests: records what the program writes, takes standard input
// from a string, and says whether the console is redirected as told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/common/options.h"
#include "host/headless/headless.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace testing_support {

struct TestHost : host::HeadlessHost {
    TestHost(std::vector<host::ScriptedKey> keys = {}, bool keysGiven = true, long long cycles = 6)
        : HeadlessHost(std::move(keys), keysGiven, cycles) {}

    bool inputIsConsole() override { return !stdinGiven; }
    bool outputIsConsole() override { return outputConsole; }
    int readInputByte() override {
        if (inputPosition >= input.size()) return -1;
        return static_cast<unsigned char>(input[inputPosition++]);
    }
    void writeOutput(std::string_view bytes) override { output += bytes; }
    void waitForAnyKey() override { ++promptWaits; }
    bool openDisplay() override { return displayPresent; }
    void pollStarted() override {
        HeadlessHost::pollStarted();
        if (onPoll) onPoll();
    }
    void pausePasses(long double passes) override {
        HeadlessHost::pausePasses(passes);
        waits.push_back(passes);
    }

    std::function<void()> onPoll;
    std::vector<long double> waits;

    bool stdinGiven = false;
    std::string input;
    std::size_t inputPosition = 0;
    bool outputConsole = false;
    bool displayPresent = true;
    std::string output;
    int promptWaits = 0;
};

// Runs `body` after a fresh start-up on `host`; returns the exit status if the
// program ended inside it, or -1 if it returned normally.
inline int runEnding(svc::Host& host, const std::function<void()>& body) {
    svc::startUp(host, cartoon::programEntry(), nullptr);
    int status = -1;
    try {
        body();
    } catch (const svc::ProgramEnd& end) {
        status = end.exitCode;
    }
    svc::makePutOffCopy();  // as at the end of a run
    return status;
}

// Keys from a --keys list, for brevity.
inline std::vector<host::ScriptedKey> keys(const std::string& list) {
    std::string error;
    auto parsed = host::parseKeyList(list, error);
    return parsed ? *parsed : std::vector<host::ScriptedKey>{};
}

}  // namespace testing_support
