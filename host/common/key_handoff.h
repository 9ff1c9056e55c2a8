// When a key pressed on a real keyboard (a window, a web page, a terminal)
// reaches the program's keyboard buffer.
//
// Each replay cycle polls twice, back to back: first the pacing poll, which
// acts on the arrows and Escape, then, after the pause, the end-of-cycle
// poll, which acts only on Enter. A person's key press almost always falls
// into the pause, so if it went into the buffer at once, the next poll would
// take it whatever it is: one poll of the two would swallow it. The
// interactive hosts therefore hold pressed keys here and hand them over in
// the order pressed, one a poll, each at the poll that acts on it:
//
// - while drawing (before the first replay pause), every key goes into the
//   buffer as soon as it is pressed, as on the PC: each frame commit polls
//   once, and Enter skips the rest of the drawing;
// - in the replay, the oldest held key is handed over at the next pacing poll
//   unless it is Enter, and at the next end-of-cycle poll if it is Enter.
//   Keys behind it wait their turn, so a burst acts one key a cycle.
//
// A pressed key is dropped only when held and buffered keys together already
// fill the 15 places of the buffer. Keys scripted with --keys go straight into
// the buffer at their polls and keep their exact poll semantics.
//
// `endingKeyWaiting` tells a host that a held or buffered key will end the
// drawing or the program at a coming poll: a long pause is then cut short,
// so that Enter or Escape acts at once even after the replay was slowed to
// hours a page. The outcome is the one the next polls give anyway.
#pragma once

#include <deque>

#include "host/common/keyboard_buffer.h"
#include "services/host.h"

namespace host {

class KeyHandoff {
public:
    explicit KeyHandoff(KeyboardBuffer& buffer) : buffer_(buffer) {}

    // A key was pressed. False when there was no room for it.
    bool press(svc::Keystroke key) {
        if (held_.size() + buffer_.size() >= KeyboardBuffer::kCapacity) return false;
        if (!replaying_) return buffer_.push(key);
        held_.push_back(key);
        return true;
    }

    // A keyboard poll begins: hand over what this poll acts on.
    void pollStarted() {
        if (!replaying_) return;
        const bool endOfCycle = pauseSincePoll_;
        pauseSincePoll_ = false;
        if (held_.empty() || isEnter(held_.front()) != endOfCycle) return;
        buffer_.push(held_.front());
        held_.pop_front();
    }

    // The replay's pause: the next poll is the end-of-cycle poll.
    void replayPause() {
        replaying_ = true;
        pauseSincePoll_ = true;
    }

    bool endingKeyWaiting() const {
        const auto ending = [this](svc::Keystroke key) { return isEnter(key) || (replaying_ && isEscape(key)); };
        if (const auto next = buffer_.peek(); next && ending(*next)) return true;
        return !held_.empty() && ending(held_.front());
    }

    // The failure prompt forgets every key typed so far.
    void clear() {
        held_.clear();
        buffer_.clear();
    }

    bool replaying() const { return replaying_; }

private:
    static bool isEnter(svc::Keystroke key) { return key.character == 0x0D; }
    static bool isEscape(svc::Keystroke key) { return key.character == 0x1B; }

    KeyboardBuffer& buffer_;
    std::deque<svc::Keystroke> held_;
    bool replaying_ = false;
    bool pauseSincePoll_ = false;
};

}  // namespace host
