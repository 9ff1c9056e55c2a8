#include "host/window/window_host.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/common/no_window.h"
#include "host/common/pc_keyboard.h"
#include "host/window/pc_keyboard_sdl.h"
#include "host/window/window_icon.h"

namespace host {

namespace {

constexpr int kPictureWidth = svc::kPageWidth;

// How long a saved screenshot's name stays in the title and over the picture.
constexpr auto kNoticeTime = std::chrono::seconds(4);
// How long the pointer may stand still over the full-screen picture before it is hidden.
constexpr auto kPointerStill = std::chrono::milliseconds(1500);
// The longest sleep between looks at the clock and the title.
constexpr int kLongestSleepMs = 100;
// SDL's pump also does work of its own now and then (keeping the screen
// saver off, a focus change it holds back a moment): it runs at least this
// often even when no event comes.
constexpr auto kLongestWithoutPump = std::chrono::milliseconds(100);
constexpr const char* kTitle = "cartoon";
constexpr const char* kDash = "\u2014";  // between the name and what the title says
// What the title says after the dash while drawing, in the replay after its
// speed, at the failure prompt, and while the Pause key holds the program.
constexpr const char* kDrawingTitle = "drawing: Enter skips";
constexpr const char* kReplayKeys = " a page: \u2190/\u2192 change it, Esc ends";
constexpr const char* kPromptTitle = "any key ends it";
constexpr const char* kPausedTitle = "paused: any key goes on";

#if !defined(_WIN32)
// The title in plain ASCII, for where UTF-8 is not taken.
std::string asciiTitle(std::string title) {
    const struct {
        std::string_view utf8, ascii;
    } replacements[] = {{"\u2014", "-"}, {"\u2190", "<-"}, {"\u2192", "->"}};
    for (const auto& r : replacements)
        for (std::size_t at = 0; (at = title.find(r.utf8, at)) != std::string::npos; at += r.ascii.size())
            title.replace(at, r.utf8.size(), r.ascii);
    return title;
}
#endif

}  // namespace

void WindowHost::displayLost(void* window, const char* displayName) {
    auto* self = static_cast<WindowHost*>(window);
    writeMessage(std::string("cartoon: the connection to the display ") +
                 (displayName && *displayName ? displayName : "(unnamed)") + " was lost; ending\n");
    self->promptTerminal_.reset();  // the terminal's settings back, if the prompt had it
    int status = kDisplayLostStatus;
    if (self->settings_.onDisplayLost)
        if (const int saved = self->settings_.onDisplayLost(); saved != 0) status = saved;
    std::fflush(nullptr);
    std::_Exit(status);
}

WindowHost::WindowHost(WindowSettings settings, std::vector<ScriptedKey> keys)
    : settings_(std::move(settings)), keys_(std::move(keys)), pacer_(settings_.pacing, keys_) {}

WindowHost::~WindowHost() {
    closeDisplay();
    SDL_Quit();  // also ends SDL's session-bus connection
}

bool WindowHost::openDisplay() {
    if (tryOpenDisplay()) return true;
    // One line: why nothing can show the picture here, and what works.
    writeMessage(noWindowLine(displayError_, settings_.terminalCannotShow));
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
#if defined(_WIN32)
    const bool haveX11 = false;  // Windows' own desktop, through SDL's Windows driver
#else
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
#endif
    quietXErrors();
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
    phaseTitle_ = kDrawingTitle;
    setTitle(phaseTitle_);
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
    onDisplayConnectionLost(window_, lostHandler_);
#if !defined(_WIN32)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        xDisplay_ = display;
        xWindow_ = info.info.x11.window;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, xWindow_, &attributes)) {
            xVisual_ = attributes.visual;
            xDepth_ = attributes.depth;
            XGCValues values{};
            values.graphics_exposures = False;  // no NoExpose event after every copy
            xCopyContext_ = XCreateGC(display, xWindow_, GCGraphicsExposures, &values);
        }
    }
