// A host with a real window (SDL2): shows page 0 through the palette,
// turns key presses into PC keystrokes, and paces the drawing and the replay.
//
// Time: every stroke and every replay page has a deadline counted from the
// previous one (not from when the previous page was put on the screen), so
// the time spent presenting is made up and the drawing and the replay keep
// their nominal speed at any window size. The window keeps its own copy of
// each page as it falls due and presents the latest due copy at most once a
// display refresh: pages that come faster than the display are skipped, in
// order, and nothing (a screenshot, an expose, a resize, full screen) ever
// shows a page before its time.
//
// Keys: pressed keys go through a KeyHandoff, which hands each to the poll
// that acts on it; a long wait is cut short when a held key will end the
// drawing or the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/console.h"
#include "host/common/key_handoff.h"
#include "host/common/keyboard_buffer.h"
#include "host/common/options.h"
#include "host/window/picture_scaler.h"
#include "services/host.h"

struct SDL_Window;
union SDL_Event;

namespace host {

struct WindowSettings {
    int scale = 0;                 // window size in multiples of the picture; 0: the largest that fits
    bool aspectCorrection = true;  // 320x200 shown at 4:3, as on a CRT
    Scaling scaling = Scaling::Sharp;
    bool fullscreen = false;
    Pacing pacing;              // the time of one drawing frame and of one pass of the replay's pause
    bool reportTiming = false;  // say on stderr when the first frame was shown, and the pace kept
    // Called when the connection to the display is lost, before the program
    // ends with kDisplayLostStatus (or with what this returns, if not 0):
    // the place to save what the end would have saved.
    std::function<int()> onDisplayLost;
    // For tests: called at every keyboard poll once the events waiting then
    // have been handled, with the poll's number (from 1).
    std::function<void(long long poll)> afterPollEvents;
};

// The exit status after the display was lost.
inline constexpr int kDisplayLostStatus = 3;

class WindowHost;
// Ends the program after the connection to the display `name` was lost.
[[noreturn]] void endAfterDisplayLost(const char* name);

class WindowHost final : public svc::Host {
public:
    // `keys` are put into the keyboard buffer at their polls, as if typed.
    WindowHost(WindowSettings settings, std::vector<ScriptedKey> keys = {});
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    bool openDisplay() override;
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void closeDisplay() override;

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override;

    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    bool inputIsConsole() override { return true; }  // the window is the keyboard
    bool outputIsConsole() override;
    int readInputByte() override { return -1; }  // never asked: the window is the keyboard
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    bool endRequested() override;

    // For tests and the timing report.
    SDL_Window* window() const { return window_; }
    bool fullscreen() const;
    const std::string& title() const { return title_; }
    // The files saved by F12 and Shift+F12, in the order taken.
    const std::vector<std::string>& savedScreenshots() const { return savedScreenshots_; }

private:
    using Clock = std::chrono::steady_clock;

    bool tryOpenDisplay();  // false with the reason in displayError_
    void fitWindowToWorkArea();
    void setIcon();
    void handleEvent(const SDL_Event& event);
    void handlePendingEvents();
    void pressKey(svc::Keystroke key);
    // Handles events and presents until `deadline`, sleeping in between;
    // returns early when the program is to end or a waiting key ends the
    // drawing or the program.
    void waitUntil(Clock::time_point deadline);
    void presentIfDue();
    void present();
    void toggleFullscreen();
    void keepUpTitleAndPointer();
    void setTitle(const std::string& detail);  // what the title says after the program's name
    // F12: the shown page as the indexed 320x200 PNG; Shift+F12: the
    // picture as the window shows it, scaled.
    void saveScreenshot(bool asShown);
    std::string newScreenshotName(const std::string& folder, bool asShown);
    void reportTiming() const;
    friend void endAfterDisplayLost(const char* name);

    WindowSettings settings_;
    SDL_Window* window_ = nullptr;
    std::string displayError_;
    KeyboardBuffer buffer_;
    KeyHandoff handoff_{buffer_};
    KeyScript script_;
    long long polls_ = 0;
    long long keysPressed_ = 0;
    bool closeRequested_ = false;

    // The latest page that fell due, and the page on the screen (on the
    // heap: the host itself often lives on the stack of main).
    struct Shown {
        svc::Page duePage{};
        svc::RgbPalette duePalette{};
        svc::Page presentedPage{};
        svc::RgbPalette presentedPalette{};
    };
    std::unique_ptr<Shown> shown_ = std::make_unique<Shown>();
    bool havePage_ = false;
    bool dirty_ = false;
    PictureScaler scaler_;
    Clock::duration refreshInterval_ = std::chrono::microseconds(16667);
    Clock::time_point lastPresent_{};

    // The deadline of the page shown last, and of the next one when the
    // replay's pause has set it.
    Clock::time_point frameDue_{};
    std::optional<Clock::time_point> pauseDue_;
    bool drawingSkipped_ = false;  // Enter was read while drawing: the replay starts at once

    std::string title_;
    std::string speedTitle_;
    std::optional<Clock::time_point> noticeUntil_;
    std::string notice_;
    Clock::time_point pointerMoved_{};
    bool pointerHidden_ = false;
    long long lastScreenshotStamp_ = 0;  // milliseconds since 1970 in the last name used
    std::vector<std::string> savedScreenshots_;
    std::optional<TerminalKeys> promptTerminal_;

    // For the timing report.
    Clock::time_point started_ = Clock::now();
    bool firstFramePresented_ = false;
    long long strokes_ = 0, replayPages_ = 0, replayPagesTimed_ = 0;
    Clock::time_point drawingStart_{}, drawingEnd_{}, replayStart_{}, replayEnd_{};
    long double replayNominalMs_ = 0;
    std::string lastPauseText_;
};

}  // namespace host
