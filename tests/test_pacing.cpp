// The pacing every showing host shares, on a clock the test turns: deadlines
// counted from the previous deadline, the catch-up limit, the replay's pause
// between its two polls, waits cut short by a key that ends something, and
// the Pause key's hold.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/common/keyboard_front.h"
#include "host/common/pacing.h"

namespace {

using namespace std::chrono_literals;
using host::Duration;
using host::TimePoint;

// A keystroke is a character followed by a scan code.
constexpr svc::Keystroke kEnter{0x0D, 0x1C};
constexpr svc::Keystroke kEscape{0x1B, 0x01};

// Time stands still unless a test or FakeHost moves it, so the end of each wait can be compared
// exactly and hours pass in no real time.
struct FakeClock final : host::Clock {
    TimePoint time{};
    TimePoint now() override { return time; }
};

// A host whose waits only move the fake clock on: to the end of the sleep,
// or to the next key press, whichever comes first; once, a sleep may instead
// last much longer (the process was stopped). It notes when it was told that
// a hold began or ended.
struct FakeHost final : host::Waiter {
    // The time counts from the start of the test, and the list must be in ascending order, since
    // only its front is looked at.
    struct Press {
        Duration at;
        svc::Keystroke key;
        bool pause = false;  // the Pause key instead
    };
    struct Shown {
        Duration at;
        bool paused;
        bool operator==(const Shown&) const = default;
        // GoogleTest finds this function through the argument's type and uses it when a comparison
        // fails, so the message reads "held at 7 ms" instead of raw bytes.
        friend void PrintTo(const Shown& shown, std::ostream* out) {
            *out << (shown.paused ? "held at " : "going on at ")
                 << std::chrono::duration_cast<std::chrono::milliseconds>(shown.at).count() << " ms";
        }
    };
    FakeClock& clock;
    host::KeyboardFront& keys;
    std::vector<Press> presses;
    std::optional<Duration> stall;
    std::vector<Shown> shown;