#endif
    pumpOwed_ = true;
    pointerMoved_ = Clock::now();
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
#if !defined(_WIN32)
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
#endif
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
        if (settings_.reportTiming) std::fputs(pacer_.report().c_str(), stderr);
        dropKeptPictures();
#if !defined(_WIN32)
        if (xDisplay_ && xCopyContext_) XFreeGC(static_cast<Display*>(xDisplay_), static_cast<GC>(xCopyContext_));
#endif
        SDL_DestroyWindow(window_);
    }
    const bool wasOpen = window_ != nullptr;
    window_ = nullptr;
    xDisplay_ = nullptr;
    xWindow_ = 0;
    xVisual_ = nullptr;
    xCopyContext_ = nullptr;
    surfaceBehind_ = false;
    havePage_ = false;
    redrawWhole_ = true;
    drawnSurface_ = {};
    note_.hide();
    if (wasOpen || SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowHost::fullscreen() const {
    return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void WindowHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    // The page falls due now: keep it as it is now, whatever later happens to the original.
    if (shown_->due == shown_->presented) shown_->due = 1 - shown_->presented;
    shown_->duePage() = page;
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
    scaler_.setOutput(surface->w, surface->h, settings_.aspectCorrection, settings_.scaling);
    // Only the pixels that show a changed dot are drawn again, as long as
    // the window still shows the last picture as it was drawn: the same
    // surface and size, the same palette, and no note over it then or now.
    const DrawnSurface drawn{surface, surface->w, surface->h, surface->pitch, surface->format->format};
    const bool whole = redrawWhole_ || drawn != drawnSurface_ || shown_->duePalette != shown_->presentedPalette ||
                       note_.shown() || noteDrawn_;
    dirty_ = false;
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = SDL_MapRGB(surface->format, shown_->duePalette[i].red, shown_->duePalette[i].green,
                                shown_->duePalette[i].blue);
    if (presentKept(*surface, whole, colours)) return;
    if (!whole) {
        changes_.find(shown_->presentedPage(), shown_->duePage());
        if (changes_.none()) return;  // the window shows this page already
        if (presentFills(colours, xWindow_)) {
            shownFromServer();
            return;
        }
    }
    pumpOwed_ = true;  // the surface and its update wait for the server's replies
    // The surface is drawn whole when it is behind the window.
    const bool drawWhole = whole || surfaceBehind_;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        redrawWhole_ = true;  // whatever the surface holds now, the next picture is drawn whole
        return;
    }
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    if (drawWhole)
        scaler_.draw(shown_->duePage(), colours, pixels, surface->pitch / 4);
    else
        scaler_.drawChanges(shown_->duePage(), changes_, colours, pixels, surface->pitch / 4, changedAreas_);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    shown_->presented = shown_->due;
    shown_->presentedPalette = shown_->duePalette;
    // On the window only: the page and its screenshots never hold the note.
    note_.drawOver(surface, scaler_.pictureLeft(), scaler_.pictureTop() + scaler_.pictureHeight());
    noteDrawn_ = note_.shown();
    if (drawWhole) {
        SDL_UpdateWindowSurface(window_);
    } else {
        changedRects_.clear();
        for (const Area& area : changedAreas_)
            changedRects_.push_back(SDL_Rect{area.left, area.top, area.width(), area.height()});
        SDL_UpdateWindowSurfaceRects(window_, changedRects_.data(), static_cast<int>(changedRects_.size()));
    }
    redrawWhole_ = false;
    drawnSurface_ = drawn;
    surfaceBehind_ = false;
    presented();
    keepPresented(*surface);
}

void WindowHost::presented() {
    lastPresent_ = Clock::now();
    if (!firstFramePresented_) {
        firstFramePresented_ = true;
        if (settings_.reportTiming)
            std::fprintf(stderr, "cartoon: first frame presented %.1f ms after start\n",
                         std::chrono::duration<double, std::milli>(lastPresent_ - started_).count());
    }
}

