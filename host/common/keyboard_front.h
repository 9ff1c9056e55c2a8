// The keyboard as every host gives it to the services: the PC's 15-key
// buffer, the hand-off of pressed keys to the polls that act on them, the
// keys scripted for given polls, and the count of polls. The window, the
// terminal, the web page and the headless hosts all use this one front, so
// a key reaches the same poll whichever host it was pressed on.
//
// One poll, in this order: the host takes what was pressed since the last
// poll (press), then pollStarted puts the script's keys for this poll into
// the buffer and hands over the held key this poll acts on; the services
// then take at most one key (and a Ctrl-Break null keystroke before it).
//
// The Pause key holds the program, as the PC's BIOS does: the front notes
// it, the pacing's next wait holds until a key is pressed, and that key only
// ends the hold: it goes no further. Keys that give no keystroke (Shift
// alone, Pause again) do not end it. The failure prompt's wait for a key is
// held the same way: the key that ends the hold does not answer it.
#pragma once

#include <optional>
#include <vector>

#include "host/common/key_handoff.h"
#include "host/common/key_script.h"
#include "host/common/keyboard_buffer.h"
#include "host/common/pc_keyboard.h"
#include "services/host.h"

namespace host {

inline constexpr svc::Keystroke kEnterKeystroke{0x0D, 0x1C};

class KeyboardFront {
public:
    explicit KeyboardFront(std::vector<ScriptedKey> script = {}) : script_(std::move(script)) {}
    KeyboardFront(const KeyboardFront&) = delete;
    KeyboardFront& operator=(const KeyboardFront&) = delete;

    // A key pressed on the host's keyboard. False when it was dropped (the
    // buffer and the held keys already fill the 15 places).
    bool press(svc::Keystroke key) {
        if (paused_) {
            paused_ = false;  // the key that ends the hold is not the program's
            return true;
        }
        promptAnswered_ = true;
        return handoff_.press(key);
    }

    // A key pressed where only its coming is known (the terminal beside the
    // window at the prompt): it ends a hold, or else answers the prompt.
    void keyTyped() {
        if (paused_)
            paused_ = false;
        else
            promptAnswered_ = true;
    }

    // A key pressed on a keyboard that names its keys by their place (the
    // window's scancodes, the page's KeyboardEvent codes, a terminal's keys
    // once decoded): Pause holds the program, any other key gives its PC
    // keystroke, if it has one. False when the key gave nothing or was dropped.
    bool pressKey(HidKey key, KeyModifiers modifiers) {
        if (isPauseKey(key, modifiers)) {
            pausePressed();
            return true;
        }
        const std::optional<svc::Keystroke> keystroke = pcKeystroke(key, modifiers);
        return keystroke && press(*keystroke);
    }

    // The Pause key was pressed: held from the next pacing wait until the
    // next key. For a host that knows the key by other means.
    void pausePressed() { paused_ = true; }
    bool paused() const { return paused_; }

    // A keyboard poll begins.
    void pollStarted() {
        script_.feed(++polls_, buffer_);
        handoff_.pollStarted();
    }

    // The key the poll takes, if one waits.
    std::optional<svc::Keystroke> take() {
        if (takeDueEnter()) return kEnterKeystroke;
        const std::optional<svc::Keystroke> key = buffer_.take();
        // Enter read while drawing ends the drawing: the replay's first page
        // then follows at once, not after another stroke's time.
        if (key && key->character == kEnterKeystroke.character && !handoff_.replaying()) drawingSkipped_ = true;
        return key;
    }

    // The replay's pause begins: the next poll is the end-of-cycle poll.
    void replayPause() {
        handoff_.replayPause();
        if (++replayPauses_ == enterAfterPauses_) enterDue_ = true;
    }

    // For hosts with nobody at the keyboard: after `pauses` replay pauses the
    // next poll reads Enter, whatever else waits. 0: never.
    void endAfterReplayPauses(long long pauses) { enterAfterPauses_ = pauses; }
    // The Enter of endAfterReplayPauses, once, for a poll of redirected input too.
    bool takeDueEnter() {
        const bool due = enterDue_;
        enterDue_ = false;
        return due;
    }

    // A waiting key will end the drawing or the program at a coming poll: a
    // long wait is cut short then (the next polls give the same outcome).
    bool endingKeyWaiting() const { return enterDue_ || handoff_.endingKeyWaiting(); }

    // Whether Enter ended the drawing since the last look.
    bool takeDrawingSkipped() {
        const bool skipped = drawingSkipped_;
        drawingSkipped_ = false;
        return skipped;
    }

    // Every key typed so far is forgotten, Pause too.
    void clear() {
        handoff_.clear();
        paused_ = false;
    }

    // The failure prompt begins: every key typed so far is forgotten, and it
    // waits for the next key that gives a keystroke. Pause holds it as it
    // holds the program: the key after Pause only goes on, and the prompt
    // then waits for a key of its own.
    void promptBegins() {
        clear();
        promptAnswered_ = false;
    }
    bool promptAnswered() const { return promptAnswered_; }

    bool replaying() const { return handoff_.replaying(); }
    long long polls() const { return polls_; }

private:
    KeyboardBuffer buffer_;
    KeyHandoff handoff_{buffer_};
    KeyScript script_;
    long long polls_ = 0;
    long long replayPauses_ = 0;
    long long enterAfterPauses_ = 0;
    bool enterDue_ = false;
    bool drawingSkipped_ = false;
    bool paused_ = false;
    bool promptAnswered_ = false;  // a key for the program came since promptBegins
};

}  // namespace host
