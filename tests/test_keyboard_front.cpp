// One timeline of key presses, given to the program through each
// interactive host's own translation (the window's SDL keys, the bytes a
// terminal sends, the web page's KeyboardEvent codes) into the one keyboard
// front: every poll takes the same key on all three, and the program ends
// the same way, on the same page. The Pause key and the key that ends its
// hold are, for the program, as if neither had been pressed.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "host/common/keyboard_front.h"
#include "host/terminal/terminal_keys.h"
#include "host/web/web_keys.h"
#include "host/window/pc_keyboard_sdl.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

enum class Key { Enter, Escape, Left, Right, CapitalK, Pause };

// How each host hears of the key.
struct NativeKey {
    SDL_Scancode sdl;
    Uint16 sdlModifiers;
    const char* terminalBytes;
    const char* pageCode;
    int pageModifiers;
};
NativeKey native(Key key) {
    switch (key) {
        case Key::Enter: return {SDL_SCANCODE_RETURN, 0, "\r", "Enter", 0};
        case Key::Escape: return {SDL_SCANCODE_ESCAPE, 0, "\x1b", "Escape", 0};
        case Key::Left: return {SDL_SCANCODE_LEFT, 0, "\x1b[D", "ArrowLeft", 0};
        case Key::Right: return {SDL_SCANCODE_RIGHT, 0, "\x1b[C", "ArrowRight", 0};
        case Key::CapitalK: return {SDL_SCANCODE_K, KMOD_LSHIFT, "K", "KeyK", 1};
        case Key::Pause: return {SDL_SCANCODE_PAUSE, 0, "\x1b[57362u", "Pause", 0};  // kitty's keyboard protocol
    }
    return {};
}

// The three hosts' translations, each pressing into the front.
using Translation = std::function<void(Key, host::KeyboardFront&)>;
const struct {
    const char* host;
    Translation press;
} kHosts[] = {
    {"window",
     [](Key key, host::KeyboardFront& front) {
         const NativeKey n = native(key);
         front.pressKey(static_cast<host::HidKey>(n.sdl), host::keyModifiersFromSdl(n.sdlModifiers));
     }},
    {"terminal",
     [](Key key, host::KeyboardFront& front) {
         for (const auto& input : host::terminal::decodeAll(native(key).terminalBytes))
             host::terminal::pressInto(front, input);
     }},
    {"web page",
     [](Key key, host::KeyboardFront& front) {
         const NativeKey n = native(key);
         if (const auto pressed = host::keyFromPage(n.pageCode, n.pageModifiers))
             front.pressKey(pressed->key, pressed->modifiers);
     }},
};
// The hosts whose keyboards have a Pause key (the terminal's through kitty's
// keyboard protocol: no other terminal reports it).
constexpr std::size_t kHostsWithPause[] = {0, 1, 2};

// When a key is pressed: just before a poll, or during a replay pause.
struct Press {
    enum When { BeforePoll, DuringPause } when;
    long long number;  // the poll's number, or the pause's (both from 1)
    Key key;
};

// A host that shows nothing and waits for nothing, with the front between
// the presses of the timeline and the program's polls.
class TimelineHost final : public svc::Host {
public:
    TimelineHost(std::vector<Press> timeline, Translation press)
        : timeline_(std::move(timeline)), press_(std::move(press)) {}

    bool openDisplay() override { return true; }
    void showPage(const svc::Page&, const svc::RgbPalette&) override {}
    void closeDisplay() override {}
    void pollStarted() override {
        pressDue(Press::BeforePoll, keys_.polls() + 1);
        keys_.pollStarted();
        taken.push_back({});
    }
    std::optional<svc::Keystroke> takeKeystroke() override {
        const auto key = keys_.take();
        if (key) taken.back().push_back(*key);
        return key;
    }
    void pauseBeforeFrame() override {}
    void pausePasses(long double passes) override {
        keys_.replayPause();
        pauses.push_back(passes);
        pressDue(Press::DuringPause, static_cast<long long>(pauses.size()));
        pausesCutShort.push_back(keys_.endingKeyWaiting());
    }
    bool inputIsConsole() override { return true; }
    bool outputIsConsole() override { return false; }
    int readInputByte() override { return -1; }
    void writeOutput(std::string_view) override {}
    void waitForAnyKey() override {}
    bool endRequested() override { return pauses.size() > 200; }  // a fault must not run for ever

    std::vector<std::vector<svc::Keystroke>> taken;  // per poll
    std::vector<long double> pauses;
    std::vector<bool> pausesCutShort;

private:
    void pressDue(Press::When when, long long number) {
        for (const Press& p : timeline_)
            if (p.when == when && p.number == number) press_(p.key, keys_);
    }
    std::vector<Press> timeline_;
    Translation press_;
    host::KeyboardFront keys_;
};

