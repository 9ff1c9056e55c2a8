// A host in a web page (WebAssembly): shows page 0 through the palette on the
// page's canvas, turns the page's key events into PC keystrokes, paces the
// drawing and the replay with the browser's timers, and writes the program's
// text beside the picture. Waits hand the main thread back to the browser
// (ASYNCIFY), so the page stays responsive while the cartoon runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/common/key_handoff.h"
#include "host/common/keyboard_buffer.h"
#include "host/web/web_parameters.h"
#include "services/host.h"

namespace host {

class WebHost final : public svc::Host {
public:
    explicit WebHost(WebSettings settings);

    bool openDisplay() override;
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void closeDisplay() override;

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override;

    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    bool inputIsConsole() override { return true; }  // the page is the keyboard and the screen
    bool outputIsConsole() override { return true; }
    int readInputByte() override { return -1; }
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    bool endRequested() override { return false; }

private:
    // The next key pressed on the page that gives a PC keystroke; keys that
    // give none (Shift alone, unknown ones) are passed over.
    std::optional<svc::Keystroke> nextPressedKeystroke();
    // Keys pressed on the page since the last look go to the hand-off.
    void takePressedKeys();
    // Waits, with the browser running, until `due` (performance.now() ms) or
    // until a waiting key ends the drawing or the program.
    void waitUntil(double due);
    void present();

    WebSettings settings_;
    KeyboardBuffer buffer_;
    KeyHandoff handoff_{buffer_};
    KeyScript script_;
    long long polls_ = 0;
    long long replayWaits_ = 0;
    bool enterDue_ = false;  // unpaced: the cycles are done

    const svc::Page* shownPage_ = nullptr;
    svc::RgbPalette shownPalette_{};
    bool dirty_ = false;
    std::array<std::uint8_t, svc::kPageWidth * svc::kPageHeight * 4> rgba_{};
    double lastPresent_ = -1e9;
    double lastYield_ = 0;
    double strokeDue_ = 0;                  // the drawing's schedule: one stroke time per frame
    std::optional<double> replayFrameDue_;  // set by the replay's pause
    std::optional<double> lastFrameDue_;    // when the frame just shown was due
};

}  // namespace host
