/*
 * Joins the key script to the console functions: keystroke calls go to keys_, byte calls to
 * standard input and output. Both ways of reading look to keys_ for the Enter that ends the
 * replay.
 */
#include "host/headless/headless.h"

#include "host/common/console.h"

namespace host {

HeadlessHost::HeadlessHost(std::vector<ScriptedKey> keys, bool keysGiven, long long cycles, bool pagesReadAfterRun)
    : keys_(std::move(keys)), keysGiven_(keysGiven), pagesReadAfterRun_(pagesReadAfterRun) {
    keys_.endAfterReplayPauses(cycles);
}

void HeadlessHost::pollStarted() { keys_.pollStarted(); }
std::optional<svc::Keystroke> HeadlessHost::takeKeystroke() { return keys_.take(); }
// The length is dropped, since nothing waits; only the pause itself is passed on.
void HeadlessHost::pausePasses(long double) { keys_.replayPause(); }

bool HeadlessHost::inputIsConsole() { return keysGiven_ || standardInputIsTerminal(); }
bool HeadlessHost::outputIsConsole() { return standardOutputIsTerminal(); }
int HeadlessHost::readInputByte() {
    // Checked before standard input, so waiting bytes cannot delay the end.
    if (keys_.takeDueEnter()) return kEnterKeystroke.character;
    const int byte = readStandardInputByteIfWaiting();
    return byte == kNoByteWaiting ? 0x00 : byte;
}
void HeadlessHost::writeOutput(std::string_view bytes) { writeStandardOutput(bytes); }
void HeadlessHost::waitForAnyKey() { waitForTerminalKey(); }
bool HeadlessHost::endRequested() { return endSignalled(); }

}  // namespace host