struct Outcome {
    int status = 0;
    std::vector<std::vector<svc::Keystroke>> taken;
    std::vector<long double> pauses;
    std::vector<bool> pausesCutShort;
    svc::Page lastPage{};
};

Outcome run(const std::vector<Press>& timeline, const Translation& press) {
    TimelineHost host(timeline, press);
    Outcome outcome;
    outcome.status = svc::runProgram(host, cartoon::programEntry(), nullptr);
    outcome.taken = host.taken;
    outcome.pauses = host.pauses;
    outcome.pausesCutShort = host.pausesCutShort;
    outcome.lastPage = svc::screen.pages[0];
    return outcome;
}

struct Timeline {
    const char* name;
    std::vector<Press> presses;
    std::vector<long double> pauses;  // the replay pauses the program asks for, in passes
};

TEST(KeyboardFront, TheSameTimelineGivesTheSamePollsOnEveryHost) {
    // Enter before the first poll skips the drawing: the replay starts at once.
    const Press skip{Press::BeforePoll, 1, Key::Enter};
    const Timeline timelines[] = {
        {"Enter in a page's pause ends the program at the end of that pause",
         {skip, {Press::DuringPause, 3, Key::Enter}},
         {23, 23, 23}},
        {"an arrow in a pause acts at the next pacing poll; Escape in a later pause ends there",
         {skip, {Press::DuringPause, 1, Key::Left}, {Press::DuringPause, 2, Key::Escape}},
         {23, 46}},
        {"a burst acts one key a cycle, each at the poll that reads it",
         {skip,
          {Press::DuringPause, 1, Key::Right},
          {Press::DuringPause, 1, Key::Right},
          {Press::DuringPause, 1, Key::Enter}},
         {23, 12, 6}},
        {"a capital K is no arrow; Escape while drawing does nothing",
         {{Press::BeforePoll, 2, Key::Escape},
          {Press::BeforePoll, 5, Key::Enter},
          {Press::DuringPause, 1, Key::CapitalK},
          {Press::DuringPause, 3, Key::Enter}},
         {23, 23, 23}},
    };
    for (const Timeline& timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        std::vector<Outcome> outcomes;
        for (const auto& host : kHosts) outcomes.push_back(run(timeline.presses, host.press));
        EXPECT_EQ(outcomes[0].status, 0);
        EXPECT_EQ(outcomes[0].pauses, timeline.pauses);
        // The pause in which an ending key was pressed is cut short, and it is the last.
        ASSERT_FALSE(outcomes[0].pausesCutShort.empty());
        EXPECT_TRUE(outcomes[0].pausesCutShort.back());
        for (std::size_t h = 1; h < outcomes.size(); ++h) {
            SCOPED_TRACE(kHosts[h].host);
            EXPECT_EQ(outcomes[h].status, outcomes[0].status);
            EXPECT_EQ(outcomes[h].taken, outcomes[0].taken);
            EXPECT_EQ(outcomes[h].pauses, outcomes[0].pauses);
            EXPECT_EQ(outcomes[h].pausesCutShort, outcomes[0].pausesCutShort);
            EXPECT_TRUE(outcomes[h].lastPage == outcomes[0].lastPage);
        }
    }
}

