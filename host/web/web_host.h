// A host in a web page (WebAssembly): shows page 0 through the palette on the
// page's canvas, turns the page's key events into PC keystrokes, paces the
// drawing and the replay with the browser's timers, and writes the program's
// text beside the picture. The program runs in a worker of the page's (or,
// where a browser cannot hand the canvas to one, in the page itself); its
// waits hand that thread back to the browser (ASYNCIFY), so that keys and
// pictures go on while the cartoon runs.
//
// A present hands the painter beside the program the picture only when it
// differs from the one handed before (else it only says that a picture was
// presented), and then only its changed rows or dots, or in the replay the
// number of a picture the painter keeps; the painter puts the latest picture
// on the canvas at its next animation frame, so at most once a frame however
// often the program presents. No sleep is shorter than a display refresh:
// while drawing, the program wakes once a refresh, at the animation frame,
// for all the strokes due by then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/common/keyboard_front.h"
#include "host/common/pacing.h"
#include "host/web/handed_picture.h"
#include "host/web/web_keys.h"
#include "host/web/web_parameters.h"
#include "services/host.h"

namespace host {

class WebHost final : public svc::Host, private Waiter {
public:
    explicit WebHost(WebSettings settings);

    bool openDisplay() override;
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void closeDisplay() override;
    // The shown page is read only when a picture is handed to the page, and
    // a put-off page copy is made then: the commits between two pictures
    // (three or four strokes while drawing) copy no page.
    bool looksAtPages() override { return false; }

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override;

    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    bool inputIsConsole() override { return true; }  // the page is the keyboard and the screen
    bool outputIsConsole() override { return true; }
    int readInputByte() override { return -1; }
    void writeOutput(std::string_view bytes) override;
    void waitForAnyKey() override;
    // A run without pacing stopped from the page ends as at Enter in the replay.
    bool endRequested() override { return stopRequested_; }

private:
    // The next key pressed on the page that the PC keyboard has; unknown
    // ones are passed over.
    std::optional<PageKey> nextPressedKey();
    // The next key pressed on the page that gives a PC keystroke; keys that
    // give none (Shift alone, Pause, unknown ones) are passed over.
    std::optional<svc::Keystroke> nextPressedKeystroke();
    // Keys pressed on the page since the last look go to the keyboard front.
    void takePressedKeys();
    void present();
    // Without pacing: the page's Escape or Enter stops the run (see
    // endRequested); its other keys are not the cartoon's.
    void takeStopKeys();
    // Without pacing: the browser's turn now and then, so that the page's
    // keys come in and the run can be stopped.
    void giveTheBrowserATurn();

    // While the pacing waits, with the browser running.
    void takeInput() override { takePressedKeys(); }
    void keepUp(TimePoint deadline) override;
    void sleepFor(Duration longest) override;
    void showPaused(bool paused) override;

    // The browser's clock: performance.now().
    class PageClock final : public Clock {
    public:
        TimePoint now() override;
    };

    WebSettings settings_;
    KeyboardFront keys_;
    PageClock clock_;
    Pacer pacer_;

    const svc::Page* shownPage_ = nullptr;
    svc::RgbPalette shownPalette_{};
    bool dirty_ = false;
    // The picture handed to the page last, which the page reads when it
    // paints (on the heap: the host lives on the stack of main).
    std::unique_ptr<HandedPicture> handed_ = std::make_unique<HandedPicture>();
    // The replay's pictures the page keeps; the one it shows (-1: none), and
    // whether it shows the handed picture.
    KeptPictures kept_;
    int shownKept_ = -1;
    bool showsHanded_ = true;
    double lastPresent_ = -1e9;
    double lastYield_ = 0;
    bool replayStarted_ = false;  // the page has been told that the replay runs
    bool stopRequested_ = false;  // the page stopped the run without pacing
};

}  // namespace host
