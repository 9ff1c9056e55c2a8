#include "host/window/window_host.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>

#include "host/files/page_png.h"
#include "host/common/pc_keyboard.h"
#include "host/window/pc_keyboard_sdl.h"
#include "host/window/window_icon.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int kPictureWidth = svc::kPageWidth;

// The longest pause waited.
constexpr auto kLongestWait = std::chrono::hours(24 * 365);
// A deadline missed by more than this (the machine was suspended, the
// window dragged) starts the clock afresh instead of racing to catch up.
constexpr auto kMostCaughtUp = std::chrono::milliseconds(250);
// How long a saved screenshot's name stays in the title.
constexpr auto kNoticeTime = std::chrono::seconds(4);
// How long the pointer may stand still over the full-screen picture before it is hidden.
constexpr auto kPointerStill = std::chrono::milliseconds(1500);
// The longest sleep between looks at the clock and the title.
constexpr int kLongestSleepMs = 100;
constexpr const char* kTitle = "cartoon";
constexpr const char* kDash = "\u2014";  // between the name and what the title says

std::chrono::steady_clock::duration millisecondsToDuration(long double ms) {
    const long double nanoseconds = ms * 1e6L;
    const long double limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestWait).count();
    if (!(nanoseconds < limit)) return kLongestWait;
    if (!(nanoseconds > 0)) return std::chrono::steady_clock::duration::zero();
    return std::chrono::nanoseconds(static_cast<long long>(nanoseconds));
}

// "46 ms", "1.5 s", "12 min", "3.2 h".
std::string durationText(long double ms) {
    char text[32];
    if (ms < 1000)
        std::snprintf(text, sizeof text, "%.0Lf ms", ms);
    else if (ms < 60000)
        std::snprintf(text, sizeof text, "%.1Lf s", ms / 1000);
    else if (ms < 3600000)
        std::snprintf(text, sizeof text, "%.0Lf min", ms / 60000);
    else
        std::snprintf(text, sizeof text, "%.1Lf h", ms / 3600000);
    return text;
}

// An X request about a window that is gone (another program's, say) must
// not end the program, as Xlib's own handler would: such errors are ignored.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The connection to the X server broke (the server ended, or the window was
// killed). Xlib cannot go on with that connection, and its own handler
// would exit at once with status 1; this ends the program instead as
// closing the window does, as far as that is possible without the display.
int xConnectionLost(Display* display) { endAfterDisplayLost(display ? DisplayString(display) : nullptr); }

WindowHost* activeHost = nullptr;

// Why the X display named by DISPLAY cannot be reached, or why SDL could
// not start on it; empty when nothing better than SDL's own words is known.
std::string unreachableDisplayReason() {
    const char* name = std::getenv("DISPLAY");
    const std::string shown = name ? name : "";
    // SDL needs files for its libraries and its connection; a limit this low
    // (ulimit -n) is the likely cause whatever else goes wrong.
    rlimit files{};
    const bool fewFiles = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 32;
    const std::string fewFilesText = fewFiles ? "at most " + std::to_string(files.rlim_cur) + " open files" : "";
    errno = 0;
    Display* display = XOpenDisplay(nullptr);
    const int error = errno;
    if (display) {
        XCloseDisplay(display);
        if (fewFiles)
            return "the display '" + shown + "' answers, but SDL could not start with " + fewFilesText +
                   " (see ulimit -n)";
        return "";
    }
    const std::string reason = "cannot reach the display '" + shown + "'";
    if (fewFiles) return reason + " with " + fewFilesText + " (see ulimit -n)";
    // Xlib keeps no reason; a connection needs a socket, so see whether one can be had.
    if (const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); probe >= 0)
        close(probe);
    else if (errno == EMFILE || errno == ENFILE)
        return reason + ": too many open files (see ulimit -n)";
    if (error == EMFILE || error == ENFILE) return reason + ": too many open files (see ulimit -n)";
    if (error == ECONNREFUSED || error == ENOENT) return reason + ": no X server is listening there";
    if (error != 0 && error != EAGAIN) return reason + ": " + std::strerror(error);
    return reason + " (is the X server running, and may this user connect to it?)";
}

