// The pictures the window keeps in the display server: a page that the
// replay shows again and again is scaled once, kept there as a picture of
// the whole window, and shown again by one copy in the server instead of
// being drawn and sent anew. This is their bookkeeping, apart from the
// display: which page each picture shows, for which window size and
// palette, and whether there is room for one more.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "services/host.h"

namespace host {

class KeptPictures {
public:
    // The display's handle of a kept picture (an X pixmap).
    using Handle = unsigned long;
    // What every kept picture was made for.
    struct Look {
        int width = 0, height = 0;  // the window's, in pixels
        svc::RgbPalette palette{};
        bool operator==(const Look&) const = default;
    };
    struct Kept {
        svc::Page page;
        Handle handle;
    };
    // Bounds on the display server's memory: at most this many pictures,
    // and at most this many bytes of them at 4 bytes a pixel.
    static constexpr std::size_t kMostPictures = 8;
    static constexpr std::size_t kMostBytes = std::size_t{96} << 20;

    // The picture kept of `page` for `look`, if there is one. The search
    // begins after the picture found last: the replay shows its pages in
    // the order they were kept.
    const Kept* find(const svc::Page& page, const Look& look);
    // Whether one more picture for `look` may be kept. When the pictures
    // kept are for another look, they are given up first, and their
    // handles added to `dropped` for the caller to free. When the room is
    // full nothing is given up: the pages kept are the ones shown again and
    // again, and a page that does not fit is drawn as before.
    bool roomFor(const Look& look, std::vector<Handle>& dropped);
    // Keeps `handle` as the picture of `page` for `look` (roomFor(look)
    // first); false, and nothing kept, when the pictures are for another look.
    bool keep(const svc::Page& page, const Look& look, Handle handle);
    // Gives up every picture, their handles added to `dropped`.
    void dropAll(std::vector<Handle>& dropped);

    const Look& look() const { return look_; }
    std::size_t size() const { return kept_.size(); }

private:
    Look look_{};
    std::vector<std::unique_ptr<Kept>> kept_;
    std::size_t next_ = 0;  // where the next search begins
};

}  // namespace host
