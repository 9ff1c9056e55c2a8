// The replay (and optionally the drawing) as an animated GIF, looping for
// ever, with giflib. Frames are the shown page; each stores only the
// rectangle that changed, unchanged pixels in it transparent.
#pragma once

#include <string>
#include <vector>

#include "host/headless.h"
#include "services/host.h"

typedef struct GifFileType GifFileType;

namespace host {

class GifWriter {
public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    bool open(const std::string& path, const svc::RgbPalette& palette, std::string& error);
    // Adds a frame shown for `delayCs` hundredths of a second. A frame equal
    // to the one before only makes that one last longer; a frame of no time
    // is never seen and is left out.
    bool add(const svc::Page& frame, int delayCs, std::string& error);
    bool close(std::string& error);

private:
    bool write(const svc::Page& frame, int delayCs, std::string& error);

    GifFileType* gif_ = nullptr;
    std::string path_;
    bool havePending_ = false;
    svc::Page pending_{};
    int pendingDelay_ = 0;
    bool haveUnseen_ = false;
    svc::Page lastUnseen_{};
    bool haveWritten_ = false;
    svc::Page canvas_{};  // what the viewer's canvas holds before the next frame
    bool canvasBlack_ = false;
};

struct GifTiming {
    Pacing pacing;
    bool withDrawing = false;  // the drawing first, as a display showed it
};

// A headless host that records what the display would have shown, and when.
class GifRecorderHost : public HeadlessHost {
public:
    GifRecorderHost(std::vector<ScriptedKey> keys, long long cycles, GifTiming timing, GifWriter& writer);

    void showPage(const svc::Page& page, const svc::RgbPalette& palette) override;
    void pauseBeforeFrame() override;
    void pausePasses(long double passes) override;

    // After the program ended: the last frame goes in.
    bool finish(std::string& error);

private:
    void finishFrame();
    void emit(const svc::Page& frame, long double untilMs);

    GifTiming timing_;
    GifWriter& writer_;
    const svc::Page* shown_ = nullptr;
    // The frame on show: its picture, how long it lasts, whether the replay showed it.
    bool havePending_ = false;
    svc::Page pending_{};
    long double pendingMs_ = 0;
    bool pendingIsReplay_ = false;
    long double drawingClockMs_ = 0;  // when the frame on show began, in drawing time
    long double gifMs_ = 0;           // time of the GIF so far
    long long gifCs_ = 0;             // the same, as the rounded delays written
    std::string error_;
};

}  // namespace host