// The XDG pictures folder: XDG_PICTURES_DIR from user-dirs.dirs (as
// xdg-user-dir reads it), else from the environment, else ~/Pictures; only
// a folder that exists. Empty when there is none.
std::string picturesFolder() {
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable ? homeVariable : "";
    std::string chosen;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome && *configHome ? configHome : home.empty() ? "" : home + "/.config";
    if (!config.empty()) {
        std::ifstream dirs(config + "/user-dirs.dirs");
        std::string line;
        const std::string key = "XDG_PICTURES_DIR=\"";
        while (std::getline(dirs, line)) {
            if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.starts_with("$HOME")) value.replace(0, 5, home);
            if (value.starts_with("/")) chosen = value;
        }
    }
    if (chosen.empty())
        if (const char* fromEnvironment = std::getenv("XDG_PICTURES_DIR"); fromEnvironment && *fromEnvironment == '/')
            chosen = fromEnvironment;
    if (chosen.empty() && !home.empty()) chosen = home + "/Pictures";
    std::error_code ec;
    if (!chosen.empty() && fs::is_directory(chosen, ec)) return chosen;
    return "";
}

// Writes `rgb` (3 bytes a pixel) as a PNG through the open file descriptor.
bool writeRgbPng(int descriptor, const std::vector<unsigned char>& rgb, int width, int height, std::string& error) {
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        error = std::strerror(errno);
        close(descriptor);
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr) != 0;
    if (!written) error = image.message;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (written && !flushed) error = std::strerror(errno);
    const bool closed = std::fclose(file) == 0;
    if (written && flushed && !closed) error = std::strerror(errno);
    return written && flushed && closed;
}

}  // namespace

