#include "host/files/gif_export.h"

#include <gif_lib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr int kColourCount = 16;
constexpr int kNoTransparent = -1;
constexpr int kLongestDelayCs = 65535;  // what a GIF frame's delay can say
constexpr int kLargestSide = 65535;     // what a GIF's width and height can say
constexpr GifByteType kExtensionIntroducer = 0x21;
constexpr std::size_t kExtensionBytes = 3 + 4 + 1;

// A size as people say it: "3.3 TB", "52 GB", "800 bytes".
std::string sizeText(double bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) return std::to_string(static_cast<long long>(bytes)) + " bytes";
    int unit = 0;
    for (bytes /= 1000; bytes >= 999.5 && unit < 5; ++unit) bytes /= 1000;
    char text[32];
    std::snprintf(text, sizeof text, bytes < 9.95 ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
    return text;
}

std::string gifError(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown GIF error";
}

}  // namespace

// The rectangle of a frame that differs from the canvas, in page dots, and
// the colour its unchanged pixels are written in.
struct GifWriter::Change {
    int left = 0, top = 0, right = svc::kPageWidth - 1, bottom = svc::kPageHeight - 1;
    bool nothingDiffers = false;
    int transparent = kNoTransparent;
};

// The pages written lately, each in a slot, and the frames encoded from one
// to another, kept to be written again. What a frame holds from its image
// descriptor on (the rectangle, which pixels are transparent, the codes)
// follows from the canvas before it and its own page alone, at the writer's
// one scale; its delay and disposal are in the graphics control extension
// before it, kept with it: only a change of delay or disposal is written
// into it, and a frame goes out again as one piece. No two slots hold the
// same picture. A page is known by the identity its picture came with (the
// one of the latest time a slot's picture came with one), or else compared
// whole, never by a digest. Both stores are small and bounded: the replay
// needs six pages and six frames, a few more where its pages are merged.
class GifWriter::SeenFrames {
public:
    struct Frame {
        int canvas = -1, page = -1;  // slots
        int transparent = kNoTransparent;
        // What its graphics control extension says.
        int delayCs = 0;
        bool overlay = false;
        // The extension, image descriptor, code size, data sub-blocks, terminator.
        std::vector<unsigned char> bytes;
        unsigned long long lastUse = 0;
    };

    const svc::Page& page(int slot) const { return slots_[slot].picture; }
    bool black(int slot) const { return slots_[slot].black; }

    // The slot whose picture has this identity, or -1.
    int slotNamed(svc::PageIdentity identity) const {
        for (int s = 0; identity != svc::kNoIdentity && s < kSlots; ++s)
            if (slots_[s].held && slots_[s].identity == identity) return s;
        return -1;
    }

    // The slot that holds `picture`, put in one if none does; the page in the
    // slot least used lately gives way (never those of the slots `keep`), and
    // with it the frames from it and to it. `after` is the slot of the frame
    // that comes before this one.
    int slotOf(const svc::Page& picture, svc::PageIdentity identity, int after, std::array<int, 2> keep) {
        int found = slotNamed(identity);
        // The pages that followed the one before are tried first: in the
        // replay the next page is one of them.
        for (auto f = frames_.begin(); found < 0 && f != frames_.end(); ++f)
            if (f->canvas == after && slots_[f->page].picture == picture) found = f->page;
        for (int s = 0; found < 0 && s < kSlots; ++s)
            if (slots_[s].held && slots_[s].picture == picture) found = s;
        if (found < 0) {
            for (int s = 0; s < kSlots; ++s)
                if (s != keep[0] && s != keep[1] && (found < 0 || slots_[s].lastUse < slots_[found].lastUse)) found = s;
            forgetFramesWith(found);
            Slot& slot = slots_[found];
            slot.picture = picture;
            // Black when every dot is 0 and equals the one after it.
            slot.black = picture[0] == 0 && std::memcmp(picture.data(), picture.data() + 1, picture.size() - 1) == 0;
            slot.held = true;
            slot.identity = svc::kNoIdentity;
        }
        if (identity != svc::kNoIdentity) slots_[found].identity = identity;
        slots_[found].lastUse = ++clock_;
        return found;
    }

