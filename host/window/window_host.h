// A host with a real window (SDL2): shows page 0 through the palette, turns
// key presses into PC keystrokes for the keyboard front, and lets the pacing
// wait while it handles the window's events.
//
// The window keeps its own copy of each page as it falls due and presents
// the latest due copy at most once a display refresh: pages that come faster
// than the display are skipped, in order, and nothing (a screenshot, an
// expose, a resize, full screen) ever shows a page before its time. A
// present draws again only the window's pixels that show a dot changed
// since the page presented before, and hands only those to the display;
// anything else that changes the window draws it whole. On X11 the window
// keeps pictures of the pages in the display server and shows a page by one
// copy there from the picture of the nearest page, with only the dots that
// differ filled into it first: the drawing's ring of pages and the replay's
// pages come back again and again, alike or nearly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/console.h"
#include "host/common/keyboard_front.h"
#include "host/common/options.h"
#include "host/common/pacing.h"
#include "host/window/display_diagnostics.h"
#include "host/window/kept_pictures.h"
#include "host/window/picture_note.h"
#include "host/window/picture_scaler.h"
#include "host/window/screenshots.h"
#include "services/host.h"

struct SDL_Window;
struct SDL_Rect;
struct SDL_Surface;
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
    // The terminal was asked first and cannot show the picture: said with
    // the window's own failure, in one line.
    bool terminalCannotShow = false;
    // For tests: called at each look at the events while the Pause key holds
    // the program.
    std::function<void()> whilePaused;
    // For tests: called at each look at the events while the failure prompt waits.
    std::function<void()> whilePrompting;
};

// The exit status after the display was lost.
inline constexpr int kDisplayLostStatus = 3;

class WindowHost final : public svc::Host, private Waiter {
public:
    // `keys` are put into the keyboard buffer at their polls, as if typed.
    explicit WindowHost(WindowSettings settings, std::vector<ScriptedKey> keys = {});
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    bool openDisplay() override;
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void closeDisplay() override;

    void pollStarted() override;
    std::optional<svc::Keystroke> takeKeystroke() override { return keys_.take(); }

    void pauseBeforeFrame() override { pacer_.beforeFrame(*this); }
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
    const std::vector<std::string>& savedScreenshots() const { return screenshots_.saved(); }

private:
    using Clock = std::chrono::steady_clock;

    // While the pacing waits.
    void takeInput() override { handlePendingEvents(); }
    void keepUp(TimePoint deadline) override;
    void sleepFor(Duration longest) override;
    void showPaused(bool paused) override;

    bool tryOpenDisplay();  // false with the reason in displayError_
    void fitWindowToWorkArea();
    void setIcon();
    void handleEvent(const SDL_Event& event);
    void handlePendingEvents();
    bool eventsMayWait();  // false only when surely nothing has arrived since the last look
    void presentIfDue();
    void present();
    void presented();  // after the window shows the page due
    // After the server showed the page due from its own pictures.
    void shownFromServer();
    // On X11: shows the page due from the nearest kept picture, drawing
    // into it first the dots that differ, unless the window's own page is
    // nearer (and a whole picture is not due).
    bool presentKept(const SDL_Surface& surface, bool whole, const std::uint32_t (&colours)[16]);
    // On X11: has the server fill, in `drawable` (a window or pixmap that
    // shows the page changes_ begin from), the rectangles of changes_.
    bool presentFills(const std::uint32_t (&colours)[16], unsigned long drawable);
    // On X11: keeps the surface's picture of the page just presented, when
    // no picture is kept for the window's size and palette.
    void keepPresented(const SDL_Surface& surface);
    // On X11: a new pixmap of the window's depth, drawn by `fill`; none
    // when the server refuses it.
    template <typename Fill>
    std::optional<unsigned long> newPixmap(unsigned width, unsigned height, const Fill& fill);
    void dropKeptPictures();
    void toggleFullscreen();
    void keepUpTitleAndPointer();
    void setTitle(const std::string& detail);  // what the title says after the program's name
    void saveScreenshot(bool asShown);
    // The connection to the display broke: the program ends at once.
    [[noreturn]] static void displayLost(void* window, const char* displayName);

    WindowSettings settings_;
    SDL_Window* window_ = nullptr;
    std::string displayError_;
    DisplayLostHandler lostHandler_{displayLost, this};
    KeyboardFront keys_;
    Pacer pacer_;
    bool closeRequested_ = false;
    // The X display's connection (a Display*), when the window is on X11:
    // a look at the events that finds nothing new then costs one system
    // call instead of SDL's whole pump.
    void* xDisplay_ = nullptr;
    // The connection may hold events read along with a reply: the next look pumps.
    bool pumpOwed_ = true;
    std::chrono::steady_clock::time_point lastPump_{};

    // The latest page that fell due, and the page on the screen (on the
    // heap: the host itself often lives on the stack of main). The two are
    // one after a present; the next page due goes into the other.
    struct Shown {
        svc::Page pages[2]{};
        int due = 0, presented = 1;
        svc::RgbPalette duePalette{};
        svc::RgbPalette presentedPalette{};
        svc::Page& duePage() { return pages[due]; }
        const svc::Page& presentedPage() const { return pages[presented]; }
    };
    std::unique_ptr<Shown> shown_ = std::make_unique<Shown>();
    bool havePage_ = false;
    bool dirty_ = false;
    // The window's surface as the last picture was drawn into it: another
    // surface, size or pixel format holds nothing of that picture.
    struct DrawnSurface {
        const void* surface = nullptr;
        int width = 0, height = 0, pitch = 0;
        std::uint32_t format = 0;
        bool operator==(const DrawnSurface&) const = default;
    };
    DrawnSurface drawnSurface_;
    bool redrawWhole_ = true;  // the next picture is drawn whole (after an expose, a resize, full screen)
    bool noteDrawn_ = false;   // the note is over the picture drawn last
    PictureScaler scaler_;
    PageChanges changes_;                 // the dots that differ from the page presented last
    std::vector<Area> changedAreas_;      // and where they are in the window
    std::vector<SDL_Rect> changedRects_;  // the same, as the display is told them
    // Pictures of pages, kept scaled in the X server.
    KeptPictures kept_;
    // The window shows the page presented last from a kept picture or
    // fills, and the surface an older one: the surface is drawn whole next.
    bool surfaceBehind_ = false;
    std::vector<PictureScaler::Fill> fills_;
    struct FillBatches;
    std::unique_ptr<FillBatches> fillBatches_;
    bool keepingFailed_ = false;  // the server refused a picture: none is kept any more
    // The X window's id, visual (a Visual*) and depth, and the graphics
    // context (a GC) of the copies.
    unsigned long xWindow_ = 0;
    void* xVisual_ = nullptr;
    int xDepth_ = 0;
    void* xCopyContext_ = nullptr;
    Clock::duration refreshInterval_ = std::chrono::microseconds(16667);
    Clock::time_point lastPresent_{};

    std::string title_;
    std::string phaseTitle_;        // what the title says while drawing, or the replay's speed
    long double titlePasses_ = -1;  // the replay's pause that phaseTitle_ says
    bool paused_ = false;           // held by the Pause key
    std::optional<Clock::time_point> noticeUntil_;
    std::string notice_;  // what the title says of the last screenshot
    PictureNote note_;    // and the note over the picture
    Clock::time_point pointerMoved_{};
    bool pointerHidden_ = false;
    Screenshots screenshots_;
    std::optional<TerminalKeys> promptTerminal_;

    Clock::time_point started_ = Clock::now();
    bool firstFramePresented_ = false;
};

}  // namespace host
