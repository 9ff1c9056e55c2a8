// A host with a real window (SDL2): shows page 0 through the palette,
// turns key presses into PC keystrokes, and paces the drawing and the replay.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/keyboard_buffer.h"
#include "host/options.h"
#include "host/picture_scaler.h"
#include "services/host.h"

struct SDL_Window;
union SDL_Event;

namespace host {

struct WindowSettings {
    int scale = 0;  // window size in multiples of the picture; 0: the largest that fits
    bool aspectCorrection = true;  // 320x200 shown at 4:3, as on a CRT
    bool fullscreen = false;
    Pacing pacing;
    bool reportTiming = false;      // say on stderr when the first frame was shown
};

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
    std::optional<svc::Keystroke> takeKeystroke() override { return buffer_.take(); }

    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    bool inputIsConsole() override { return true; }  // the window is the keyboard
    bool outputIsConsole() override;
    int readInputByte() override;
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    bool endRequested() override;

private:
    using Clock = std::chrono::steady_clock;

    bool tryOpenDisplay();  // false with the reason in displayError_
    void handleEvent(const SDL_Event& event);
    void handlePendingEvents();
    // Handles events and presents until `deadline`, sleeping in between.
    void waitUntil(Clock::time_point deadline);
    void presentIfDue();
    void present();
    void toggleFullscreen();
    // F12: the shown page as an indexed PNG in the current directory.
    void saveScreenshot();

    WindowSettings settings_;
    SDL_Window* window_ = nullptr;
    std::string displayError_;
    KeyboardBuffer buffer_;
    KeyScript script_;
    long long polls_ = 0;
    bool closeRequested_ = false;

    const svc::Page* shownPage_ = nullptr;
    svc::RgbPalette shownPalette_{};
    PictureScaler scaler_;
    bool dirty_ = false;
    Clock::duration refreshInterval_ = std::chrono::microseconds(16667);
    Clock::time_point lastPresent_{};
    Clock::time_point lastFrame_{};
    std::optional<Clock::time_point> replayFrameDue_;  // set by the replay's pause
    Clock::time_point started_ = Clock::now();
    bool firstFramePresented_ = false;
};

}  // namespace host
