// A host without a display: the pages stay in memory, the keyboard is a
// script of keys put into the buffer at given polls, and nothing waits, not
// even for redirected standard input: a poll that finds no byte there yet
// reads a null byte (no key the cartoon acts on).
#pragma once

#include <vector>

#include "host/common/keyboard_front.h"
#include "services/host.h"

namespace host {

class HeadlessHost : public svc::Host {
public:
    // With keysGiven the script is the keyboard even when standard input is
    // redirected. After `cycles` replay waits the next poll reads Enter,
    // whatever the keyboard or standard input holds. Without
    // pagesReadAfterRun nothing reads the pages once the run has ended.
    HeadlessHost(std::vector<ScriptedKey> keys, bool keysGiven, long long cycles, bool pagesReadAfterRun = true);

    bool openDisplay() override { return true; }
    void showPage(const svc::Page&, const svc::RgbPalette&) override {}
    bool looksAtPages() override { return false; }
    bool readsPagesAfterRun() override { return pagesReadAfterRun_; }
    void closeDisplay() override {}

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override;

    void pauseBeforeFrame() override {}
    void pausePasses(long double passes) override;

    bool inputIsConsole() override;
    bool outputIsConsole() override;
    int readInputByte() override;
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    bool endRequested() override;

    long long polls() const { return keys_.polls(); }

private:
    KeyboardFront keys_;
    bool keysGiven_;
    bool pagesReadAfterRun_;
};

}  // namespace host
