#include "host/web/web_host.h"

#include <emscripten.h>

#include <algorithm>

// The page's side lives in web/page.js as the object `CartoonProgram` (in the
// program's worker, or in the page itself), which tells the page what to show.
// clang-format off
EM_JS(double, web_now, (), { return performance.now(); });
// The picture as colour numbers with their palette, changed from the one
// handed before in rows top to bottom (excluded); `count` dots listed at
// `dots` (each its offset times 16 plus its colour), or -1 when the rows
// are to go whole. The program's side keeps the picture where it is as its
// shown one, and hands what changed on at once to its painter, which puts it
// on the canvas at its next animation frame. Both keep a copy of it under
// number `keep` too, unless that is -1.
EM_JS(void, web_present, (const std::uint8_t* indices, const std::uint8_t* palette, int top, int bottom,
                          const std::uint32_t* dots, int count, int keep), {
    CartoonProgram.present(HEAPU8.subarray(indices, indices + 64000), HEAPU8.subarray(palette, palette + 48), top,
                           bottom, count < 0 ? null : HEAPU32.subarray(dots >> 2, (dots >> 2) + count), keep);
});
// The picture kept under `number` is presented again.
EM_JS(void, web_show_kept, (int number), { CartoonProgram.showKept(number); });
// A picture presented that is the one handed last: the canvas keeps it.
EM_JS(void, web_present_same, (), { CartoonProgram.present(null, null); });
EM_JS(void, web_write_text, (const char* bytes, int length), {
    CartoonProgram.write(String.fromCharCode.apply(null, HEAPU8.subarray(bytes, bytes + length)));
});
// The oldest key pressed on the page: its KeyboardEvent.code into `code`, and
// its modifiers as the result (bits: 1 Shift, 2 Ctrl, 4 Alt, 8 Caps Lock,
// 16 Num Lock), or -1 when none waits.
EM_JS(int, web_next_key, (char* code, int size), {
    const key = CartoonProgram.keys.shift();
    if (!key) return -1;
    stringToUTF8(key.code, code, size);
    return key.modifiers;
});
EM_JS(void, web_forget_keys, (), { CartoonProgram.keys.length = 0; });
// The failure prompt's progress for the page: "pause", then "waiting".
EM_JS(void, web_prompt, (const char* phase), { CartoonProgram.promptPhase(UTF8ToString(phase)); });
// The Pause key's hold begins (1) or ends (0): the page says so.
EM_JS(void, web_paused, (int paused), { CartoonProgram.pausedChanged(paused !== 0); });
// The drawing is over and the replay has begun: the page's buttons say so.
EM_JS(void, web_replay_started, (), { CartoonProgram.replayStarted(); });
// A run without pacing was stopped from the page (Escape, Enter, "Stop").
EM_JS(void, web_stopped, (), { CartoonProgram.stopped(); });
// Sleeps for `ms`, or less when a key is pressed meanwhile: the program's
// stack is unwound, and the timer, the animation frame (for a wait of a
// frame or less) or the key rewinds it at once, without a promise between them.
EM_JS(void, web_sleep, (double ms), { Asyncify.handleSleep((wakeUp) => CartoonProgram.sleep(ms, wakeUp)); });
// clang-format on

namespace host {

namespace {

constexpr double kPresentInterval = 15;  // ms: about one refresh of the browser's display
constexpr double kLongestSilence = 50;   // ms without handing the browser a turn, at most
constexpr double kLongestSleep = 3600000;
// ms: the shortest sleep, about one refresh of the browser's display. Nothing
// shows sooner, so the program wakes once a refresh for all the strokes due
// by then, not once a stroke; the deadlines stay where they are.
constexpr double kShortestSleep = 1000.0 / 60;
constexpr double kPromptPause = 250;  // ms before the failure prompt takes a key

double milliseconds(Duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

WebHost::WebHost(WebSettings settings)
    : settings_(std::move(settings)), keys_(settings_.keys), pacer_(settings_.pacing, keys_, clock_) {
    if (!settings_.paced) keys_.endAfterReplayPauses(settings_.cycles);
}

TimePoint WebHost::PageClock::now() {
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(web_now())));
}

bool WebHost::openDisplay() {
    lastYield_ = web_now();
    return true;
}

void WebHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    shownPage_ = &page;
    shownPalette_ = palette;
    dirty_ = true;
    // In the replay each page is shown at its due time; while drawing, at
    // most one picture per refresh, and the unpaced run shows its last one.
    if (settings_.paced && (keys_.replaying() || web_now() - lastPresent_ >= kPresentInterval)) present();
}

void WebHost::closeDisplay() {
    // The last picture stays on the canvas.
    if (dirty_) present();
    shownPage_ = nullptr;
}

