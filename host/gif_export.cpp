#include "host/gif_export.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int kColourCount = 16;
constexpr int kNoTransparent = -1;
constexpr long double kDrawingSampleMs = 20;  // viewers slow down frames shorter than 2/100 s

std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

}  // namespace

GifWriter::~GifWriter() {
    if (gif_) {
        int code = 0;
        EGifCloseFile(gif_, &code);
    }
}

bool GifWriter::open(const std::string& path, const svc::RgbPalette& palette, std::string& error) {
    path_ = path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int code = 0;
    gif_ = EGifOpenFileHandle(fd, &code);
    if (!gif_) {
        ::close(fd);
        error = "cannot write " + path + ": " + gifError(code);
        return false;
    }
    EGifSetGifVersion(gif_, true);
    GifColorType colours[kColourCount] = {};
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    ColorMapObject* map = GifMakeMapObject(kColourCount, colours);
    const bool described = map && EGifPutScreenDesc(gif_, svc::kPageWidth, svc::kPageHeight, 4, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop for ever.
    static const unsigned char kLoop[3] = {1, 0, 0};
    if (!described || EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK || EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK ||
        EGifPutExtensionTrailer(gif_) != GIF_OK) {
        error = "cannot write " + path + ": " + gifError(gif_->Error);
        return false;
    }
    return true;
}

bool GifWriter::add(const svc::Page& frame, int delayCs, std::string& error) {
    if (delayCs <= 0) {
        if (!havePending_ && !haveWritten_) {
            lastUnseen_ = frame;  // kept in case no frame lasts long enough to be seen
            haveUnseen_ = true;
        }
        return true;
    }
    if (havePending_ && frame == pending_) {
        pendingDelay_ += delayCs;
        return true;
    }
    if (havePending_ && !write(pending_, pendingDelay_, error)) return false;
    pending_ = frame;
    pendingDelay_ = delayCs;
    havePending_ = true;
    return true;
}

bool GifWriter::write(const svc::Page& frame, int delayCs, std::string& error) {
    // Only the rectangle that differs from the canvas is stored (all of the
    // first frame). Its unchanged pixels are written in a colour that the
    // changed ones do not use, named transparent for this frame: the colour
    // table stays at 16 entries, which keeps the codes short.
    constexpr int w = svc::kPageWidth;
    int left = 0, top = 0, right = w - 1, bottom = svc::kPageHeight - 1;
    std::array<bool, kColourCount> used{};
    int transparent = kNoTransparent;
    if (haveWritten_) {
        left = w, top = svc::kPageHeight, right = -1, bottom = -1;
        for (int y = 0; y < svc::kPageHeight; ++y) {
            const std::uint8_t* now = frame.data() + y * w;
            const std::uint8_t* was = canvas_.data() + y * w;
            if (std::memcmp(now, was, w) == 0) continue;
            int first = 0, last = w - 1;
            while (now[first] == was[first]) ++first;
            while (now[last] == was[last]) --last;
            for (int x = first; x <= last; ++x)
                if (now[x] != was[x]) used[now[x] & 15] = true;
            left = std::min(left, first), right = std::max(right, last);
            top = std::min(top, y), bottom = y;
        }
        if (right < 0) left = top = right = bottom = 0;  // nothing differs: one transparent pixel
        for (int c = kColourCount - 1; c >= 0 && transparent == kNoTransparent; --c)
            if (!used[c]) transparent = c;
    }
    const int width = right - left + 1, height = bottom - top + 1;
    // On a black canvas a frame is put and then taken away again: the next
    // frame is stored against black, which costs only its own dots, not the
    // dots of both frames.
    const bool overlay = haveWritten_ && canvasBlack_;
    GraphicsControlBlock control{};
    control.DisposalMode = overlay ? DISPOSE_PREVIOUS : DISPOSE_DO_NOT;
    control.DelayTime = std::min(delayCs, 65535);
    control.TransparentColor = transparent == kNoTransparent ? NO_TRANSPARENT_COLOR : transparent;
    GifByteType extension[4];
    const size_t extensionLength = EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extensionLength), extension) == GIF_OK &&
              EGifPutImageDesc(gif_, left, top, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = top; ok && y <= bottom; ++y) {
        const std::uint8_t* now = frame.data() + y * w + left;
        const std::uint8_t* was = canvas_.data() + y * w + left;
        for (int x = 0; x < width; ++x) {
            const bool unchanged = transparent != kNoTransparent && now[x] == was[x];
            line[x] = static_cast<GifPixelType>(unchanged ? transparent : (now[x] & 15));
        }
        ok = EGifPutLine(gif_, line.data(), width) == GIF_OK;
    }
    if (!ok) {
        error = "cannot write " + path_ + ": " + gifError(gif_->Error);
        return false;
    }
    if (!overlay) {
        canvas_ = frame;
        canvasBlack_ = std::all_of(frame.begin(), frame.end(), [](std::uint8_t c) { return c == 0; });
    }
    haveWritten_ = true;
    return true;
}

