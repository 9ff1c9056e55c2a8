#include "host/window_host.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "host/console.h"
#include "host/page_png.h"
#include "host/pc_keyboard.h"

namespace host {

namespace {

constexpr int kPictureWidth = svc::kPageWidth;
int pictureHeight(bool aspect) { return aspect ? 240 : svc::kPageHeight; }

// The longest pause waited.
constexpr auto kLongestWait = std::chrono::hours(24 * 365);

// An X request about a window that is gone (another program's, say) must
// not end the program, as Xlib's own handler would: such errors are ignored.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

std::chrono::steady_clock::duration millisecondsToDuration(long double ms) {
    const long double nanoseconds = ms * 1e6L;
    const long double limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestWait).count();
    if (!(nanoseconds < limit)) return kLongestWait;
    return std::chrono::nanoseconds(static_cast<long long>(nanoseconds));
}

}  // namespace

WindowHost::WindowHost(WindowSettings settings, std::vector<ScriptedKey> keys)
    : settings_(settings), script_(std::move(keys)) {}

WindowHost::~WindowHost() {
    closeDisplay();
    SDL_Quit();  // also ends SDL's session-bus connection
}

bool WindowHost::openDisplay() {
    if (tryOpenDisplay()) return true;
    std::fprintf(stderr, "cartoon: no window could be opened (%s); --headless runs without one\n",
                 displayError_.c_str());
    return false;
}

bool WindowHost::tryOpenDisplay() {
    // The program handles SIGINT and SIGTERM itself; SDL must not turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The window's surface goes straight to the display server (shared
    // memory on X11), not through a 3D renderer, which may be software only.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Without a display server SDL would fall back to an invisible window;
    // a video driver named in SDL_VIDEODRIVER is taken as asked, though.
    const char* chosenDriver = std::getenv("SDL_VIDEODRIVER");
    const bool driverChosen = chosenDriver != nullptr && *chosenDriver != '\0';
    if (!driverChosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        displayError_ = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    XSetErrorHandler(ignoreXError);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        displayError_ = SDL_GetError();
        return false;
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
        displayError_ = "SDL found no display, only its " + driver + " video driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    const int height = pictureHeight(settings_.aspectCorrection);
    int scale = settings_.scale;
    SDL_Rect usable{0, 0, 1280, 960};
    SDL_GetDisplayUsableBounds(0, &usable);
    if (scale <= 0) scale = std::max(1, std::min(usable.w / kPictureWidth, usable.h / height));
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
        refreshInterval_ = std::chrono::microseconds(1000000 / mode.refresh_rate);

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("cartoon", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kPictureWidth * scale,
                               height * scale, flags);
    // The picture is scaled here and put on the window's own surface: one
    // pass over the window's pixels per frame, and no 3D driver needed.
    if (!window_ || !SDL_GetWindowSurface(window_)) {
        displayError_ = SDL_GetError();
        closeDisplay();
        return false;
    }
    lastFrame_ = Clock::now();
    return true;
}

void WindowHost::closeDisplay() {
    if (window_) SDL_DestroyWindow(window_);
    const bool wasOpen = window_ != nullptr;
    window_ = nullptr;
    shownPage_ = nullptr;
    if (wasOpen || SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    shownPage_ = &page;
    shownPalette_ = palette;
    dirty_ = true;
    presentIfDue();
}

void WindowHost::presentIfDue() {
    if (dirty_ && Clock::now() - lastPresent_ >= refreshInterval_) present();
}

void WindowHost::present() {
    if (!window_ || !shownPage_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);  // a new one after a resize
    if (!surface || surface->format->BytesPerPixel != 4 || surface->w <= 0 || surface->h <= 0) return;
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = SDL_MapRGB(surface->format, shownPalette_[i].red, shownPalette_[i].green, shownPalette_[i].blue);
    scaler_.setOutput(surface->w, surface->h, settings_.aspectCorrection);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    scaler_.draw(*shownPage_, colours, static_cast<std::uint32_t*>(surface->pixels), surface->pitch / 4);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
    dirty_ = false;
    lastPresent_ = Clock::now();
    if (!firstFramePresented_) {
        firstFramePresented_ = true;
        if (settings_.reportTiming)
            std::fprintf(stderr, "cartoon: first frame presented %.1f ms after start\n",
                         std::chrono::duration<double, std::milli>(lastPresent_ - started_).count());
    }
}

void WindowHost::toggleFullscreen() {
    if (!window_) return;
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    dirty_ = true;
}

void WindowHost::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closeRequested_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                dirty_ = true;
                present();
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            if ((key.mod & KMOD_ALT) &&
                (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER)) {
                if (!event.key.repeat) toggleFullscreen();
                break;
            }
            if (key.scancode == SDL_SCANCODE_F12 && !(key.mod & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT))) {
                if (!event.key.repeat) saveScreenshot();
                break;
            }
            if (const auto keystroke = pcKeystroke(key.scancode, key.mod))
                buffer_.push(*keystroke);  // a full buffer drops the key
            break;
        }
        default: break;
    }
}

