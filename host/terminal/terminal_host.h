// The cartoon in the terminal it was started from: the picture through the
// terminal's own graphics (kitty's protocol, sixel, 24-bit half blocks, or
// braille where none of them fits; inside tmux the graphics through it),
// keys read in raw mode from that terminal (never from a redirected standard
// input), paced as in the window. The terminal is put back as it was at every
// end: the normal screen, the cursor, the keyboard modes and the line
// settings; also while a stop signal (SIGTSTP, SIGTTIN, SIGTTOU) holds the
// program, which takes the terminal again and redraws the picture when it is
// continued. The screen's modes are pushed once for every pop, however the
// program is stopped and continued (SIGSTOP and SIGCONT alone too).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "host/common/console.h"
#include "host/common/keyboard_front.h"
#include "host/common/options.h"
#include "host/common/pacing.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_picture.h"
#include "host/terminal/terminal_probe.h"
#include "host/terminal/terminal_settings.h"
#include "services/host.h"

namespace host::terminal {

class TerminalHost final : public svc::Host, private Waiter {
public:
    // Opens the terminal on standard output and asks it what it can show.
    // Nothing, with the reason in `why`, when it cannot show the picture.
    static std::unique_ptr<TerminalHost> open(const TerminalSettings& settings, std::vector<ScriptedKey> keys,
                                              std::string& why);
    ~TerminalHost() override;
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    bool openDisplay() override;
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void closeDisplay() override;

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override { return keys_.take(); }

    void pauseBeforeFrame() override { pacer_.beforeFrame(*this); }
    void pausePasses(long double passes) override { pacer_.replayPause(passes, *this); }

    bool inputIsConsole() override;
    bool outputIsConsole() override;
    int readInputByte() override;
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    bool endRequested() override;

private:
    using Clock = std::chrono::steady_clock;
    TerminalHost(int fd, const termios& saved, const termios& raw, TerminalSettings settings,
                 std::vector<ScriptedKey> keys);

    // While the pacing waits: keys read, frames sent.
    void takeInput() override { readInput(); }
    void keepUp(TimePoint) override { presentIfDue(); }
    void sleepFor(Duration longest) override;

    void readInput();  // takes what the terminal sent, hands keys over
    void presentIfDue();
    void encodeFrame();
    bool writePending();  // false when bytes are left (the terminal is slow)
    // Writes what is pending, waiting for room until then: whether all of it went.
    bool writePendingUntil(std::chrono::steady_clock::time_point until);
    void writeAll(const std::string& bytes, std::chrono::milliseconds patience);
    void handleResize();
    void restoreTerminal();
    // After a stop or a SIGCONT: raw mode again and, while the picture is
    // shown, the screen set up again and the picture sent whole. The modes
    // are pushed again only when the stop popped them.
    void takeBackAfterStop();
    // Whether the screen's modes are pushed: the closing bytes are noted.
    bool modesPushed() const;
    // Queues `before` and the opening bytes, and notes the closing bytes
    // that pop them, as one step for a stop.
    void pushScreenModes(std::string_view before);
    // What sets the screen up for the picture: the alternate screen, the
    // screen's settings, the keyboard mode.
    std::string openingBytes() const;
    // The settings among them, which can be set again at any time: no
    // cursor, no wrapping, the screen cleared.
    static std::string screenSettingsBytes();
    // What puts the screen back: the images and the keyboard mode gone, the
    // normal screen, the cursor and wrapping as before.
    std::string closingBytes(bool cancelSequence) const;
    // Graphics wrapped for tmux to pass through, when the host sends them through it.
    std::string throughTmuxIfNeeded(std::string bytes) const;
    // The closing bytes a kill at once or a stop writes.
    void setClosingBytes(std::string_view bytes);

    // The line settings for the picture or the text around it (see rawSettings).
    const termios& rawSettings() const { return displayOpen_ ? picture_ : raw_; }
    void useRawSettings();

    int fd_;
    termios saved_;
    termios raw_;
    termios picture_;                                 // raw_ without output processing: frames go out as they are
    std::optional<TerminalRestoreNote> restoreNote_;  // a kill at once puts the terminal back
    TerminalSettings settings_;
    Route route_ = Route::Blocks;
    Layout layout_{};
    bool fits_ = true;
    TerminalAbilities abilities_;
    TerminalEnvironment environment_;
    bool throughTmux_ = false;  // graphics inside tmux: wrapped, placed on its terminal
    TmuxPane pane_{};

    KeyboardFront keys_;
    Pacer pacer_;
    KeyDecoder decoder_;
    Clock::time_point lastInput_{};
    bool terminalGone_ = false;

    bool displayOpen_ = false;
    bool restored_ = false;
    svc::Page shown_{};
    svc::RgbPalette shownPalette_{};
    bool dirty_ = false;
    std::string pending_;  // the frame being written
    std::size_t pendingAt_ = 0;
    KittyEncoder kitty_;
    SixelEncoder sixel_;
    BlockEncoder blocks_;
    BrailleEncoder braille_;
    std::string heldText_;      // text written while the picture is shown, repeated after it
    std::size_t lastHeld_ = 0;  // where the text written last begins in heldText_
    bool promptShown_ = false;  // the prompt and what follows it are not repeated

    Clock::time_point lastPresent_{};

    long long framesSent_ = 0;
    long long framesDropped_ = 0;
    long long bytesSent_ = 0;
};

}  // namespace host::terminal
