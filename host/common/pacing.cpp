/*
 * Paces drawing strokes and replay pages by deadlines rather than by fixed sleeps. beforeFrame and
 * replayPause each work out a due time, pass it through caughtUp and spend it in waitUntil, which
 * lets the host take input and draw between sleeps. replayPause leaves its result in pauseDue_,
 * and the next beforeFrame uses that up instead of adding a stroke's length. The same calls
 * collect the times that report later sets against the nominal ones.
 */
#include "host/common/pacing.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

class MachineClock final : public Clock {
public:
    TimePoint now() override { return PaceClock::now(); }
};

}  // namespace

Clock& steadyClock() {
    static MachineClock clock;
    return clock;
}

Duration millisecondsToDuration(long double milliseconds) {
    const long double nanoseconds = milliseconds * 1e6L;
    const long double limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestWait).count();
    // Both tests are negated so that not-a-number, which fails every comparison, ends here as
    // zero. Infinity passes this test and is caught by the next one, before the cast to long long
    // could overflow. So 1.5 ms becomes 1,500,000 ns, and 1e30 ms becomes kLongestWait.
    if (!(nanoseconds > 0)) return Duration::zero();
    if (!(nanoseconds < limit)) return kLongestWait;
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(static_cast<long long>(nanoseconds)));
}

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

Pacer::Pacer(Pacing pacing, KeyboardFront& keys, Clock& clock) : pacing_(pacing), keys_(keys), clock_(clock) {}

TimePoint Pacer::caughtUp(TimePoint due) {
    const TimePoint now = clock_.now();
    // A due time still ahead gives a negative difference and is kept. Being 200 ms late keeps
    // `due`, so the next waits are shorter; being 300 ms late gives now.
    return now - due > kMostCaughtUp ? now : due;
}

TimePoint Pacer::waitUntil(TimePoint deadline, Waiter& host) {
    for (;;) {
        // Input is taken before the tests below, so a key or an end request that came during the
        // last sleep is acted on before anything more is shown.
        host.takeInput();
        if (host.endRequested()) return deadline;
        // The hold comes first: a key that waits acts once the hold is over.
        if (keys_.paused()) {
            deadline += hold(host);
            continue;
        }
        if (keys_.endingKeyWaiting()) return deadline;
        host.keepUp(deadline);
        // The time is read after keepUp, so drawing counts as part of the wait. A sleep that ends
        // early just goes round again.
        const TimePoint now = clock_.now();
        if (now >= deadline) return deadline;
        host.sleepFor(deadline - now);
    }
}

Duration Pacer::hold(Waiter& host) {
    const TimePoint start = clock_.now();
    host.showPaused(true);
    while (keys_.paused() && !host.endRequested()) {
        host.keepUp(start + kLongestWait);  // the page due stays shown, and is shown again when exposed
        host.sleepFor(kLongestWait);
        host.takeInput();
    }
    host.showPaused(false);
    const Duration held = clock_.now() - start;
    ++statistics_.holds;
    statistics_.held += held;
    // The report's real times leave the hold out: their starts move on with it.
    if (!keys_.replaying() && statistics_.strokes > 1) statistics_.drawingStart += held;
    if (statistics_.replayPagesTimed > 0) statistics_.replayStart += held;
    return held;
}

void Pacer::beforeFrame(Waiter& host) {
    const bool drawing = !keys_.replaying();
    TimePoint due;
    if (pauseDue_) {
        due = *pauseDue_;  // the replay's pause has been waited already
        pauseDue_.reset();
    } else if (keys_.takeDrawingSkipped()) {
        due = clock_.now();
    } else {
        due = frameDue_ ? *frameDue_ + millisecondsToDuration(pacing_.strokeMilliseconds) : clock_.now();
        if (drawing) ++statistics_.strokes;
    }
    due = waitUntil(caughtUp(due), host);
    // A wait cut short returns a deadline still ahead; taking now instead keeps the next stroke
    // from waiting out the unspent part. After a full wait the due time stays, so lateness does
    // not add up: due at 1000 ms but over at 1004, a 50 ms stroke makes the next one due at 1050.
    frameDue_ = std::min(due, clock_.now());
    if (drawing) {
        statistics_.drawingEnd = clock_.now();
        if (statistics_.strokes == 1) statistics_.drawingStart = *frameDue_;
    }
}

void Pacer::replayPause(long double passes, Waiter& host) {
    keys_.replayPause();
    const long double milliseconds = passes * static_cast<long double>(pacing_.passMilliseconds);
    ++statistics_.replayPages;
    statistics_.lastPauseMs = milliseconds;
    const TimePoint due =
        waitUntil(caughtUp(frameDue_.value_or(clock_.now()) + millisecondsToDuration(milliseconds)), host);
    const TimePoint now = clock_.now();
    pauseDue_ = std::min(due, now);
    if (now < due) return;  // a pause cut short says nothing about the pace
    // The first timed pause only marks the start: its own length lies before the measured span, so
    // it stays out of the nominal sum.
    if (statistics_.replayPagesTimed == 0)
        statistics_.replayStart = now;
    else
        statistics_.replayNominalMs += milliseconds;
    ++statistics_.replayPagesTimed;
    statistics_.replayEnd = now;
}

std::string Pacer::report() const {
    // Real times from the end of the first stroke's wait to the end of the
    // last, and from the end of the first replay pause to the end of the
    // last one not cut short; against the nominal times in between.
    using Ms = std::chrono::duration<double, std::milli>;
    const PacingStatistics& s = statistics_;
    std::string report;
    char line[256];
    if (s.strokes > 1) {
        // Strokes enclose one interval fewer than their number: 5 strokes of 50 ms have a nominal
        // time of 200 ms.
        std::snprintf(line, sizeof line, "cartoon: drawing: %lld strokes in %.1f ms (nominal %.1f ms)\n", s.strokes,
                      Ms(s.drawingEnd - s.drawingStart).count(), (s.strokes - 1) * pacing_.strokeMilliseconds);
        report += line;
    }
    const std::string lastPause = durationText(s.lastPauseMs);
    if (s.replayPagesTimed > 1) {
        const double realMs = Ms(s.replayEnd - s.replayStart).count();
        const long long pages = s.replayPagesTimed - 1;
        std::snprintf(line, sizeof line,
                      "cartoon: replay: %lld pages in %.1f ms, %.2f ms a page (nominal %.2Lf ms); the last pause was "
                      "%s\n",
                      pages, realMs, realMs / static_cast<double>(pages),
                      s.replayNominalMs / static_cast<long double>(pages), lastPause.c_str());
        report += line;
    } else if (s.replayPages > 0) {
        report += "cartoon: replay: the last pause was " + lastPause + "\n";
    }
    if (s.holds > 0) {
        std::snprintf(line, sizeof line,
                      "cartoon: held by the Pause key %lld %s, %s in all, left out of the times above\n", s.holds,
                      s.holds == 1 ? "time" : "times", durationText(Ms(s.held).count()).c_str());
        report += line;
    }
    return report;
}

}  // namespace host