void WindowHost::handlePendingEvents() {
    if (!window_) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

void WindowHost::pollStarted() {
    handlePendingEvents();
    script_.feed(++polls_, buffer_);
    presentIfDue();
}

void WindowHost::waitUntil(Clock::time_point deadline) {
    for (;;) {
        handlePendingEvents();
        if (endRequested()) return;
        presentIfDue();
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        Clock::duration wait = deadline - now;
        if (dirty_) wait = std::min(wait, std::max(Clock::duration::zero(), lastPresent_ + refreshInterval_ - now));
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        if (milliseconds >= 1 && window_) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(milliseconds, 100))))
                handleEvent(event);
        } else {
            // Less than a millisecond (or no window): sleep the rest exactly.
            usleep(static_cast<useconds_t>(
                std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(wait).count())));
        }
    }
}

void WindowHost::pauseBeforeFrame() {
    Clock::time_point due = lastFrame_ + millisecondsToDuration(settings_.pacing.strokeMilliseconds);
    if (replayFrameDue_) {
        due = *replayFrameDue_;
        replayFrameDue_.reset();
    }
    waitUntil(due);
    lastFrame_ = Clock::now();
}

void WindowHost::pausePasses(long double passes) {
    // The time passes before the next frame is shown rather than here, as on
    // the machine the cartoon was made for, where copying the page took the
    // time and the busy wait was brief: so a key pressed during the replay
    // reaches the poll that reads the arrows and Escape. Pauses longer than
    // a year (the replay slowed down very many times) are cut to a year.
    replayFrameDue_ = Clock::now() + millisecondsToDuration(passes * settings_.pacing.passMilliseconds);
    handlePendingEvents();
    presentIfDue();
}

void WindowHost::saveScreenshot() {
    if (!shownPage_) return;
    // cartoon-YYYYMMDD-HHMMSS.png in the current directory, never over another file.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "cartoon-%Y%m%d-%H%M%S", &local);
    std::string name = std::string(stamp) + ".png";
    for (int n = 2; std::filesystem::exists(name) && n < 1000; ++n) name = std::string(stamp) + "-" + std::to_string(n) + ".png";
    std::string error;
    if (writePagePng(name, *shownPage_, shownPalette_, error)) {
        std::error_code ec;
        const auto where = std::filesystem::absolute(name, ec);
        std::fprintf(stderr, "cartoon: screenshot saved to %s\n", (ec ? name : where.string()).c_str());
    } else {
        std::fprintf(stderr, "cartoon: screenshot not saved: %s\n", error.c_str());
    }
}

bool WindowHost::outputIsConsole() { return standardOutputIsTerminal(); }
int WindowHost::readInputByte() { return readStandardInputByte(); }
void WindowHost::writeOutput(std::string_view bytes) { writeStandardOutput(bytes); }
bool WindowHost::endRequested() { return closeRequested_ || endSignalled(); }

void WindowHost::waitForAnyKey() {
    // Keys typed so far are forgotten; the next key in the window, or on the
    // terminal when the program was started from one, ends the wait.
    if (!window_) {
        waitForTerminalKey();  // no window could be opened: the terminal alone
        return;
    }
    handlePendingEvents();
    buffer_.clear();
    dirty_ = true;
    present();
    TerminalKeys terminal;
    while (buffer_.size() == 0 && !endRequested() && !terminal.keyTyped(0)) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 50)) handleEvent(event);
        presentIfDue();
    }
}

}  // namespace host
