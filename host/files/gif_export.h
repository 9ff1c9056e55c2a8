// The replay (and optionally the drawing) as an animated GIF, looping for
// ever, with giflib. Frames are the shown page, each dot a block of whole
// pixels; each stores only the rectangle that changed, unchanged pixels in it
// transparent. A frame encoded before (the same page over the same canvas) is
// written again from its bytes: the replay shows six pages over and over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"
#include "services/host.h"

typedef struct GifFileType GifFileType;

namespace host {

// How big the GIF shows a page. Each dot is `factor` pixels wide, and as many
// tall with square dots. At 4:3 the GIF is 320N x 240N, and its row y shows
// page row floor(5y / 6N): when N is a multiple of 5 every dot is 6N/5 rows
// tall (5x6 at N = 5); otherwise dots are the floor or the ceiling of 6N/5
// rows tall, in a pattern that repeats every five page rows (2,1,1,1,1 at
// N = 1; 3,2,3,2,2 at N = 2). Whole pixels only: the GIF keeps its 16 colours.
struct GifScale {
    int factor = 1;
    bool fourByThree = false;

    int width() const { return svc::kPageWidth * factor; }
    int height() const { return firstRowOf(svc::kPageHeight); }
    // The first GIF row that shows page row `pageRow` (the height for the row
    // below the last): the smallest y with floor(5y / 6N) >= pageRow.
    int firstRowOf(int pageRow) const { return fourByThree ? (6 * factor * pageRow + 4) / 5 : factor * pageRow; }
};

// Where a recording's frames go: the GIF writer, seen through calls the
// program can make on a writer that the files module made (see
// host/files/files_module.h).
class GifOutput {
public:
    virtual ~GifOutput() = default;
    [[nodiscard]] virtual bool open(const std::string& path, const svc::RgbPalette& palette, std::string& error) = 0;
    // A frame and its picture's identity (svc::kNoIdentity when it has none).
    [[nodiscard]] virtual bool add(const svc::Page& frame, svc::PageIdentity identity, long long delayCs,
                                   std::string& error) = 0;
    [[nodiscard]] bool add(const svc::Page& frame, long long delayCs, std::string& error) {
        return add(frame, svc::kNoIdentity, delayCs, error);
    }
    // The picture of this identity, when the writer holds it (null when it
    // does not): it stays as it is until the next add, which may give it as
    // the frame instead of a copy of the page.
    virtual const svc::Page* heldPicture(svc::PageIdentity identity) const = 0;
    [[nodiscard]] virtual bool close(std::string& error) = 0;
    virtual void abandon() = 0;
    // How long the recording is to be, told before open: `cycles` replay
    // cycles, after the drawing with `withDrawing`. A writer that can tell
    // refuses a file its file system has no room for.
    virtual void expectLength(long long /*cycles*/, bool /*withDrawing*/) {}
};

class GifWriter final : public GifOutput {
public:
    // `reuseEncodedFrames` false encodes every frame afresh, even one whose
    // bytes were written before, and knows pictures by their dots alone,
    // never by their identities: the same GIF, more slowly (for tests that
    // compare the two).
    explicit GifWriter(GifScale scale = {}, bool reuseEncodedFrames = true);
    ~GifWriter() override;  // a GIF not closed is abandoned
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // `path` "-" is standard output (not a terminal, not closed when the
    // program started). A regular file (or a new one, or a link, which is
    // replaced, never followed) is written to a temporary file in the same
    // folder and renamed into place by close, so the file is whole or as it
    // was. A FIFO or a character device named as itself is written directly
    // (a FIFO's open waits for its reader until an end signal comes); a
    // block device or a terminal is refused, and so is a scale too large
    // for a GIF (65,535 pixels across). A file that surely takes more (see
    // expectLength and leastBytes) than its file system has free is refused
    // before anything is written, with its estimated size; standard output,
    // a FIFO or a device is not, nor a file system that says no size.
    [[nodiscard]] bool open(const std::string& path, const svc::RgbPalette& palette, std::string& error) override;
    // Adds a frame shown for `delayCs` hundredths of a second. A frame equal
    // to the one before only makes that one last longer; a frame of no time
    // is never seen and is left out. A delay longer than a GIF frame can say
    // (655.35 s) is written as several frames. A picture the writer holds
    // under `identity` is known by it without comparing dots.
    using GifOutput::add;
    [[nodiscard]] bool add(const svc::Page& frame, svc::PageIdentity identity, long long delayCs,
                           std::string& error) override;
    // The last eight pictures written are held (fewer with reuse off: none).
    const svc::Page* heldPicture(svc::PageIdentity identity) const override;
    [[nodiscard]] bool close(std::string& error) override;
    // Gives up: removes what was written (the temporary file; standard
    // output, if a regular file, is cut back to where the GIF began).
    void abandon() override;
    void expectLength(long long cycles, bool withDrawing) override;
    // About how many bytes a GIF of `scale` takes, rather more than less:
    // `cycles` replay cycles, after the drawing with `withDrawing`.
    static double estimatedBytes(GifScale scale, long long cycles, bool withDrawing);
    // Fewer bytes than that GIF takes, surely: what open compares with the
    // room left.
    static double leastBytes(GifScale scale, long long cycles, bool withDrawing);
    // How many frames were written again from the bytes of an earlier one.
    long long framesReused() const { return framesReused_; }