void endAfterDisplayLost(const char* name) {
    std::fprintf(stderr, "cartoon: the connection to the display %s was lost; ending\n",
                 name && *name ? name : "(unnamed)");
    int status = kDisplayLostStatus;
    if (activeHost) {
        activeHost->promptTerminal_.reset();  // the terminal's settings back, if the prompt had it
        if (activeHost->settings_.onDisplayLost)
            if (const int saved = activeHost->settings_.onDisplayLost(); saved != 0) status = saved;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

WindowHost::WindowHost(WindowSettings settings, std::vector<ScriptedKey> keys)
    : settings_(std::move(settings)), script_(std::move(keys)) {
    activeHost = this;
}

WindowHost::~WindowHost() {
    closeDisplay();
    SDL_Quit();  // also ends SDL's session-bus connection
    if (activeHost == this) activeHost = nullptr;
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
    // A video driver named in SDL_VIDEODRIVER is taken as asked. Otherwise
    // only the display the environment names is tried, so that SDL does not
    // fall back to an invisible window and a failure can say why.
    const char* chosenDriver = std::getenv("SDL_VIDEODRIVER");
    const bool driverChosen = chosenDriver != nullptr && *chosenDriver != '\0';
    const char* x11Display = std::getenv("DISPLAY");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    const bool haveX11 = x11Display && *x11Display;
    const bool haveWayland = waylandDisplay && *waylandDisplay;
    if (!driverChosen) {
        if (!haveX11 && !haveWayland) {
            displayError_ = "neither DISPLAY nor WAYLAND_DISPLAY is set";
            return false;
        }
        if (!haveWayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (!haveX11) SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    }
    XSetErrorHandler(ignoreXError);
    XSetIOErrorHandler(xConnectionLost);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        displayError_ = SDL_GetError();
        if (!driverChosen && haveX11)
            if (std::string reason = unreachableDisplayReason(); !reason.empty()) displayError_ = reason;
        return false;
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
        displayError_ = "SDL found no display, only its " + driver + " video driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
        refreshInterval_ = std::chrono::microseconds(1000000 / mode.refresh_rate);

    const int height = pictureShapeHeight(settings_.aspectCorrection);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (settings_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kPictureWidth, height, flags);
    // The picture is scaled here and put on the window's own surface: one
    // pass over the window's pixels per frame, and no 3D driver needed.
    if (!window_) {
        displayError_ = SDL_GetError();
        closeDisplay();
        return false;
    }
    title_ = kTitle;
    SDL_SetWindowMinimumSize(window_, kPictureWidth, height);
    setIcon();
    fitWindowToWorkArea();
    SDL_ShowWindow(window_);
    // Now that the window manager has framed it, the real frame may not fit.
    if (!settings_.fullscreen) {
        int top = 0, left = 0, bottom = 0, right = 0, width = 0, windowHeight = 0;
        SDL_Rect usable{};
        const int displayIndex = std::max(0, SDL_GetWindowDisplayIndex(window_));
        if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 &&
            SDL_GetDisplayUsableBounds(displayIndex, &usable) == 0) {
            SDL_GetWindowSize(window_, &width, &windowHeight);
            if (width + left + right > usable.w || windowHeight + top + bottom > usable.h) fitWindowToWorkArea();
        }
    }
    if (!SDL_GetWindowSurface(window_)) {
        displayError_ = SDL_GetError();
        closeDisplay();
        return false;
    }
    frameDue_ = Clock::now();
    pointerMoved_ = frameDue_;
    return true;
}

void WindowHost::fitWindowToWorkArea() {
    const int height = pictureShapeHeight(settings_.aspectCorrection);
    SDL_Rect usable{0, 0, 1280, 960};
    const int displayIndex = std::max(0, SDL_GetWindowDisplayIndex(window_));
    SDL_GetDisplayUsableBounds(displayIndex, &usable);
    // The window manager's frame: known once the window has one, else a
    // typical title bar and border.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0 || top + left + bottom + right == 0) {
        const char* driver = SDL_GetCurrentVideoDriver();
        const bool framed = driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
        if (framed) top = 32, left = right = bottom = 2;
    }
    const int roomWidth = usable.w - left - right;
    const int roomHeight = usable.h - top - bottom;
    const int fitting = std::max(1, std::min(roomWidth / kPictureWidth, roomHeight / height));
    int scale = settings_.scale > 0 ? settings_.scale : fitting;
    if (scale > fitting) {
        if (settings_.scale > 0)
            std::fprintf(stderr, "cartoon: a window %d times the picture does not fit the screen; it is %d times\n",
                         settings_.scale, fitting);
        settings_.scale = 0;  // from now on: the largest that fits
        scale = fitting;
    }
    const int width = kPictureWidth * scale;
    const int windowHeight = height * scale;
    SDL_SetWindowSize(window_, width, windowHeight);
    const int x = usable.x + std::max(0, (usable.w - width - left - right) / 2) + left;
    const int y = usable.y + std::max(0, (usable.h - windowHeight - top - bottom) / 2) + top;
    SDL_SetWindowPosition(window_, x, y);
}

void WindowHost::setIcon() {
    // _NET_WM_ICON with every size, so the desktop picks the one it needs;
    // elsewhere SDL's icon, the largest.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        std::vector<long> data;  // 32-bit items of format 32 travel in longs
        for (const WindowIcon& icon : windowIcons()) {
            data.push_back(icon.size);
            data.push_back(icon.size);
            for (int i = 0; i < icon.size * icon.size; ++i) data.push_back(static_cast<long>(icon.argb[i]));
        }
        Display* display = info.info.x11.display;
        XChangeProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        return;
    }
    const std::span<const WindowIcon> icons = windowIcons();
    if (icons.empty()) return;
    const WindowIcon& largest = icons.back();
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(largest.argb), largest.size, largest.size, 32,
                                           largest.size * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }
}

