// The pacing of every host that shows the picture as it happens (the window,
// the terminal, the web page): how long a drawing stroke and a replay page
// last, and what a wait does meanwhile.
//
// Deadlines, not delays: every stroke and every replay page is due a fixed
// time after the one before was due, not after it was put on the screen, so
// the time spent showing it is part of the wait. A deadline missed by more
// than kMostCaughtUp (the process was stopped, the window dragged, a slow
// start) starts the clock afresh from now instead of racing to catch up.
//
// The replay's pause is spent where the program has it, between the pacing
// poll and the end-of-cycle poll; the page after it then follows at once.
// A wait is cut short when a waiting key will end the drawing or the
// program (Enter, or Escape in the replay), or the program is told to end.
//
// The Pause key is honoured at these waits, the only places where the
// program stands still between its steps: a wait that finds the keyboard
// front paused holds until the next key, and every deadline (the one
// waited for, and so the ones counted from it) moves on by the time held,
// so that nothing races to make it up afterwards. The timing report leaves
// the time held out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/common/keyboard_front.h"
#include "host/common/options.h"

namespace host {

using PaceClock = std::chrono::steady_clock;
using TimePoint = PaceClock::time_point;
using Duration = PaceClock::duration;

// The longest wait: a replay slowed down very many times.
inline constexpr Duration kLongestWait = std::chrono::hours(24 * 365);
// How far behind a deadline may fall and still be caught up.
inline constexpr Duration kMostCaughtUp = std::chrono::milliseconds(250);

// A length in milliseconds as a duration: negative and not-a-number are
// none, anything beyond kLongestWait is kLongestWait.
Duration millisecondsToDuration(long double milliseconds);
// "46 ms", "1.5 s", "12 min", "3.2 h".
std::string durationText(long double milliseconds);

// Where the pacing reads the time: the machine's steady clock, or a test's.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
};
Clock& steadyClock();

// What a host does while a wait runs.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Takes the host's events: what was pressed goes to the keyboard front.
    virtual void takeInput() = 0;
    virtual bool endRequested() = 0;
    // Shows what is due meanwhile; the wait ends at `deadline`.
    virtual void keepUp(TimePoint deadline) = 0;
    // Sleeps for at most `longest`, less when something arrives.
    virtual void sleepFor(Duration longest) = 0;
    // The Pause key's hold begins (true) or ends (false): the host may say so.
    virtual void showPaused(bool /*paused*/) {}
};

struct PacingStatistics {
    long long strokes = 0;  // drawing strokes waited for
    TimePoint drawingStart{}, drawingEnd{};
    long long replayPages = 0;       // replay pauses begun
    long long replayPagesTimed = 0;  // replay pauses waited in full
    TimePoint replayStart{}, replayEnd{};
    long double replayNominalMs = 0;  // the nominal time of the timed pages after the first
    long double lastPauseMs = -1;     // the last replay pause's length; -1 before the replay
    long long holds = 0;              // holds by the Pause key
    Duration held{};                  // their time together
};

class Pacer {
public:
    Pacer(Pacing pacing, KeyboardFront& keys, Clock& clock = steadyClock());

    // Just before each new frame is shown.
    void beforeFrame(Waiter& host);
    // The replay's pause of `passes` passes, spent now.
    void replayPause(long double passes, Waiter& host);
    // Waits until `deadline`, or less (see above); the deadline as moved on
    // by a hold of the Pause key.
    TimePoint waitUntil(TimePoint deadline, Waiter& host);

    const PacingStatistics& statistics() const { return statistics_; }
    // The timing report's lines: the real and the nominal times.
    std::string report() const;

private:
    // `due`, or now if it fell too far behind.
    TimePoint caughtUp(TimePoint due);
    // Held by the Pause key until the next key, or the end: the time held.
    Duration hold(Waiter& host);

    Pacing pacing_;
    KeyboardFront& keys_;
    Clock& clock_;
    std::optional<TimePoint> frameDue_;  // when the frame shown last was due; the first is due at once
    std::optional<TimePoint> pauseDue_;  // the replay's pause, already waited, set the next frame's time
    PacingStatistics statistics_;
};

}  // namespace host