    // The bytes go out in pieces of this size (the last one smaller), and a
    // piece larger than it goes out alone.
    static constexpr std::size_t kWriteChunk = 256 * 1024;

private:
    struct Change;
    class SeenFrames;
    // The frame whose picture is in slot `slot` of seen_.
    [[nodiscard]] bool write(int slot, long long delayCs, std::string& error);
    // mayOverlay: the frame may be shown over a black canvas and taken away after.
    [[nodiscard]] bool writePiece(int slot, int delayCs, bool mayOverlay, std::string& error);
    // The rectangle of `frame` that differs from `canvas`, and the colour of
    // its unchanged pixels.
    static Change changeFrom(const svc::Page& canvas, const svc::Page& frame);
    // A frame's image as giflib encodes it: its descriptor and its codes.
    [[nodiscard]] bool encodeImage(const svc::Page& frame, const svc::Page& canvas, const Change& change);
    // The graphics control extension before a frame, whole (8 bytes).
    [[nodiscard]] static bool controlExtension(int delayCs, bool overlay, int transparent, unsigned char* into);
    static int output(GifFileType* gif, const unsigned char* bytes, int length);
    // Bytes of the GIF, into the buffer (and the frame being captured).
    [[nodiscard]] bool put(const unsigned char* bytes, std::size_t length);
    bool flush();
    std::string failure(int gifCode) const;

    GifScale scale_;
    GifFileType* gif_ = nullptr;
    std::string path_;                         // as given, for messages
    double expectedBytes_ = 0;                 // the GIF's estimated size, 0 when not told
    double leastBytes_ = 0;                    // and the least it can be
    AtomicFile file_;                          // a regular file: written beside it, renamed into place at the end
    int fd_ = -1;                              // where the bytes go
    bool ownsDescriptor_ = false;              // a FIFO or a device opened here
    long long truncateTo_ = -1;                // standard output as a regular file: where the GIF began
    std::unique_ptr<unsigned char[]> buffer_;  // kWriteChunk bytes
    std::size_t buffered_ = 0;
    std::string writeError_;  // why a write failed ("" while none did): later writes are not tried
    bool capturing_ = false;  // the bytes written also go to captured_
    std::vector<unsigned char> captured_;
    // The pages seen lately, the canvas, the frame waiting to be written and
    // the last unseen one among them, and the frames encoded between them.
    std::unique_ptr<SeenFrames> seen_;
    bool reuseEncodedFrames_;
    long long framesReused_ = 0;
    // Where in seen_: the frame waiting for its delay to be known, the last
    // frame too short to be seen (kept in case no frame lasts long enough),
    // the canvas's page once a frame was written.
    bool havePending_ = false;
    int pendingSlot_ = -1;
    long long pendingDelay_ = 0;
    bool haveUnseen_ = false;
    int unseenSlot_ = -1;
    bool haveWritten_ = false;
    int canvasSlot_ = -1;
};

}  // namespace host