    // The frame encoded before from `canvas` to `page`, or none.
    Frame* find(int canvas, int page) {
        for (Frame& f : frames_)
            if (f.canvas == canvas && f.page == page) {
                f.lastUse = ++clock_;
                return &f;
            }
        return nullptr;
    }

    // Keeps a frame just encoded; the frames least used lately give way.
    void keep(int canvas, int page, int transparent, int delayCs, bool overlay, std::vector<unsigned char>&& bytes) {
        if (bytes.size() > kLargestFrameBytes) return;
        while (!frames_.empty() && (frames_.size() >= kFrames || bytesKept_ + bytes.size() > kBytes)) {
            auto oldest = std::min_element(frames_.begin(), frames_.end(),
                                           [](const Frame& a, const Frame& b) { return a.lastUse < b.lastUse; });
            forget(oldest);
        }
        bytesKept_ += bytes.size();
        frames_.push_back({canvas, page, transparent, delayCs, overlay, std::move(bytes), ++clock_});
    }

private:
    static constexpr int kSlots = 8;
    static constexpr std::size_t kFrames = 16;
    static constexpr std::size_t kBytes = std::size_t{4} << 20;
    static constexpr std::size_t kLargestFrameBytes = kBytes / 4;  // a larger frame would push out the rest

    struct Slot {
        svc::Page picture{};
        svc::PageIdentity identity = svc::kNoIdentity;
        bool black = false;
        bool held = false;
        unsigned long long lastUse = 0;
    };

    void forget(std::vector<Frame>::iterator frame) {
        bytesKept_ -= frame->bytes.size();
        frames_.erase(frame);
    }
    void forgetFramesWith(int slot) {
        for (auto f = frames_.begin(); f != frames_.end();)
            if (f->canvas == slot || f->page == slot) {
                bytesKept_ -= f->bytes.size();
                f = frames_.erase(f);
            } else {
                ++f;
            }
    }

    std::array<Slot, kSlots> slots_{};
    std::vector<Frame> frames_;
    std::size_t bytesKept_ = 0;
    unsigned long long clock_ = 0;
};

GifWriter::GifWriter(GifScale scale, bool reuseEncodedFrames)
    : scale_(scale),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kWriteChunk)),
      seen_(std::make_unique<SeenFrames>()),
      reuseEncodedFrames_(reuseEncodedFrames) {}

GifWriter::~GifWriter() {
    if (gif_ || fd_ >= 0) abandon();
}

int GifWriter::output(GifFileType* gif, const unsigned char* bytes, int length) {
    auto* self = static_cast<GifWriter*>(gif->UserData);
    return self->put(bytes, static_cast<std::size_t>(length)) ? length : 0;
}

bool GifWriter::put(const unsigned char* bytes, std::size_t length) {
    if (!writeError_.empty()) return false;
    if (capturing_) captured_.insert(captured_.end(), bytes, bytes + length);
    if (length > kWriteChunk - buffered_) {
        if (!flush()) return false;
        if (length >= kWriteChunk) {
            std::string reason;
            if (!writeAll(fd_, std::string_view(reinterpret_cast<const char*>(bytes), length), reason))
                writeError_ = reason;
            return writeError_.empty();
        }
    }
    std::memcpy(buffer_.get() + buffered_, bytes, length);
    buffered_ += length;
    return true;
}

bool GifWriter::flush() {
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_.get()), buffered_);
    std::string reason;
    if (writeError_.empty() && !writeAll(fd_, bytes, reason)) writeError_ = reason;
    buffered_ = 0;
    return writeError_.empty();
}