void WindowHost::shownFromServer() {
    shown_->presented = shown_->due;
    shown_->presentedPalette = shown_->duePalette;
    surfaceBehind_ = true;  // it still holds the page presented from it last
    presented();
}

#if !defined(_WIN32)
namespace {

// Set by the error handler put in while a picture is made.
bool keptPictureRefused = false;

// From this many words of eight dots that differ from the nearest kept
// picture on, a page is given a picture of its own while there is room:
// another of the drawing's ring of pages, or of the replay's, not the same
// page a few strokes on.
constexpr std::size_t kOwnPictureFrom = 512;

}  // namespace
#endif

bool WindowHost::presentKept(const SDL_Surface& surface, bool whole, const std::uint32_t (&colours)[16]) {
#if !defined(_WIN32)
    // The note is drawn on the surface only: while it shows, the surface is presented.
    if (!xDisplay_ || !xCopyContext_ || note_.shown()) return false;
    const KeptPictures::Look look{surface.w, surface.h, shown_->duePalette};
    std::size_t differing = 0;
    KeptPictures::Kept* kept = kept_.nearest(shown_->duePage(), look, differing);
    if (!kept) return false;
    auto* display = static_cast<Display*>(xDisplay_);
    auto* context = static_cast<GC>(xCopyContext_);
    const auto width = static_cast<unsigned>(surface.w), height = static_cast<unsigned>(surface.h);
    if (differing > 0) {
        std::vector<KeptPictures::Handle> dropped;
        if (differing >= kOwnPictureFrom && kept_.roomFor(look, dropped)) {
            // A picture of its own, begun as a copy of the nearest.
            const std::optional<Pixmap> pixmap = newPixmap(width, height, [&](Pixmap made) {
                XCopyArea(display, kept->handle, made, context, 0, 0, width, height, 0, 0);
            });
            if (!pixmap) return false;
            if (KeptPictures::Kept* own = kept_.keep(kept->page, look, *pixmap)) kept = own;
        } else if (!whole && (differing >= kOwnPictureFrom ||
                              KeptPictures::differingWords(shown_->presentedPage(), shown_->duePage()) < differing)) {
            // Far from every picture with no room for another, or nearer
            // the window's own page: the changes go to the window, with no
            // copy of a whole picture.
            return false;
        }
        changes_.find(kept->page, shown_->duePage());
        if (!presentFills(colours, kept->handle)) return false;  // nothing sent: the picture shows its page still
        kept->page = shown_->duePage();
    }
    // One copy in the server, no reply waited for.
    XCopyArea(display, kept->handle, xWindow_, context, 0, 0, width, height, 0, 0);
    XFlush(display);
    shownFromServer();
    return true;
#else
    (void)surface, (void)whole, (void)colours;
    return false;
#endif
}

#if !defined(_WIN32)
// The rectangles of one present, in one list for each colour: one change of
// the graphics context's colour each, however the colours alternate.
struct WindowHost::FillBatches {
    struct Batch {
        std::uint32_t colour;
        std::vector<XRectangle> rectangles;
    };
    std::vector<Batch> batches;  // of the present before, too: their room is used again
    std::size_t used = 0;
    static constexpr std::size_t kSlots = 256;  // far more than the colours of one present
    int slotBatch[kSlots];                      // a batch for each colour's slot, or -1

    void clear() {
        used = 0;
        std::fill(std::begin(slotBatch), std::end(slotBatch), -1);
    }
    // False when there are more colours than slots.
    bool add(const PictureScaler::Fill& fill) {
        std::size_t slot = (fill.colour * 2654435761u) >> 24;
        for (std::size_t probes = 0; probes < kSlots; ++probes, slot = (slot + 1) % kSlots) {
            int& batch = slotBatch[slot];
            if (batch < 0) {
                if (used == batches.size()) batches.push_back({});
                batches[used].colour = fill.colour;
                batches[used].rectangles.clear();
                batch = static_cast<int>(used++);
            } else if (batches[static_cast<std::size_t>(batch)].colour != fill.colour) {
                continue;
            }
            const Area& a = fill.area;
            batches[static_cast<std::size_t>(batch)].rectangles.push_back(
                {static_cast<short>(a.left), static_cast<short>(a.top), static_cast<unsigned short>(a.width()),
                 static_cast<unsigned short>(a.height())});
            return true;
        }
        return false;
    }
};
#else
struct WindowHost::FillBatches {};
#endif