void WindowHost::closeDisplay() {
    if (window_) {
        if (settings_.reportTiming) reportTiming();
        SDL_DestroyWindow(window_);
    }
    const bool wasOpen = window_ != nullptr;
    window_ = nullptr;
    havePage_ = false;
    if (wasOpen || SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowHost::fullscreen() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void WindowHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    // The page falls due now: keep it as it is now, whatever later happens to the original.
    shown_->duePage = page;
    shown_->duePalette = palette;
    havePage_ = true;
    dirty_ = true;
    presentIfDue();
}

void WindowHost::presentIfDue() {
    if (dirty_ && Clock::now() - lastPresent_ >= refreshInterval_) present();
}

void WindowHost::present() {
    if (!window_ || !havePage_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);  // a new one after a resize
    if (!surface || surface->format->BytesPerPixel != 4 || surface->w <= 0 || surface->h <= 0) return;
    shown_->presentedPage = shown_->duePage;
    shown_->presentedPalette = shown_->duePalette;
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = SDL_MapRGB(surface->format, shown_->presentedPalette[i].red, shown_->presentedPalette[i].green,
                                shown_->presentedPalette[i].blue);
    scaler_.setOutput(surface->w, surface->h, settings_.aspectCorrection, settings_.scaling);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    scaler_.draw(shown_->presentedPage, colours, static_cast<std::uint32_t*>(surface->pixels), surface->pitch / 4);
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
    SDL_SetWindowFullscreen(window_, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    pointerMoved_ = Clock::now();
    dirty_ = true;
}

void WindowHost::pressKey(svc::Keystroke key) {
    ++keysPressed_;
    handoff_.press(key);  // a full buffer drops the key, as the PC's does
}

void WindowHost::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closeRequested_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                dirty_ = true;
                present();  // the latest page that fell due, never a later one
            }
            break;
        case SDL_MOUSEMOTION: pointerMoved_ = Clock::now(); break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            const bool alt = key.mod & KMOD_ALT;
            const bool shift = key.mod & KMOD_SHIFT;
            const bool ctrl = key.mod & KMOD_CTRL;
            if ((alt && (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER)) ||
                (key.scancode == SDL_SCANCODE_F11 && !alt && !shift && !ctrl)) {
                if (!event.key.repeat) toggleFullscreen();
                break;
            }
            if (key.scancode == SDL_SCANCODE_F12 && !alt && !ctrl) {
                if (!event.key.repeat) saveScreenshot(shift);
                break;
            }
            // SDL's scancodes are the USB HID usage IDs the PC keyboard translation takes.
            if (const auto keystroke = pcKeystroke(static_cast<HidKey>(key.scancode), keyModifiersFromSdl(key.mod)))
                pressKey(*keystroke);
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
    ++polls_;
    if (settings_.afterPollEvents) settings_.afterPollEvents(polls_);
    script_.feed(polls_, buffer_);
    handoff_.pollStarted();
    presentIfDue();
}

std::optional<svc::Keystroke> WindowHost::takeKeystroke() {
    const std::optional<svc::Keystroke> key = buffer_.take();
    // Enter read by a frame commit ends the drawing: the first page of the
    // replay then follows at once, not after another stroke's time.
    if (key && key->character == 0x0D && !handoff_.replaying()) drawingSkipped_ = true;
    return key;
}

void WindowHost::keepUpTitleAndPointer() {
    const Clock::time_point now = Clock::now();
    if (noticeUntil_ && now >= *noticeUntil_) noticeUntil_.reset();
    setTitle(noticeUntil_ ? notice_ : speedTitle_);
    // The pointer hides over the full-screen picture while it stands still.
    const bool hide = fullscreen() && now - pointerMoved_ >= kPointerStill;
    if (hide != pointerHidden_) {
        SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
        pointerHidden_ = hide;
    }
}

