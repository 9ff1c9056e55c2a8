#include "host/headless/gif_recorder.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr long double kDrawingSampleMs = 20;  // viewers slow down frames shorter than 2/100 s
// A replay pause longer than a day is shown as a day: the GIF would be a
// still picture for longer than anyone watches, and thousands of frames.
constexpr long long kLongestFrameCs = 24LL * 60 * 60 * 100;

}  // namespace

GifRecorderHost::GifRecorderHost(std::vector<ScriptedKey> keys, long long cycles, GifTiming timing, GifWriter& writer)
    : HeadlessHost(std::move(keys), true, cycles), timing_(timing), writer_(writer) {}

void GifRecorderHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    HeadlessHost::showPage(page, palette);
    if (!havePending_) {
        // The blank screen the graphics mode starts with.
        *pending_ = page;
        pendingMs_ = timing_.pacing.strokeMilliseconds;
        havePending_ = true;
    }
    shown_ = &page;
}

void GifRecorderHost::pauseBeforeFrame() {
    // The page on show already holds the new frame: the one before ends now.
    finishFrame();
    if (!shown_) return;
    // Its picture is kept only where it may be needed: a drawing frame is
    // wanted only with the drawing, and a replay frame (known once the
    // replay's pause follows) is taken then; nothing draws in between.
    if (timing_.withDrawing) *pending_ = *shown_;
    pendingMs_ = timing_.pacing.strokeMilliseconds;
    pendingIsReplay_ = false;
    havePending_ = true;
}

void GifRecorderHost::pausePasses(long double passes) {
    HeadlessHost::pausePasses(passes);
    if (shown_ && !timing_.withDrawing) *pending_ = *shown_;
    pendingMs_ = passes * timing_.pacing.passMilliseconds;
    pendingIsReplay_ = true;
}

void GifRecorderHost::emit(const svc::Page& frame, long double untilMs) {
    // Delays count hundredths of a second; the rounding carries from frame to
    // frame so that the whole stays right.
    const long double roundedCs = std::nearbyint(std::min<long double>(untilMs / 10, 1e15L));
    long long delay = static_cast<long long>(roundedCs) - gifCs_;
    if (delay > kLongestFrameCs) {
        // The time beyond the longest frame is dropped, not carried.
        delay = kLongestFrameCs;
        untilMs = static_cast<long double>(gifCs_ + delay) * 10;
    }
    gifMs_ = untilMs;
    gifCs_ += delay;
    // A failure leaves its text in error_, which finish() reports.
    if (error_.empty()) static_cast<void>(writer_.add(frame, delay, error_));
}

void GifRecorderHost::finishFrame() {
    if (!havePending_) return;
    havePending_ = false;
    if (pendingIsReplay_) {
        emit(*pending_, gifMs_ + pendingMs_);
        return;
    }
    // A drawing frame, when the drawing is recorded: the display is sampled
    // every 2/100 s of drawing time and shows the frame on show at that
    // moment. The samples that fall in this frame's time all show it, so
    // they go in at once: the first sample at or after the frame's end is
    // the smallest whole number of samples past the GIF's time that reaches
    // it (sums of whole samples are exact in extended precision).
    const long double endMs = drawingClockMs_ + pendingMs_;
    if (timing_.withDrawing && gifMs_ < endMs) {
        long double samples = std::ceil((endMs - gifMs_) / kDrawingSampleMs);
        while (samples > 1 && gifMs_ + (samples - 1) * kDrawingSampleMs >= endMs) --samples;
        while (gifMs_ + samples * kDrawingSampleMs < endMs) ++samples;
        emit(*pending_, gifMs_ + samples * kDrawingSampleMs);
    }
    drawingClockMs_ = endMs;
}

bool GifRecorderHost::finish(std::string& error) {
    finishFrame();
    error = error_;
    return error_.empty();
}

}  // namespace host