bool WindowHost::presentFills(const std::uint32_t (&colours)[16], unsigned long drawable) {
#if !defined(_WIN32)
    // The server fills the changed rectangles itself: far fewer bytes than
    // the pixels, none of them written into the surface, and no reply
    // waited for.
    if (!xDisplay_ || !xCopyContext_) return false;
    scaler_.changeFills(shown_->duePage(), changes_, colours, fills_);
    if (!fillBatches_) fillBatches_ = std::make_unique<FillBatches>();
    FillBatches& batches = *fillBatches_;
    batches.clear();
    for (const PictureScaler::Fill& fill : fills_)
        if (!batches.add(fill)) return false;
    auto* display = static_cast<Display*>(xDisplay_);
    auto* context = static_cast<GC>(xCopyContext_);
    for (std::size_t i = 0; i < batches.used; ++i) {
        FillBatches::Batch& batch = batches.batches[i];
        XSetForeground(display, context, batch.colour);
        XFillRectangles(display, drawable, context, batch.rectangles.data(), static_cast<int>(batch.rectangles.size()));
    }
    XFlush(display);
    return true;
#else
    (void)colours, (void)drawable;
    return false;
#endif
}

void WindowHost::keepPresented(const SDL_Surface& surface) {
#if !defined(_WIN32)
    // The surface holds the page presented, drawn whole, with nothing over
    // it: the first picture kept for this look. The others begin as copies
    // of the kept ones.
    if (!xDisplay_ || !xCopyContext_ || !xVisual_ || keepingFailed_ || noteDrawn_) return;
    const KeptPictures::Look look{surface.w, surface.h, shown_->presentedPalette};
    if (kept_.size() > 0 && kept_.look() == look) return;
    std::vector<KeptPictures::Handle> dropped;
    const bool room = kept_.roomFor(look, dropped);
    auto* display = static_cast<Display*>(xDisplay_);
    for (const KeptPictures::Handle handle : dropped) XFreePixmap(display, handle);
    if (!room) return;
    // The surface's pixels are the window's own (its visual, depth and byte
    // order): they go into a new pixmap as they are.
    XImage* image = XCreateImage(display, static_cast<Visual*>(xVisual_), static_cast<unsigned>(xDepth_), ZPixmap, 0,
                                 static_cast<char*>(surface.pixels), static_cast<unsigned>(surface.w),
                                 static_cast<unsigned>(surface.h), 32, surface.pitch);
    if (!image) return;
    const auto width = static_cast<unsigned>(surface.w), height = static_cast<unsigned>(surface.h);
    const std::optional<Pixmap> pixmap = newPixmap(width, height, [&](Pixmap made) {
        XPutImage(display, made, static_cast<GC>(xCopyContext_), image, 0, 0, 0, 0, width, height);
    });
    image->data = nullptr;  // the surface's, not the image's
    XDestroyImage(image);
    if (pixmap) kept_.keep(shown_->presentedPage(), look, *pixmap);
#else
    (void)surface;
#endif
}

#if !defined(_WIN32)
template <typename Fill>
std::optional<unsigned long> WindowHost::newPixmap(unsigned width, unsigned height, const Fill& fill) {
    // The server may refuse the memory: the answer is waited for, once for
    // each picture kept. After a refusal no picture is kept any more.
    auto* display = static_cast<Display*>(xDisplay_);
    keptPictureRefused = false;
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) {
        keptPictureRefused = true;
        return 0;
    });
    const Pixmap pixmap = XCreatePixmap(display, xWindow_, width, height, static_cast<unsigned>(xDepth_));
    fill(pixmap);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    pumpOwed_ = true;  // events may have been read with the reply
    if (!keptPictureRefused) return pixmap;
    XFreePixmap(display, pixmap);
    keepingFailed_ = true;
    dropKeptPictures();
    return std::nullopt;
}
#endif

