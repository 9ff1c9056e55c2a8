#include "host/headless/headless.h"

#include "host/common/console.h"

namespace host {

namespace {
constexpr svc::Keystroke kEnterKeystroke{0x0D, 0x1C};
}

HeadlessHost::HeadlessHost(std::vector<ScriptedKey> keys, bool keysGiven, long long cycles)
    : script_(std::move(keys)), keysGiven_(keysGiven), cycles_(cycles) {}

void HeadlessHost::pollStarted() { script_.feed(++polls_, buffer_); }

std::optional<svc::Keystroke> HeadlessHost::takeKeystroke() {
    if (enterDue_) {
        enterDue_ = false;
        return kEnterKeystroke;
    }
    return buffer_.take();
}

void HeadlessHost::pausePasses(long double) {
    if (++waits_ == cycles_) enterDue_ = true;
}

bool HeadlessHost::inputIsConsole() { return keysGiven_ || standardInputIsTerminal(); }
bool HeadlessHost::outputIsConsole() { return standardOutputIsTerminal(); }
int HeadlessHost::readInputByte() {
    if (enterDue_) {
        enterDue_ = false;
        return kEnterKeystroke.character;
    }
    const int byte = readStandardInputByteIfWaiting();
    return byte == kNoByteWaiting ? 0x00 : byte;
}
void HeadlessHost::writeOutput(std::string_view bytes) { writeStandardOutput(bytes); }
void HeadlessHost::waitForAnyKey() { waitForTerminalKey(); }
bool HeadlessHost::endRequested() { return endSignalled(); }

}  // namespace host