    FakeHost(FakeClock& c, host::KeyboardFront& k) : clock(c), keys(k) {}
    Duration elapsed() const { return clock.time - TimePoint{}; }
    void takeInput() override {
        // Hands over everything due by now, in the order pressed. Several presses can fall due at
        // once, after a stall or while the program was working.
        while (!presses.empty() && presses.front().at <= elapsed()) {
            if (presses.front().pause)
                keys.pausePressed();
            else
                keys.press(presses.front().key);
            presses.erase(presses.begin());
        }
    }
    void showPaused(bool paused) override { shown.push_back({elapsed(), paused}); }
    bool endRequested() override { return false; }
    void keepUp(TimePoint) override {}
    void sleepFor(Duration longest) override {
        // The pacer must not ask for an empty sleep: a wait that is already over has to end
        // without one.
        ASSERT_GT(longest, Duration::zero());
        // Ignores the length asked for, as a stopped process would, and is used up by one sleep.
        if (stall) {
            clock.time += *stall;
            stall.reset();
            return;
        }
        Duration step = longest;
        if (!presses.empty()) step = std::min(step, presses.front().at - elapsed());
        // A press that is already due would make the step zero or negative. Moving at least one
        // tick keeps time going forward, so a waiting loop cannot spin forever.
        clock.time += std::max(step, Duration(1));
    }
};

// One step of the program: a frame shown, or a replay pause, after `work`
// of the program's own time (drawing, copying) has passed.
struct Step {
    enum Kind { Frame, Pause } kind;
    // Used by Pause steps only. The length is this number times the pass time: 23 passes of 2 ms
    // make 46 ms.
    long double passes = 0;
    Duration work = 0ms;
    Duration stallInWait = 0ms;  // the process is stopped this long during the wait
};

struct Case {
    const char* name;
    host::Pacing pacing;
    std::vector<FakeHost::Press> presses;
    bool replaying;  // the steps come in the replay (a pause has been before them)
    std::vector<Step> steps;
    std::vector<Duration> endsAt;  // when each step's wait ends, from the start
};

// The keystroke stays empty because takeInput does not look at it when pause is set.
FakeHost::Press pauseAt(Duration at) { return {at, {}, true}; }
// A key that ends neither a stroke nor a page, so all it can do is end a hold.
constexpr svc::Keystroke kLetterA{'a', 0x1E};

// Every deadline is the previous one plus the step's length, not the time of the call plus that
// length. With 5 ms strokes and 3, 4 and 1 ms of work, the calls come at 3, 9 and 11 ms but the
// waits end at 5, 10 and 15 ms. In the replay, a page shown at 47 ms still ends at 92 ms, which is
// 46 + 46, so the work between pages does not add up.
TEST(Pacing, DeadlinesCatchUpAndWaitsCutShortFollowOneRule) {
    // 5 ms a stroke and 2 ms a pass.
    const host::Pacing quick{5, 2};
    // Being behind has two outcomes. A frame due at 5 ms that comes at 100 ms is caught up: the
    // next, due at 10 ms, follows at once. After a 30 s stall the gap is past the limit, so the
    // following frame comes at once and the one after it is due 5 ms later. A hold moves the
    // deadlines by its own length instead: Pause at 2 ms and a key at 102 ms turn a deadline of 5
    // ms into 105 ms. If Pause comes during work, the hold counts from the next wait: from 3 to 50
    // ms is 47 ms, giving 52 ms.
    const Case cases[] = {
        {"strokes are due a stroke after the previous deadline, whatever the drawing took",
         quick,
         {},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 3ms}, {Step::Frame, 0, 4ms}, {Step::Frame, 0, 1ms}},
         {0ms, 5ms, 10ms, 15ms}},
        {"a frame late by less than the limit is caught up; then the pace goes on from its deadline",
         quick,
         {},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 100ms}, {Step::Frame, 0, 0ms}},
         {0ms, 100ms, 100ms}},
        {"a late start, far behind, starts the clock afresh instead of racing",
         quick,
         {},
         false,
         {{Step::Frame, 0, 10s}, {Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {10s, 10s + 5ms, 10s + 10ms}},
        {"a stall in the middle of a wait: the next frame follows at once, then the clock starts afresh",
         quick,
         {},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms, 30s}, {Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 30s, 30s, 30s + 5ms}},
        {"the replay's pause is waited at once, from the page's deadline; the page after it follows without "
         "another wait",
         quick,
         {},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 1ms}, {Step::Frame, 0, 1ms}, {Step::Pause, 23, 0ms}},
         {0ms, 46ms, 47ms, 92ms}},
        {"a pause of zero passes, and a pass of zero length, wait for nothing",
         host::Pacing{5, 0},
         {},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}, {Step::Pause, 0, 0ms}},
         {0ms, 0ms, 0ms}},
        {"Enter cuts an hours-long replay page short when it is pressed",
         quick,
         {{1500ms, kEnter}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 1e12L, 0ms}},
         {0ms, 1500ms}},
        {"Escape cuts an hours-long replay page short too",
         quick,
         {{2s, kEscape}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 1e12L, 0ms}},
         {0ms, 2s}},
        {"a key that ends nothing leaves the pause as long as it is",
         quick,
         {{10ms, svc::Keystroke{'a', 0x1E}}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}},
         {0ms, 46ms}},
        {"Enter cuts an hour-long stroke short; the replay's first page then follows at once",
         host::Pacing{3600000, 2},
         {{1s, kEnter}},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 1s}},
        {"Escape while drawing does not cut a stroke short",
         host::Pacing{60000, 2},
         {{1s, kEscape}},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 60s}},
        // The Pause key.
        {"Pause holds a stroke until the next key; the strokes after it are due later by the time held, not raced",
         quick,
         {pauseAt(2ms), {102ms, kLetterA}},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 105ms, 110ms, 115ms}},
        {"a hold longer than the catch-up limit moves the deadlines on too",
         quick,
         {pauseAt(2ms), {10s + 2ms, kLetterA}},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 10s + 5ms, 10s + 10ms}},
        {"Pause pressed while the program works holds it at its next wait",
         quick,
         {pauseAt(1ms), {50ms, kLetterA}},
         false,
         {{Step::Frame, 0, 0ms}, {Step::Frame, 0, 3ms}, {Step::Frame, 0, 0ms}},
         {0ms, 52ms, 57ms}},
        {"the Enter that ends a hold only ends it: the replay page goes on for the rest of its time",
         quick,
         {pauseAt(10ms), {20ms, kEnter}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}, {Step::Frame, 0, 0ms}},
         {0ms, 56ms, 56ms}},
        {"Enter after the hold cuts the page short as ever",
         quick,
         {pauseAt(10ms), {20ms, kLetterA}, {30ms, kEnter}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 1e12L, 0ms}},
         {0ms, 30ms}},
        {"an Escape that waited when Pause came acts once the hold is over",
         quick,
         {{10ms, kEscape}, pauseAt(10ms), {1010ms, kLetterA}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 1e12L, 0ms}},
         {0ms, 1010ms}},
        {"Pause again while held does not end the hold",
         quick,
         {pauseAt(10ms), pauseAt(15ms), {40ms, kLetterA}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}},
         {0ms, 76ms}},
        {"a hold of no length (the key comes with Pause) moves nothing and the key goes nowhere",
         quick,
         {pauseAt(10ms), {10ms, kEnter}},
         true,
         {{Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}, {Step::Frame, 0, 0ms}, {Step::Pause, 23, 0ms}},
         {0ms, 46ms, 46ms, 92ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        host::KeyboardFront keys;
        // Puts the keyboard in its replay state before the first step. This matters for Escape,
        // which cuts a replay page short but not a stroke.
        if (c.replaying) keys.replayPause();
        FakeHost fake(clock, keys);
        fake.presses = c.presses;
        // The pacer works with the same clock and keyboard as the fake host, so a key taken in
        // during a sleep is seen by the wait that is under way.
        host::Pacer pacer(c.pacing, keys, clock);
        std::vector<Duration> ends;
        for (const Step& step : c.steps) {
            // The program's own work passes before the call, so the pacer may find its deadline
            // already missed.
            clock.time += step.work;
            if (step.stallInWait > 0ms) fake.stall = step.stallInWait;
            if (step.kind == Step::Frame)
                pacer.beforeFrame(fake);
            else
                pacer.replayPause(step.passes, fake);
            ends.push_back(fake.elapsed());
        }
        // Comparing the whole list at once shows the full timeline when a case fails.
        EXPECT_EQ(ends, c.endsAt);
    }
}

