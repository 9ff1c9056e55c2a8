#include "host/headless/gif_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "services/numeric.h"

namespace host {

namespace {

// Viewers show a frame shorter than 2/100 s for 1/10 s: no frame is shorter.
constexpr long long kShortestFrameCs = 2;
constexpr long double kDrawingSampleMs = kShortestFrameCs * 10;
// A replay pause longer than a day is shown as a day: the GIF would be a
// still picture for longer than anyone watches, and thousands of frames.
constexpr long long kLongestFrameCs = 24LL * 60 * 60 * 100;

}  // namespace

GifRecorderHost::GifRecorderHost(std::vector<ScriptedKey> keys, long long cycles, GifTiming timing, GifOutput& writer)
    : HeadlessHost(std::move(keys), true, cycles), timing_(timing), writer_(writer) {}

void GifRecorderHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    HeadlessHost::showPage(page, palette);
    shown_ = &page;
    if (!havePending_) {
        // The blank screen the graphics mode starts with.
        takeShownPicture();
        pendingMs_ = timing_.pacing.strokeMilliseconds;
        havePending_ = true;
    }
}

void GifRecorderHost::takeShownPicture() {
    pendingIdentity_ = svc::pageIdentity(*shown_);
    // What the writer holds stays until its next add, which is this frame's.
    pendingPicture_ = writer_.heldPicture(pendingIdentity_);
    if (pendingPicture_) return;
    *copied_ = svc::pageMadeWhole(*shown_);
    pendingPicture_ = copied_.get();
}

void GifRecorderHost::pauseBeforeFrame() {
    // The page on show already holds the new frame: the one before ends now.
    finishFrame();
    if (!shown_) return;
    // Its picture is kept only where it may be needed: a drawing frame is
    // wanted only with the drawing, and a replay frame (known once the
    // replay's pause follows) is taken then; nothing draws in between.
    if (timing_.withDrawing) takeShownPicture();
    pendingMs_ = timing_.pacing.strokeMilliseconds;
    pendingIsReplay_ = false;
    havePending_ = true;
}

void GifRecorderHost::pausePasses(long double passes) {
    HeadlessHost::pausePasses(passes);
    if (shown_ && !timing_.withDrawing) takeShownPicture();
    pendingMs_ = passes * timing_.pacing.passMilliseconds;
    pendingIsReplay_ = true;
}

[[gnu::always_inline]] inline void GifRecorderHost::emit(long double untilMs, bool replayPage) {
    // Delays count hundredths of a second; the rounding carries from frame to
    // frame so that the whole stays right. A frame that would last less
    // than the shortest a viewer shows as timed is left out, and its time
    // goes to the frame after it: pages that come faster are merged.
    // Rounded to the nearest, ties to even, in one instruction (rintl: the
    // program never changes the rounding, and its exceptions stay masked, so
    // the inexact flag that nearbyint would spare matters to nobody). The
    // whole number, at most 1e15, is exact as a double, which becomes an
    // integer at once: llrint's integer store from the x87, read back
    // straight after, held up every frame.
    const long double cs = std::min<long double>(untilMs / 10, 1e15L);
    const long long roundedCs = static_cast<long long>(static_cast<double>(num::roundToNearest(cs)));
    long long delay = roundedCs - gifCs_;
    if (delay > kLongestFrameCs) {
        // The time beyond the longest frame is dropped, not carried.
        delay = kLongestFrameCs;
        untilMs = static_cast<long double>(gifCs_ + delay) * 10;
    }
    gifMs_ = untilMs;
    if (delay < kShortestFrameCs) delay = 0;
    gifCs_ += delay;
    anyFrame_ = anyFrame_ || delay > 0;
    if (replayPage) {
        // Stored only when they change: pages mostly last as long as the one before.
        if (replayPages_ == 0 || pendingMs_ < shortestPageMs_) shortestPageMs_ = pendingMs_;
        if (replayPages_ == 0 || pendingMs_ > longestPageMs_) longestPageMs_ = pendingMs_;
        ++replayPages_;
        if (delay > 0) ++replayFrames_;
    }
    // A failure leaves its text in error_, which finish() reports; no frame
    // goes in after it.
    if (!failed_) failed_ = !writer_.add(*pendingPicture_, pendingIdentity_, delay, error_);
}

void GifRecorderHost::finishFrame() {
    if (!havePending_) return;
    havePending_ = false;
    if (pendingIsReplay_) {
        emit(gifMs_ + pendingMs_, true);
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
        emit(gifMs_ + samples * kDrawingSampleMs, false);
    }
    drawingClockMs_ = endMs;
}

bool GifRecorderHost::finish(std::string& error) {
    finishFrame();
    error = error_;
    return !failed_;
}

std::string GifRecorderHost::mergeNote() const {
    if (replayFrames_ == replayPages_) return "";
    const auto count = [](long long n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    char shortest[32];
    std::snprintf(shortest, sizeof shortest, "%.3Lg ms", shortestPageMs_);
    std::string note = "the replay's pages come ";
    note += shortestPageMs_ == 0                ? std::string("with no pause")
            : shortestPageMs_ == longestPageMs_ ? "every " + std::string(shortest)
                                                : "as fast as one every " + std::string(shortest);
    note += ", faster than a GIF can show them (at most one frame every " + std::to_string(kShortestFrameCs * 10) +
            " ms): ";
    // With no frame at all, the GIF holds the last page, still.
    const long long frames = replayFrames_ + (anyFrame_ ? 0 : 1);
    if (frames == 0) return note + count(replayPages_, "page") + " left out";
    return note + count(replayPages_, "page") + " merged into " + count(frames, "frame");
}

}  // namespace host