void WindowHost::dropKeptPictures() {
    std::vector<KeptPictures::Handle> dropped;
    kept_.dropAll(dropped);
#if !defined(_WIN32)
    if (xDisplay_)
        for (const KeptPictures::Handle handle : dropped) XFreePixmap(static_cast<Display*>(xDisplay_), handle);
#endif
}

void WindowHost::toggleFullscreen() {
    if (!window_) return;
    SDL_SetWindowFullscreen(window_, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    pumpOwed_ = true;
    pointerMoved_ = Clock::now();
    dirty_ = true;
    redrawWhole_ = true;
}

void WindowHost::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closeRequested_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                dirty_ = true;
                redrawWhole_ = true;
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
            // SDL's scancodes are the USB HID usage IDs the PC keyboard
            // translation takes. A full buffer drops the key, as the PC's does.
            keys_.pressKey(static_cast<HidKey>(key.scancode), keyModifiersFromSdl(key.mod));
            break;
        }
        default: break;
    }
}

bool WindowHost::eventsMayWait() {
#if !defined(_WIN32)
    if (xDisplay_ && !pumpOwed_ && Clock::now() - lastPump_ < kLongestWithoutPump) {
        // Nothing in SDL's queue or Xlib's, and nothing to read from the
        // server: SDL's pump would find nothing either.
        auto* display = static_cast<Display*>(xDisplay_);
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || XQLength(display) > 0) return true;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        return poll(&connection, 1, 0) != 0;
    }
#endif
    return true;
}

void WindowHost::handlePendingEvents() {
    if (!window_ || !eventsMayWait()) return;
    pumpOwed_ = false;
    lastPump_ = Clock::now();
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

void WindowHost::pollStarted() {
    handlePendingEvents();
    if (settings_.afterPollEvents) settings_.afterPollEvents(keys_.polls() + 1);
    keys_.pollStarted();
    presentIfDue();
}

void WindowHost::pausePasses(long double passes) {
    // The title says the new speed while the pause runs (made again only when it changed).
    if (passes != titlePasses_) {
        titlePasses_ = passes;
        phaseTitle_ = durationText(passes * static_cast<long double>(settings_.pacing.passMilliseconds)) + kReplayKeys;
    }
    pacer_.replayPause(passes, *this);
    keepUpTitleAndPointer();
}

void WindowHost::keepUp(TimePoint) {
    presentIfDue();
    keepUpTitleAndPointer();
    if (paused_ && settings_.whilePaused) settings_.whilePaused();
}

void WindowHost::showPaused(bool paused) {
    paused_ = paused;
    keepUpTitleAndPointer();
}

void WindowHost::sleepFor(Duration longest) {
    const Clock::time_point now = Clock::now();
    Clock::duration wait = longest;
    // A page waiting to be presented is presented at the next refresh.
    if (dirty_) wait = std::min(wait, std::max(Clock::duration::zero(), lastPresent_ + refreshInterval_ - now));
#if !defined(_WIN32)
    if (window_ && xDisplay_) {
        // Straight on the display's connection: SDL's wait pumps its events
        // twice before it sleeps, a dozen reads that find nothing.
        if (eventsMayWait()) {
            handlePendingEvents();  // something came meanwhile: no sleep
            return;
        }
        auto* display = static_cast<Display*>(xDisplay_);
        XFlush(display);
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::min<Clock::duration>(wait, std::chrono::milliseconds(kLongestSleepMs)))
                                     .count();
        const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                               static_cast<long>(nanoseconds % 1000000000)};
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (ppoll(&connection, 1, &timeout, nullptr) > 0) handlePendingEvents();
        return;
    }