bool GifWriter::close(std::string& error) {
    if (!gif_) return true;
    if (!havePending_ && !haveWritten_ && haveUnseen_) {
        // Every frame was too short to be seen (the fastest replay): the GIF
        // still needs a picture, so it shows the last one, still.
        pending_ = lastUnseen_;
        pendingDelay_ = 0;
        havePending_ = true;
    }
    bool ok = !havePending_ || write(pending_, pendingDelay_, error);
    havePending_ = false;
    int code = 0;
    if (EGifCloseFile(gif_, &code) != GIF_OK && ok) {
        error = "cannot write " + path_ + ": " + (code == E_GIF_ERR_CLOSE_FAILED ? std::strerror(errno) : gifError(code));
        ok = false;
    }
    gif_ = nullptr;
    return ok;
}

GifRecorderHost::GifRecorderHost(std::vector<ScriptedKey> keys, long long cycles, GifTiming timing, GifWriter& writer)
    : HeadlessHost(std::move(keys), true, cycles), timing_(timing), writer_(writer) {}

void GifRecorderHost::showPage(const svc::Page& page, const svc::RgbPalette& palette) {
    HeadlessHost::showPage(page, palette);
    if (!havePending_) {
        // The blank screen the graphics mode starts with.
        pending_ = page;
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
    if (timing_.withDrawing) pending_ = *shown_;
    pendingMs_ = timing_.pacing.strokeMilliseconds;
    pendingIsReplay_ = false;
    havePending_ = true;
}

void GifRecorderHost::pausePasses(long double passes) {
    HeadlessHost::pausePasses(passes);
    if (shown_ && !timing_.withDrawing) pending_ = *shown_;
    pendingMs_ = passes * timing_.pacing.passMilliseconds;
    pendingIsReplay_ = true;
}

void GifRecorderHost::emit(const svc::Page& frame, long double untilMs) {
    // Delays count hundredths of a second; the rounding carries from frame to
    // frame so that the whole stays right.
    gifMs_ = untilMs;
    const long double roundedCs = std::nearbyint(std::min<long double>(untilMs / 10, 1e15L));
    const int delay = static_cast<int>(std::min<long double>(roundedCs - gifCs_, 65535));
    gifCs_ += delay;
    if (error_.empty()) writer_.add(frame, delay, error_);
}

void GifRecorderHost::finishFrame() {
    if (!havePending_) return;
    havePending_ = false;
    if (pendingIsReplay_) {
        emit(pending_, gifMs_ + pendingMs_);
        return;
    }
    // A drawing frame, when the drawing is recorded: the display is sampled
    // every 2/100 s of drawing time and shows the frame on show at that moment.
    const long double endMs = drawingClockMs_ + pendingMs_;
    if (timing_.withDrawing)
        while (gifMs_ < endMs) emit(pending_, gifMs_ + kDrawingSampleMs);
    drawingClockMs_ = endMs;
}

bool GifRecorderHost::finish(std::string& error) {
    finishFrame();
    error = error_;
    return error_.empty();
}

}  // namespace host
