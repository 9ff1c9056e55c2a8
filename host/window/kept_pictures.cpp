/*
 * Keeps a list of pages with their picture handles, all for one look, and finds the closest by
 * comparing pages in eight-byte words. Handles are never freed here: they go out through
 * `dropped`. A change of look takes effect only in roomFor, so it must come before keep.
 */
#include "host/window/kept_pictures.h"

#include <cstdint>
#include <cstring>

namespace host {

KeptPictures::Kept* KeptPictures::nearest(const svc::Page& page, const Look& look, std::size_t& differing) {
    if (kept_.empty() || look != look_) return nullptr;
    std::size_t best = next_, fewest = static_cast<std::size_t>(-1);
    for (std::size_t tried = 0; tried < kept_.size() && fewest > 0; ++tried) {
        const std::size_t at = (next_ + tried) % kept_.size();
        const std::size_t words = differingWords(kept_[at]->page, page);
        if (words < fewest) fewest = words, best = at;
    }
    // With six pictures shown in turn, a match at 2 starts the next search at 3, which then
    // matches on its first try.
    next_ = (best + 1) % kept_.size();
    differing = fewest;
    return kept_[best].get();
}

std::size_t KeptPictures::differingWords(const svc::Page& a, const svc::Page& b) {
    static_assert(sizeof(svc::Page) % 8 == 0);
    std::size_t count = 0;
    for (std::size_t at = 0; at < a.size(); at += 8) {
        std::uint64_t wordA = 0, wordB = 0;
        std::memcpy(&wordA, a.data() + at, 8);
        std::memcpy(&wordB, b.data() + at, 8);
        count += wordA != wordB;
    }
    return count;
}

bool KeptPictures::roomFor(const Look& look, std::vector<Handle>& dropped) {
    if (look != look_) {
        dropAll(dropped);
        look_ = look;
    }
    // Checked after the drop, so an empty window still gives up the old pictures.
    if (look.width <= 0 || look.height <= 0) return false;
    const std::size_t pictureBytes = std::size_t{4} * static_cast<std::size_t>(look.width) * look.height;
    // At 3840 by 2160 a picture takes 33177600 bytes: three fit in 100663296, a fourth does not.
    return kept_.size() < kMostPictures && (kept_.size() + 1) * pictureBytes <= kMostBytes;
}

KeptPictures::Kept* KeptPictures::keep(const svc::Page& page, const Look& look, Handle handle) {
    if (look != look_) return nullptr;
    // Each entry has its own allocation, so pointers handed out earlier survive the vector's
    // growth.
    kept_.push_back(std::make_unique<Kept>(Kept{page, handle}));
    return kept_.back().get();
}

void KeptPictures::dropAll(std::vector<Handle>& dropped) {
    for (const auto& kept : kept_) dropped.push_back(kept->handle);
    kept_.clear();
    next_ = 0;
}

}  // namespace host