void WebHost::present() {
    if (!shownPage_) return;
    dirty_ = false;
    lastPresent_ = web_now();
    // A replay page known by its identity goes as the number its picture is
    // kept under: no page copy, no comparison, no list of dots.
    svc::PageIdentity identity = svc::kNoIdentity;
    if (keys_.replaying()) {
        if (shownPalette_ != handed_->palette) kept_.forget();
        identity = svc::pageIdentity(*shownPage_);
        if (const int number = kept_.find(identity); number >= 0) {
            if (number == shownKept_) {
                web_present_same();
            } else {
                web_show_kept(number);
                shownKept_ = number;
                showsHanded_ = false;
            }
            return;
        }
    }
    // A copy onto the shown page may still wait: it is made now.
    const svc::Page& page = svc::pageMadeWhole(*shownPage_);
    // What changed is counted from the picture on the canvas: a kept one
    // there, and this one goes whole.
    if (!showsHanded_) handed_->forget();
    const RowSpan rows = handed_->take(page, shownPalette_);
    showsHanded_ = true;
    if (rows.empty()) {
        // The picture on the canvas, under another identity: kept as the same.
        if (identity != svc::kNoIdentity && shownKept_ >= 0) kept_.name(identity, shownKept_);
        web_present_same();
        return;
    }
    shownKept_ = identity == svc::kNoIdentity ? -1 : kept_.keep(identity);
    web_present(handed_->page.data(), handed_->rgb.data(), rows.top, rows.bottom, handed_->dots.data(),
                handed_->listed ? handed_->dotCount : -1, shownKept_);
}

std::optional<PageKey> WebHost::nextPressedKey() {
    char code[32];
    for (int modifiers; (modifiers = web_next_key(code, sizeof code)) >= 0;) {
        if (const auto key = keyFromPage(code, modifiers)) return key;
    }
    return std::nullopt;
}

std::optional<svc::Keystroke> WebHost::nextPressedKeystroke() {
    while (const auto key = nextPressedKey()) {
        if (const auto keystroke = pcKeystroke(key->key, key->modifiers)) return keystroke;
    }
    return std::nullopt;
}

void WebHost::takePressedKeys() {
    while (const auto key = nextPressedKey()) keys_.pressKey(key->key, key->modifiers);  // a full buffer drops it
}

void WebHost::takeStopKeys() {
    while (const auto keystroke = nextPressedKeystroke()) {
        if (keystroke->character == 0x1B || keystroke->character == kEnterKeystroke.character) {
            if (!stopRequested_) web_stopped();
            stopRequested_ = true;
        }
    }
}

void WebHost::giveTheBrowserATurn() {
    if (web_now() - lastYield_ < kLongestSilence) return;
    web_sleep(0);
    lastYield_ = web_now();
    takeStopKeys();
}

void WebHost::pollStarted() {
    // Without pacing the cartoon's keys are the script's alone; the page's
    // keys only stop the run.
    if (settings_.paced)
        takePressedKeys();
    else
        takeStopKeys();
    keys_.pollStarted();
}

std::optional<svc::Keystroke> WebHost::takeKeystroke() { return keys_.take(); }

void WebHost::keepUp(TimePoint deadline) {
    const double now = web_now();
    // Behind the schedule there is no sleep, but the browser still gets a
    // turn now and then to show the picture and take keys.
    if (now - lastYield_ >= kLongestSilence) {
        if (dirty_) present();
        web_sleep(0);
        lastYield_ = web_now();
        return;
    }
    // At most one picture a display refresh while drawing, and the latest
    // one before any longer wait.
    const double left = milliseconds(deadline - clock_.now());
    if (dirty_ && left > 0 && (now - lastPresent_ >= kPresentInterval || left >= kPresentInterval)) present();
}

void WebHost::sleepFor(Duration longest) {
    web_sleep(std::clamp(milliseconds(longest), kShortestSleep, kLongestSleep));
    lastYield_ = web_now();
}

void WebHost::showPaused(bool paused) { web_paused(paused ? 1 : 0); }

void WebHost::pauseBeforeFrame() {
    if (settings_.paced)
        pacer_.beforeFrame(*this);
    else
        giveTheBrowserATurn();
}

void WebHost::pausePasses(long double passes) {
    if (!replayStarted_) {
        replayStarted_ = true;
        web_replay_started();
    }
    if (settings_.paced) {
        pacer_.replayPause(passes, *this);
    } else {
        keys_.replayPause();
        giveTheBrowserATurn();
    }
}

void WebHost::writeOutput(std::string_view bytes) { web_write_text(bytes.data(), static_cast<int>(bytes.size())); }

void WebHost::waitForAnyKey() {
    // A short pause first, so that a key pressed just as the report came is
    // not taken for the answer; keys pressed until then are forgotten, and
    // the next key that gives a keystroke (not Shift alone; a tap is Enter)
    // ends the wait, as in the window. The Pause key holds the prompt as it
    // holds the program (the keyboard front's prompt rule, as in the window
    // and the terminal).
    if (dirty_) present();
    web_prompt("pause");
    for (const double end = web_now() + kPromptPause; web_now() < end;) web_sleep(end - web_now());
    web_forget_keys();
    web_prompt("waiting");
    keys_.promptBegins();
    while (!keys_.promptAnswered()) {
        while (const auto key = nextPressedKey()) {
            const bool wasPaused = keys_.paused();
            keys_.pressKey(key->key, key->modifiers);  // Shift alone gives nothing
            if (keys_.paused() != wasPaused) showPaused(keys_.paused());
        }
        if (!keys_.promptAnswered()) web_sleep(kLongestSleep);
    }
    keys_.clear();
}

}  // namespace host
