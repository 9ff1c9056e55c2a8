/*
 * Plays scripted keys into a keyboard buffer as polls are counted, and ends the replay by itself.
 * Each pollStarted moves the script on; pausePasses counts replay waits and raises the Enter that
 * takeKeystroke hands out.
 */
#include "host/headless.h"

#include <algorithm>

#include "host/console.h"

namespace host {

namespace {
constexpr svc::Keystroke kEnterKeystroke{0x0D, 0x1C};
}

HeadlessHost::HeadlessHost(std::vector<ScriptedKey> keys, bool keysGiven, long long cycles)
    : keys_(std::move(keys)), keysGiven_(keysGiven), cycles_(cycles) {
    // Stable, so keys given for the same poll keep their order: left@3,right@3 presses left first.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.poll < b.poll; });
}

void HeadlessHost::pollStarted() {
    ++polls_;
    // Entries below the current poll are passed over unpressed, so they cannot hold up later ones.
    while (nextKey_ < keys_.size() && keys_[nextKey_].poll <= polls_) {
        if (keys_[nextKey_].poll == polls_) buffer_.push(keys_[nextKey_].keystroke);
        ++nextKey_;
    }
}

std::optional<svc::Keystroke> HeadlessHost::takeKeystroke() {
    // Goes ahead of buffered keys, once.
    if (enterDue_) {
        enterDue_ = false;
        return kEnterKeystroke;
    }
    return buffer_.take();
}

void HeadlessHost::pausePasses(long double passes) {
    lastPasses_ = passes;
    if (++waits_ == cycles_) enterDue_ = true;
}

bool HeadlessHost::inputIsConsole() { return keysGiven_ || standardInputIsTerminal(); }
bool HeadlessHost::outputIsConsole() { return standardOutputIsTerminal(); }
int HeadlessHost::readInputByte() { return readStandardInputByte(); }
void HeadlessHost::writeOutput(std::string_view bytes) { writeStandardOutput(bytes); }
void HeadlessHost::waitForAnyKey() { waitForTerminalKey(); }

}  // namespace host
