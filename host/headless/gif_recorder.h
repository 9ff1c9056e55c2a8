// The headless host that records what a display would have shown, and for
// how long, as an animated GIF.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "host/files/gif_export.h"
#include "host/headless/headless.h"

namespace host {

struct GifTiming {
    Pacing pacing;
    bool withDrawing = false;  // the drawing first, as a display showed it
};

// A headless host that records what the display would have shown, and when.
class GifRecorderHost : public HeadlessHost {
public:
    GifRecorderHost(std::vector<ScriptedKey> keys, long long cycles, GifTiming timing, GifOutput& writer);

    // The recording reads a page only when the writer does not hold its
    // picture already, so the page copies may wait (see looksAtPages).
    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    // After the program ended: the last frame goes in. False when a frame
    // could not be added (with the writer's reason, if it gave one).
    [[nodiscard]] bool finish(std::string& error);
    // After finish: when replay pages came too fast to be frames of their
    // own, a line for standard error that says how many went into how many
    // frames; "" when every page is a frame.
    std::string mergeNote() const;

private:
    void finishFrame();
    // Keeps the picture on show as the frame on show's: only its identity
    // when the writer holds that picture already, else a copy.
    void takeShownPicture();
    void emit(long double untilMs, bool replayPage);

    GifTiming timing_;
    GifOutput& writer_;
    const svc::Page* shown_ = nullptr;
    // The frame on show: its picture (the writer's, or the copy on the heap)
    // and that picture's identity, how long it lasts, whether the replay
    // showed it.
    bool havePending_ = false;
    std::unique_ptr<svc::Page> copied_ = std::make_unique<svc::Page>();
    const svc::Page* pendingPicture_ = copied_.get();
    svc::PageIdentity pendingIdentity_ = svc::kNoIdentity;
    long double pendingMs_ = 0;
    bool pendingIsReplay_ = false;
    long double drawingClockMs_ = 0;  // when the frame on show began, in drawing time
    long double gifMs_ = 0;           // time of the GIF so far
    long long gifCs_ = 0;             // the same, as the rounded delays written
    bool anyFrame_ = false;           // a frame went into the GIF
    // The replay's pages, those that became frames, and how long pages last.
    long long replayPages_ = 0;
    long long replayFrames_ = 0;
    long double shortestPageMs_ = 0;
    long double longestPageMs_ = 0;
    bool failed_ = false;  // a frame could not be added: the GIF is given up
    std::string error_;
};

}  // namespace host