void WindowHost::setTitle(const std::string& detail) {
    // "cartoon — 46 ms a page"; SDL gives up on the whole title when a
    // character does not fit the C locale's text, so it gets the title with
    // a plain hyphen, and the desktop the UTF-8 one in _NET_WM_NAME, which
    // it prefers.
    const std::string title = detail.empty() ? kTitle : std::string(kTitle) + " " + kDash + " " + detail;
    if (title == title_ || !window_) return;
    title_ = title;
    const std::string plain = detail.empty() ? kTitle : std::string(kTitle) + " - " + detail;
    SDL_SetWindowTitle(window_, plain.c_str());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (plain != title_ && SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        XChangeProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title_.data()), static_cast<int>(title_.size()));
        XFlush(display);
    }
}

void WindowHost::waitUntil(Clock::time_point deadline) {
    for (;;) {
        handlePendingEvents();
        if (endRequested() || handoff_.endingKeyWaiting()) return;
        presentIfDue();
        keepUpTitleAndPointer();
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        Clock::duration wait = deadline - now;
        if (dirty_) wait = std::min(wait, std::max(Clock::duration::zero(), lastPresent_ + refreshInterval_ - now));
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        if (milliseconds >= 1 && window_) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(milliseconds, kLongestSleepMs))))
                handleEvent(event);
        } else {
            // Less than a millisecond (or no window): sleep the rest exactly.
            usleep(static_cast<useconds_t>(
                std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(wait).count())));
        }
    }
}

void WindowHost::pauseBeforeFrame() {
    Clock::time_point due;
    if (pauseDue_) {
        due = *pauseDue_;  // the replay's pause has already been waited
        pauseDue_.reset();
    } else if (drawingSkipped_) {
        due = Clock::now();
        drawingSkipped_ = false;
    } else {
        due = frameDue_ + millisecondsToDuration(settings_.pacing.strokeMilliseconds);
        if (!handoff_.replaying()) {
            ++strokes_;
        }
    }
    if (Clock::now() - due > kMostCaughtUp) due = Clock::now();
    waitUntil(due);
    frameDue_ = std::min(due, Clock::now());
    if (!handoff_.replaying()) {
        drawingEnd_ = Clock::now();
        if (strokes_ == 1) drawingStart_ = frameDue_;
    }
}

void WindowHost::pausePasses(long double passes) {
    // The pause runs from the deadline of the page just shown, so the time
    // spent showing it is part of the pause, not added to it.
    handoff_.replayPause();
    const long double milliseconds = passes * static_cast<long double>(settings_.pacing.passMilliseconds);
    ++replayPages_;
    lastPauseText_ = durationText(milliseconds);
    speedTitle_ = lastPauseText_ + " a page";
    Clock::time_point due = frameDue_ + millisecondsToDuration(milliseconds);
    if (Clock::now() - due > kMostCaughtUp) due = Clock::now();
    waitUntil(due);
    const Clock::time_point now = Clock::now();
    pauseDue_ = std::min(due, now);
    if (now >= due) {  // a pause cut short says nothing about the pace
        if (replayPagesTimed_ == 0)
            replayStart_ = now;
        else
            replayNominalMs_ += milliseconds;
        ++replayPagesTimed_;
        replayEnd_ = now;
    }
    keepUpTitleAndPointer();
}

std::string WindowHost::newScreenshotName(const std::string& folder, bool asShown) {
    // cartoon-YYYYMMDD-HHMMSS-mmm.png: the names sort in the order taken
    // (a name never repeats one used before in this run, and later ones
    // count on from it).
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    long long stamp = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    if (stamp <= lastScreenshotStamp_) stamp = lastScreenshotStamp_ + 1;
    lastScreenshotStamp_ = stamp;
    const std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    const std::size_t length = std::strftime(name, sizeof name, "cartoon-%Y%m%d-%H%M%S", &local);
    std::snprintf(name + length, sizeof name - length, "-%03lld%s.png", stamp % 1000, asShown ? "-scaled" : "");
    return (fs::path(folder) / name).string();
}