TEST(KeyboardFront, PauseAndTheKeyThatEndsItsHoldAreAsIfNeitherWasPressed) {
    const Press skip{Press::BeforePoll, 1, Key::Enter};
    struct Case {
        const char* name;
        std::vector<Press> withPause, without;
    };
    const Case cases[] = {
        {"Enter ending the hold in a replay pause does not end the replay",
         {skip,
          {Press::DuringPause, 1, Key::Pause},
          {Press::DuringPause, 1, Key::Enter},
          {Press::DuringPause, 2, Key::Left},
          {Press::DuringPause, 3, Key::Enter}},
         {skip, {Press::DuringPause, 2, Key::Left}, {Press::DuringPause, 3, Key::Enter}}},
        {"Enter ending the hold while drawing does not skip the drawing; the next Enter does",
         {{Press::BeforePoll, 3, Key::Pause},
          {Press::BeforePoll, 3, Key::Enter},
          {Press::BeforePoll, 9, Key::Enter},
          {Press::DuringPause, 2, Key::Escape}},
         {{Press::BeforePoll, 9, Key::Enter}, {Press::DuringPause, 2, Key::Escape}}},
        {"keys before Pause keep their turn; Pause again while held is no key",
         {skip,
          {Press::DuringPause, 1, Key::Right},
          {Press::DuringPause, 1, Key::Pause},
          {Press::DuringPause, 1, Key::Pause},
          {Press::DuringPause, 1, Key::Enter},
          {Press::DuringPause, 2, Key::Escape}},
         {skip, {Press::DuringPause, 1, Key::Right}, {Press::DuringPause, 2, Key::Escape}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome without = run(c.without, kHosts[0].press);
        for (const std::size_t h : kHostsWithPause) {
            SCOPED_TRACE(kHosts[h].host);
            const Outcome with = run(c.withPause, kHosts[h].press);
            EXPECT_EQ(with.status, without.status);
            EXPECT_EQ(with.taken, without.taken);
            EXPECT_EQ(with.pauses, without.pauses);
            EXPECT_TRUE(with.lastPage == without.lastPage);
        }
    }
}

TEST(KeyboardFront, OnlyAKeyThatGivesAKeystrokeEndsTheHold) {
    using host::HidKey;
    struct Row {
        const char* name;
        HidKey key;
        host::KeyModifiers modifiers;
        bool stillHeld;
    };
    const Row rows[] = {
        {"Shift alone", HidKey::LSHIFT, {.shift = true}, true},
        {"Caps Lock", HidKey::CAPSLOCK, {}, true},
        {"Pause again", HidKey::PAUSE, {}, true},
        {"a letter", HidKey::A, {}, false},
        {"Ctrl-Break", HidKey::PAUSE, {.ctrl = true}, false},
    };
    for (const Row& row : rows) {
        host::KeyboardFront front;
        front.replayPause();
        front.pressKey(HidKey::PAUSE, {});
        ASSERT_TRUE(front.paused());
        front.pressKey(row.key, row.modifiers);
        EXPECT_EQ(front.paused(), row.stillHeld) << row.name;
        // Whatever ended the hold went no further.
        front.pollStarted();
        EXPECT_FALSE(front.take()) << row.name;
    }
    // Ctrl with Pause is Break: a keystroke, and no hold.
    host::KeyboardFront front;
    front.pressKey(HidKey::PAUSE, {.ctrl = true});
    EXPECT_FALSE(front.paused());
    EXPECT_EQ(front.take(), (svc::Keystroke{0x00, 0x00}));
}

// The failure prompt waits for the next key of the program's own, on every
// host's keyboard: Pause holds it, the key after Pause only goes on (Enter
// too), and keys that give no keystroke answer nothing.
TEST(KeyboardFront, AtThePromptPauseHoldsAndTheKeyAfterItOnlyGoesOn) {
    struct Step {
        Key key;
        bool paused, answered;  // after the key
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a key answers", {{Key::Escape, false, true}}},
        {"Enter after Pause goes on; the next key answers",
         {{Key::Pause, true, false}, {Key::Enter, false, false}, {Key::Left, false, true}}},
        {"Pause again while held", {{Key::Pause, true, false}, {Key::Pause, true, false}, {Key::Escape, false, false}}},
        {"held again after going on",
         {{Key::Pause, true, false},
          {Key::CapitalK, false, false},
          {Key::Pause, true, false},
          {Key::Enter, false, false},
          {Key::Enter, false, true}}},
    };
    for (const auto& c : cases) {
        for (const std::size_t h : kHostsWithPause) {
            SCOPED_TRACE(std::string(c.name) + " in the " + kHosts[h].host);
            host::KeyboardFront front;
            // Keys and a Pause typed before the prompt are forgotten.
            kHosts[h].press(Key::Enter, front);
            kHosts[h].press(Key::Pause, front);
            front.promptBegins();
            EXPECT_FALSE(front.paused());
            EXPECT_FALSE(front.promptAnswered());
            for (const Step& step : c.steps) {
                kHosts[h].press(step.key, front);
                EXPECT_EQ(front.paused(), step.paused);
                EXPECT_EQ(front.promptAnswered(), step.answered);
            }
        }
    }
    // Shift alone gives no keystroke: no answer. A key known only by its
    // coming (typed on the terminal beside the window) ends a hold first.
    host::KeyboardFront front;
    front.promptBegins();
    front.pressKey(host::HidKey::LSHIFT, {.shift = true});
    EXPECT_FALSE(front.promptAnswered());
    front.pausePressed();
    front.keyTyped();
    EXPECT_FALSE(front.paused());
    EXPECT_FALSE(front.promptAnswered());
    front.keyTyped();
    EXPECT_TRUE(front.promptAnswered());
}

}  // namespace