std::string GifWriter::failure(int gifCode) const {
    const std::string where = path_ == "-" ? "standard output" : path_;
    if (!writeError_.empty()) return "cannot write " + where + ": " + writeError_;
    return "cannot write " + where + ": " + gifError(gifCode);
}

void GifWriter::expectLength(long long cycles, bool withDrawing) {
    expectedBytes_ = estimatedBytes(scale_, cycles, withDrawing);
    leastBytes_ = leastBytes(scale_, cycles, withDrawing);
}

namespace {

// The bytes of a replay cycle and of the drawing at a scale.
struct SizeFigures {
    double cycle = 0, drawing = 0;
};

// Measured at each factor, and taken 1% larger: the bytes of a replay cycle
// and of the drawing, with square dots and at 4:3. A factor beyond the table
// grows as the factor to the power 1.35, as the last ones do, or with
// `grown` false stays at the last one's (a larger picture never takes fewer).
SizeFigures measuredFigures(GifScale scale, bool grown) {
    struct Measured {
        double cycle, cycleFourByThree, drawing, drawingFourByThree;
    };
    static constexpr Measured kMeasured[] = {
        {3340, 4000, 2289100, 2756590},       {8370, 10010, 5667340, 6749660},
        {14580, 17170, 9881020, 11712410},    {21590, 25820, 14609390, 17346820},
        {29330, 35050, 19881880, 23726910},   {37290, 44650, 25474080, 30577320},
        {45440, 54530, 31368380, 37438280},   {53890, 64780, 37288260, 44703740},
        {62350, 75080, 43270220, 51817330},   {71470, 85640, 49624380, 59410380},
        {80340, 96370, 55981140, 67341260},   {89500, 107310, 62682300, 75052000},
        {99040, 118500, 69173760, 83084210},  {108230, 129740, 75991320, 91088160},
        {118030, 141290, 82957440, 99289620}, {127920, 153120, 89891460, 107743740},
    };
    constexpr int kLargest = static_cast<int>(std::size(kMeasured));
    const int factor = std::max(scale.factor, 1);
    const Measured& measured = kMeasured[std::min(factor, kLargest) - 1];
    const double beyond = grown && factor > kLargest ? std::pow(static_cast<double>(factor) / kLargest, 1.35) : 1;
    return {(scale.fourByThree ? measured.cycleFourByThree : measured.cycle) * beyond,
            (scale.fourByThree ? measured.drawingFourByThree : measured.drawing) * beyond};
}

}  // namespace

double GifWriter::estimatedBytes(GifScale scale, long long cycles, bool withDrawing) {
    const SizeFigures figures = measuredFigures(scale, true);
    constexpr double kHeaderBytes = 1024;
    return kHeaderBytes + (withDrawing ? figures.drawing : 0) +
           figures.cycle * static_cast<double>(std::max(cycles, 0LL));
}

double GifWriter::leastBytes(GifScale scale, long long cycles, bool withDrawing) {
    // The drawing takes what was measured, give or take a few bytes: 1%
    // under it. A replay cycle takes less than the figure says when it
    // follows the drawing or comes first (up to 13% less than the cycles
    // after it, which take what was measured): four fifths of it.
    const SizeFigures figures = measuredFigures(scale, false);
    return (withDrawing ? figures.drawing * 0.98 : 0) +
           figures.cycle * 0.8 * static_cast<double>(std::max(cycles, 0LL));
}