void WindowHost::saveScreenshot(bool asShown) {
    if (!window_ || !havePage_ || !firstFramePresented_) return;
    const std::string found = picturesFolder();
    const std::string folder = found.empty() ? "." : found;
    // A name taken by another file is never written over: the next one is tried.
    std::string name;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100000 && descriptor < 0; ++attempt) {
        name = newScreenshotName(folder, asShown);
        descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    std::string error;
    bool saved = false;
    if (descriptor < 0) {
        error = std::strerror(errno);
    } else if (asShown) {
        // The picture as the window shows it, without the black bars.
        const int width = scaler_.pictureWidth(), height = scaler_.pictureHeight();
        PictureScaler scaler;
        scaler.setOutput(width, height, settings_.aspectCorrection, settings_.scaling);
        std::uint32_t colours[16];
        for (int i = 0; i < 16; ++i)
            colours[i] = (std::uint32_t{shown_->presentedPalette[i].red} << 16) |
                         (shown_->presentedPalette[i].green << 8) | shown_->presentedPalette[i].blue;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        scaler.draw(shown_->presentedPage, colours, pixels.data(), width);
        std::vector<unsigned char> rgb(pixels.size() * 3);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
            rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
        }
        saved = width > 0 && height > 0 && writeRgbPng(descriptor, rgb, width, height, error);
        if (width <= 0 || height <= 0) error = "the window shows no picture";
    } else {
        close(descriptor);  // the name is ours; the page is written under it
        saved = writePagePng(name, shown_->presentedPage, shown_->presentedPalette, error);
    }
    if (!saved) {
        if (descriptor >= 0) unlink(name.c_str());
        std::fprintf(stderr, "cartoon: screenshot not saved: %s\n", error.c_str());
        notice_ = "screenshot not saved";
    } else {
        std::error_code ec;
        const fs::path where = fs::absolute(name, ec).lexically_normal();
        const std::string shown = ec ? name : where.string();
        std::fprintf(stderr, "cartoon: screenshot saved to %s\n", shown.c_str());
        savedScreenshots_.push_back(shown);
        notice_ = "saved " + fs::path(shown).filename().string();
    }
    noticeUntil_ = Clock::now() + kNoticeTime;
    keepUpTitleAndPointer();
}

void WindowHost::reportTiming() const {
    // Real times from the end of the first stroke's wait to the end of the
    // last, and from the end of the first replay pause to the end of the
    // last one not cut short; against the nominal times in between.
    using Ms = std::chrono::duration<double, std::milli>;
    if (strokes_ > 1)
        std::fprintf(stderr, "cartoon: drawing: %lld strokes in %.1f ms (nominal %.1f ms)\n", strokes_,
                     Ms(drawingEnd_ - drawingStart_).count(), (strokes_ - 1) * settings_.pacing.strokeMilliseconds);
    if (replayPagesTimed_ > 1)
        std::fprintf(
            stderr,
            "cartoon: replay: %lld pages in %.1f ms, %.2f ms a page (nominal %.2Lf ms); the last pause was %s\n",
            replayPagesTimed_ - 1, Ms(replayEnd_ - replayStart_).count(),
            Ms(replayEnd_ - replayStart_).count() / static_cast<double>(replayPagesTimed_ - 1),
            replayNominalMs_ / static_cast<long double>(replayPagesTimed_ - 1), lastPauseText_.c_str());
    else if (replayPages_ > 0)
        std::fprintf(stderr, "cartoon: replay: the last pause was %s\n", lastPauseText_.c_str());
}

bool WindowHost::outputIsConsole() { return standardOutputIsTerminal(); }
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
    handoff_.clear();
    const long long pressedBefore = keysPressed_;
    dirty_ = true;
    present();
    promptTerminal_.emplace();
    while (keysPressed_ == pressedBefore && !endRequested() && !promptTerminal_->keyTyped(0)) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 50)) handleEvent(event);
        presentIfDue();
        keepUpTitleAndPointer();
    }
    promptTerminal_.reset();
}

}  // namespace host