#endif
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

void WindowHost::saveScreenshot(bool asShown) {
    if (!window_ || !havePage_ || !firstFramePresented_) return;
    std::optional<ShownShape> shape;
    if (asShown)
        shape =
            ShownShape{scaler_.pictureWidth(), scaler_.pictureHeight(), settings_.aspectCorrection, settings_.scaling};
    const ScreenshotResult result = screenshots_.save(shown_->presentedPage(), shown_->presentedPalette, shape);
    if (result.saved) {
        std::fprintf(stderr, "cartoon: screenshot saved to %s\n", result.path.c_str());
        const std::size_t slash = result.path.find_last_of('/');
        notice_ = "saved " + result.path.substr(slash + 1);
        note_.show({notice_, "in " + result.path.substr(0, std::max<std::size_t>(slash, 1))});
    } else {
        std::fprintf(stderr, "cartoon: screenshot not saved: %s\n", result.error.c_str());
        notice_ = "screenshot not saved";
        note_.show({notice_, result.error});
    }
    noticeUntil_ = Clock::now() + kNoticeTime;
    dirty_ = true;  // the note shows at the next refresh
    keepUpTitleAndPointer();
}

bool WindowHost::outputIsConsole() { return standardOutputIsTerminal(); }
void WindowHost::writeOutput(std::string_view bytes) { writeStandardOutput(bytes); }
bool WindowHost::endRequested() { return closeRequested_ || endSignalled(); }

void WindowHost::keepUpTitleAndPointer() {
    const Clock::time_point now = Clock::now();
    if (noticeUntil_ && now >= *noticeUntil_) {
        noticeUntil_.reset();
        note_.hide();
        dirty_ = true;  // the picture again without the note
    }
    // The hold matters more than a screenshot's name, which the note shows.
    setTitle(paused_ ? kPausedTitle : noticeUntil_ ? notice_ : phaseTitle_);
    // The pointer hides over the full-screen picture while it stands still.
    const bool hide = fullscreen() && now - pointerMoved_ >= kPointerStill;
    if (hide != pointerHidden_) {
        SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
        pumpOwed_ = true;
        pointerHidden_ = hide;
    }
}

void WindowHost::setTitle(const std::string& detail) {
    // "cartoon — 46 ms a page: ←/→ change it, Esc ends"; SDL gives up on the
    // whole title when a character does not fit the C locale's text, so it
    // gets the title in ASCII, and the desktop the UTF-8 one in
    // _NET_WM_NAME, which it prefers.
    const std::string title = detail.empty() ? kTitle : std::string(kTitle) + " " + kDash + " " + detail;
    if (title == title_ || !window_) return;
    title_ = title;
    pumpOwed_ = true;  // the atoms may be asked of the server
#if defined(_WIN32)
    SDL_SetWindowTitle(window_, title_.c_str());  // Windows' SDL takes the UTF-8 title as it is
#else
    const std::string plain = asciiTitle(title_);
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
#endif
}

void WindowHost::waitForAnyKey() {
    // Keys typed so far are forgotten; the next key in the window, or on the
    // terminal when the program was started from one, ends the wait.
    if (!window_) {
        waitForTerminalKey();  // no window could be opened: the terminal alone
        return;
    }
    // Pause holds the prompt too: the title says so, and the key after it
    // only goes on.
    handlePendingEvents();
    keys_.promptBegins();
    phaseTitle_ = kPromptTitle;
    paused_ = false;
    keepUpTitleAndPointer();
    dirty_ = true;
    present();
    promptTerminal_.emplace();
    while (!keys_.promptAnswered() && !endRequested()) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 50)) handleEvent(event);
        if (promptTerminal_->keyTyped(0)) keys_.keyTyped();
        paused_ = keys_.paused();
        presentIfDue();
        keepUpTitleAndPointer();
        if (settings_.whilePrompting) settings_.whilePrompting();
    }
    promptTerminal_.reset();
}

}  // namespace host