// The frames come at 0, 5, 10, 15 and 20 ms, the fifth being the first page of the replay: five
// strokes over four intervals, hence 20 ms. The pages start at 20, 66 and 112 ms, which makes two
// complete pages in 92 ms. The third pause has no page after it, so the report gives it
// separately.
TEST(Pacing, TheReportSaysTheRealAndTheNominalTimes) {
    FakeClock clock;
    host::KeyboardFront keys;
    FakeHost fake(clock, keys);
    host::Pacer pacer(host::Pacing{5, 2}, keys, clock);
    for (int i = 0; i < 4; ++i) pacer.beforeFrame(fake);
    for (int i = 0; i < 3; ++i) {
        pacer.beforeFrame(fake);
        pacer.replayPause(23, fake);
    }
    EXPECT_EQ(pacer.report(),
              "cartoon: drawing: 5 strokes in 20.0 ms (nominal 20.0 ms)\n"
              "cartoon: replay: 2 pages in 92.0 ms, 46.00 ms a page (nominal 46.00 ms); the last pause was 46 ms\n");
}

// The third stroke, due at 10 ms, is held from 7 to 1007 ms and ends at 1010 ms. The second page,
// due to end at 1112 ms, is held from 1100 to 3100 ms and ends at 3112 ms. With those 3 s taken
// out, the first two lines of the report are the same as in a run without holds.
TEST(Pacing, AHoldIsShownToTheHostAndLeftOutOfTheReport) {
    FakeClock clock;
    host::KeyboardFront keys;
    FakeHost fake(clock, keys);
    // Held 1 s in the third stroke, and 2 s in the second replay page.
    fake.presses = {pauseAt(7ms), {1007ms, kLetterA}, pauseAt(1100ms), {3100ms, kLetterA}};
    host::Pacer pacer(host::Pacing{5, 2}, keys, clock);
    for (int i = 0; i < 4; ++i) pacer.beforeFrame(fake);
    for (int i = 0; i < 3; ++i) {
        pacer.beforeFrame(fake);
        pacer.replayPause(23, fake);
    }
    const std::vector<FakeHost::Shown> shown = {{7ms, true}, {1007ms, false}, {1100ms, true}, {3100ms, false}};
    // A hold starts and ends at the very moment of the press, because a fake sleep stops at the
    // next one.
    EXPECT_EQ(fake.shown, shown);
    EXPECT_EQ(pacer.statistics().holds, 2);
    EXPECT_EQ(pacer.statistics().held, 3s);
    EXPECT_EQ(pacer.report(),
              "cartoon: drawing: 5 strokes in 20.0 ms (nominal 20.0 ms)\n"
              "cartoon: replay: 2 pages in 92.0 ms, 46.00 ms a page (nominal 46.00 ms); the last pause was 46 ms\n"
              "cartoon: held by the Pause key 2 times, 3.0 s in all, left out of the times above\n");
}

// Input without a sensible length gives a fixed result: negative numbers and NaN become zero, and
// huge or infinite ones the longest wait. Converting such values directly to an integer tick count
// would be undefined behaviour.
TEST(Pacing, MillisecondsBecomeADurationWithinTheLongestWait) {
    struct Row {
        long double milliseconds;
        Duration expected;
    };
    const Row rows[] = {
        {0, Duration::zero()},
        {-5, Duration::zero()},
        {std::numeric_limits<long double>::quiet_NaN(), Duration::zero()},
        {46, 46ms},
        {0.5L, 500us},
        {1e30L, host::kLongestWait},
        {std::numeric_limits<long double>::infinity(), host::kLongestWait},
    };
    for (const Row& row : rows)
        EXPECT_EQ(host::millisecondsToDuration(row.milliseconds), row.expected)
            << static_cast<double>(row.milliseconds);
    // The unit grows with the length: 2300 / 1000 is 2.3 s, 720000 / 60000 is 12 min and 11520000
    // / 3600000 is 3.2 h.
    EXPECT_EQ(host::durationText(46), "46 ms");
    EXPECT_EQ(host::durationText(2300), "2.3 s");
    EXPECT_EQ(host::durationText(720000), "12 min");
    EXPECT_EQ(host::durationText(11520000), "3.2 h");
}

}  // namespace