bool GifWriter::open(const std::string& path, const svc::RgbPalette& palette, std::string& error) {
    path_ = path;
    writeError_.clear();
    const auto cannot = [&](const std::string& why) {
        error = "cannot write " + (path == "-" ? std::string("standard output") : path) + ": " + why;
        abandon();
        return false;
    };
    if (scale_.factor < 1 || scale_.width() > kLargestSide || scale_.height() > kLargestSide)
        return cannot("a GIF cannot be " + std::to_string(scale_.width()) + "x" + std::to_string(scale_.height()) +
                      " pixels");
    if (path == "-") {
        if (standardHandleWasClosed(STDOUT_FILENO)) return cannot("it is closed");
        if (isatty(STDOUT_FILENO) == 1) return cannot("it is a terminal (redirect it to a file or a pipe)");
        fd_ = STDOUT_FILENO;
        struct stat out {};
        if (fstat(fd_, &out) == 0 && S_ISREG(out.st_mode)) truncateTo_ = lseek(fd_, 0, SEEK_CUR);
    } else if (const std::optional<std::string> why = openInPlace(path, fd_)) {
        if (!why->empty()) return cannot(*why);
        ownsDescriptor_ = true;
    } else if (file_.create(path, error)) {
        fd_ = file_.descriptor();
        // Refused at once rather than after filling the disk, when it
        // surely cannot fit.
        const double room = static_cast<double>(file_.roomLeft());
        if (room >= 0 && leastBytes_ > room)
            return cannot("it would take about " + sizeText(expectedBytes_) + ", and its file system has " +
                          sizeText(room) + " free");
    } else {
        abandon();
        return false;
    }
    int code = 0;
    gif_ = EGifOpen(this, output, &code);
    if (!gif_) return cannot(gifError(code));
    EGifSetGifVersion(gif_, true);
    GifColorType colours[kColourCount] = {};
    for (int i = 0; i < 16; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    ColorMapObject* map = GifMakeMapObject(kColourCount, colours);
    const bool described = map && EGifPutScreenDesc(gif_, scale_.width(), scale_.height(), 4, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop for ever.
    static const unsigned char kLoop[3] = {1, 0, 0};
    if (!described || EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK || EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK ||
        EGifPutExtensionTrailer(gif_) != GIF_OK) {
        error = failure(gif_->Error);
        abandon();
        return false;
    }
    return true;
}

bool GifWriter::add(const svc::Page& frame, svc::PageIdentity identity, long long delayCs, std::string& error) {
    SeenFrames& seen = *seen_;
    // Without reuse every picture is known by its dots.
    if (!reuseEncodedFrames_) identity = svc::kNoIdentity;
    if (delayCs <= 0) {
        if (!havePending_ && !haveWritten_) {
            unseenSlot_ = seen.slotOf(frame, identity, unseenSlot_, {-1, -1});
            haveUnseen_ = true;
        }
        return true;
    }
    // The frame waiting and the canvas it goes over stay where they are.
    const int slot = seen.slotOf(frame, identity, havePending_ ? pendingSlot_ : canvasSlot_,
                                 {canvasSlot_, havePending_ ? pendingSlot_ : -1});
    if (havePending_ && slot == pendingSlot_) {
        pendingDelay_ += delayCs;
        return true;
    }
    if (havePending_ && !write(pendingSlot_, pendingDelay_, error)) return false;
    pendingSlot_ = slot;
    pendingDelay_ = delayCs;
    havePending_ = true;
    return true;
}

const svc::Page* GifWriter::heldPicture(svc::PageIdentity identity) const {
    if (!reuseEncodedFrames_) return nullptr;
    const int slot = seen_->slotNamed(identity);
    return slot < 0 ? nullptr : &seen_->page(slot);
}

bool GifWriter::write(int slot, long long delayCs, std::string& error) {
    // A GIF delay is 16 bits of hundredths: a longer frame goes in as the
    // frame, kept on the canvas, and then frames that change nothing (one
    // transparent pixel each) until its time is used up.
    const bool split = delayCs > kLongestDelayCs;
    long long left = delayCs;
    do {
        const int piece = static_cast<int>(std::min<long long>(left, kLongestDelayCs));
        if (!writePiece(slot, piece, !split, error)) return false;
        left -= piece;
    } while (left > 0);
    return true;
}

bool GifWriter::controlExtension(int delayCs, bool overlay, int transparent, unsigned char* into) {
    GraphicsControlBlock control{};
    control.DisposalMode = overlay ? DISPOSE_PREVIOUS : DISPOSE_DO_NOT;
    control.DelayTime = delayCs;
    control.TransparentColor = transparent == kNoTransparent ? NO_TRANSPARENT_COLOR : transparent;
    // In one piece, as giflib's EGifPutExtension writes it in three: its
    // introducer and label, the block's length and bytes, and the empty
    // block that ends it.
    into[0] = kExtensionIntroducer, into[1] = GRAPHICS_EXT_FUNC_CODE, into[2] = 4;
    into[kExtensionBytes - 1] = 0;
    return EGifGCBToExtension(&control, into + 3) == 4;
}

bool GifWriter::writePiece(int slot, int delayCs, bool mayOverlay, std::string& error) {
    SeenFrames& seen = *seen_;
    const svc::Page& frame = seen.page(slot);
    SeenFrames::Frame* before = haveWritten_ && reuseEncodedFrames_ ? seen.find(canvasSlot_, slot) : nullptr;
    // On a black canvas a frame is put and then taken away again: the next
    // frame is stored against black, which costs only its own dots, not the
    // dots of both frames.
    const bool overlay = mayOverlay && haveWritten_ && seen.black(canvasSlot_);
    bool ok = true;
    if (before) {
        // The bytes written for this frame last time, with its extension
        // made anew only when it says otherwise now.
        if (before->delayCs != delayCs || before->overlay != overlay) {
            ok = controlExtension(delayCs, overlay, before->transparent, before->bytes.data());
            if (ok) before->delayCs = delayCs, before->overlay = overlay;
        }
        ok = ok && put(before->bytes.data(), before->bytes.size());
        ++framesReused_;
    } else {
        Change change;  // all of the first frame
        if (haveWritten_) change = changeFrom(seen.page(canvasSlot_), frame);
        // Kept only from the second frame on: the first is all of its page
        // whatever the canvas.
        capturing_ = haveWritten_;
        captured_.clear();
        unsigned char extension[kExtensionBytes];
        ok = controlExtension(delayCs, overlay, change.transparent, extension) && put(extension, sizeof extension) &&
             encodeImage(frame, haveWritten_ ? seen.page(canvasSlot_) : frame, change);
        capturing_ = false;
        if (ok && haveWritten_)
            seen.keep(canvasSlot_, slot, change.transparent, delayCs, overlay, std::move(captured_));
    }
    if (!ok) {
        error = failure(gif_->Error);
        return false;
    }
    if (!overlay) canvasSlot_ = slot;
    haveWritten_ = true;
    return true;
}

GifWriter::Change GifWriter::changeFrom(const svc::Page& canvas, const svc::Page& frame) {
    // Only the rectangle that differs from the canvas is stored. Its
    // unchanged pixels are written in a colour that the changed ones do not
    // use, named transparent for this frame: the colour table stays at 16
    // entries, which keeps the codes short.
    constexpr int w = svc::kPageWidth;
    Change change;
    change.left = w, change.top = svc::kPageHeight, change.right = -1, change.bottom = -1;
    std::array<bool, kColourCount> used{};
    for (int y = 0; y < svc::kPageHeight; ++y) {
        const std::uint8_t* now = frame.data() + y * w;
        const std::uint8_t* was = canvas.data() + y * w;
        if (std::memcmp(now, was, w) == 0) continue;
        int first = 0, last = w - 1;
        while (now[first] == was[first]) ++first;
        while (now[last] == was[last]) --last;
        for (int x = first; x <= last; ++x)
            if (now[x] != was[x]) used[now[x] & 15] = true;
        change.left = std::min(change.left, first), change.right = std::max(change.right, last);
        change.top = std::min(change.top, y), change.bottom = y;
    }
    change.nothingDiffers = change.right < 0;
    if (change.nothingDiffers) change.left = change.top = change.right = change.bottom = 0;
    for (int c = kColourCount - 1; c >= 0 && change.transparent == kNoTransparent; --c)
        if (!used[c]) change.transparent = c;
    return change;
}

bool GifWriter::encodeImage(const svc::Page& frame, const svc::Page& canvas, const Change& change) {
    // The rectangle is found on the page and then scaled: every dot in it
    // becomes its block of pixels.
    constexpr int w = svc::kPageWidth;
    const int factor = scale_.factor;
    const int width = change.right - change.left + 1;
    // Where the rectangle lies in the GIF; when nothing differs, one
    // transparent pixel.
    const int gifLeft = change.left * factor, gifTop = scale_.firstRowOf(change.top);
    const int gifWidth = change.nothingDiffers ? 1 : width * factor;
    const int gifHeight = change.nothingDiffers ? 1 : scale_.firstRowOf(change.bottom + 1) - gifTop;
    bool ok = EGifPutImageDesc(gif_, gifLeft, gifTop, gifWidth, gifHeight, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(width * factor));
    for (int y = change.top; ok && y <= change.bottom; ++y) {
        const std::uint8_t* now = frame.data() + y * w + change.left;
        const std::uint8_t* was = canvas.data() + y * w + change.left;
        for (int x = 0; x < width; ++x) {
            const bool unchanged = change.transparent != kNoTransparent && now[x] == was[x];
            const auto pixel = static_cast<GifPixelType>(unchanged ? change.transparent : (now[x] & 15));
            std::fill_n(line.begin() + x * factor, factor, pixel);
        }
        // The page row once for each GIF row that shows it.
        const int rows = change.nothingDiffers ? 1 : scale_.firstRowOf(y + 1) - scale_.firstRowOf(y);
        for (int r = 0; ok && r < rows; ++r) ok = EGifPutLine(gif_, line.data(), gifWidth) == GIF_OK;
    }
    return ok;
}

bool GifWriter::close(std::string& error) {
    if (!gif_) {
        error = failure(0) + " (given up)";
        return false;
    }
    if (!havePending_ && !haveWritten_ && haveUnseen_) {
        // Every frame was too short to be seen (the fastest replay): the GIF
        // still needs a picture, so it shows the last one, still.
        pendingSlot_ = unseenSlot_;
        pendingDelay_ = 0;
        havePending_ = true;
    }
    bool ok = !havePending_ || write(pendingSlot_, pendingDelay_, error);
    havePending_ = false;
    int code = 0;
    const int closed = EGifCloseFile(gif_, &code);  // writes the trailer through output()
    gif_ = nullptr;
    if (ok && (closed != GIF_OK || !flush())) {
        error = failure(code);
        ok = false;
    }
    if (ok && ownsDescriptor_) {
        const int descriptor = fd_;
        fd_ = -1;
        ownsDescriptor_ = false;
        if (::close(descriptor) != 0 && errno != EINTR) {
            writeError_ = std::strerror(errno);
            error = failure(0);
            ok = false;
        }
    }
    // The whole file on disk, then renamed over the old one (or a link
    // planted in its place), which stays until then.
    if (ok && !file_.temporaryPath().empty() && !file_.commit(error)) ok = false;
    if (!ok) {
        abandon();
        return false;
    }
    fd_ = -1;
    return true;
}

void GifWriter::abandon() {
    if (gif_) {
        if (writeError_.empty()) writeError_ = std::strerror(ECANCELED);  // the trailer goes nowhere
        int code = 0;
        EGifCloseFile(gif_, &code);
        gif_ = nullptr;
    }
    buffered_ = 0;
    if (truncateTo_ >= 0 && fd_ >= 0 && ftruncate(fd_, truncateTo_) == 0) lseek(fd_, truncateTo_, SEEK_SET);
    truncateTo_ = -1;
    if (ownsDescriptor_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ownsDescriptor_ = false;
    file_.abandon();
    havePending_ = false;
}

}  // namespace host
