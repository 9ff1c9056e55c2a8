#include "host/window/kept_pictures.h"

namespace host {

const KeptPictures::Kept* KeptPictures::find(const svc::Page& page, const Look& look) {
    if (kept_.empty() || look != look_) return nullptr;
    for (std::size_t tried = 0; tried < kept_.size(); ++tried) {
        const std::size_t at = (next_ + tried) % kept_.size();
        if (kept_[at]->page == page) {
            next_ = (at + 1) % kept_.size();
            return kept_[at].get();
        }
    }
    return nullptr;
}

bool KeptPictures::roomFor(const Look& look, std::vector<Handle>& dropped) {
    if (look != look_) {
        dropAll(dropped);
        look_ = look;
    }
    if (look.width <= 0 || look.height <= 0) return false;
    const std::size_t pictureBytes = std::size_t{4} * static_cast<std::size_t>(look.width) * look.height;
    return kept_.size() < kMostPictures && (kept_.size() + 1) * pictureBytes <= kMostBytes;
}

bool KeptPictures::keep(const svc::Page& page, const Look& look, Handle handle) {
    if (look != look_) return false;
    kept_.push_back(std::make_unique<Kept>(Kept{page, handle}));
    return true;
}

void KeptPictures::dropAll(std::vector<Handle>& dropped) {
    for (const auto& kept : kept_) dropped.push_back(kept->handle);
    kept_.clear();
    next_ = 0;
}

}  // namespace host
