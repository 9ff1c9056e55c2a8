// The pictures the window keeps in the display server: pictures of the
// whole window, each of a page, shown by one copy in the server. The pages
// the cartoon shows come back again and again, alike or nearly (the
// drawing goes round its ring of pages, the replay shows the same six): a
// page is shown from the kept picture of the page nearest it, with only
// the dots that differ drawn into that picture first. This is their
// bookkeeping, apart from the display: which page each picture shows, for
// which window size and palette, and whether there is room for one more.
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

    // The picture kept for `look` whose page differs from `page` in the
    // fewest words of eight dots (their count in `differing`), or none. The
    // search begins after the picture found last, and ends at one alike:
    // the replay shows its pages in turn. The caller that draws `page` into
    // the picture found also sets the picture's page to it.
    Kept* nearest(const svc::Page& page, const Look& look, std::size_t& differing);
    // The words of eight dots in which two pages differ.
    static std::size_t differingWords(const svc::Page& a, const svc::Page& b);
    // Whether one more picture for `look` may be kept. When the pictures
    // kept are for another look, they are given up first, and their
    // handles added to `dropped` for the caller to free. When the room is
    // full nothing is given up: the pages kept are the ones shown again and
    // again, and the rest are drawn as before.
    bool roomFor(const Look& look, std::vector<Handle>& dropped);
    // Keeps `handle` as the picture of `page` for `look` (roomFor(look)
    // first); none, and nothing kept, when the pictures are for another look.
    Kept* keep(const svc::Page& page, const Look& look, Handle handle);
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
