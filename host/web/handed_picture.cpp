/*
 * Finds what changed between the picture handed last and a new one, and keeps numbers for pictures
 * shown before. A take compares whole rows from both ends, lists single dots inside that span, and
 * only then overwrites the kept copy. The kept pictures live in two rings, one of numbers and one
 * of names, each with its own next position.
 */
#include "host/web/handed_picture.h"

#include <cstring>

namespace host {

namespace {

constexpr std::size_t kWord = 8;

// Eight colour numbers at a time: the C library's comparison goes byte by
// byte in WebAssembly.
std::uint64_t wordAt(const std::uint8_t* bytes) {
    std::uint64_t word;
    // Copying the bytes out keeps the read valid at an address not aligned for a 64-bit integer.
    std::memcpy(&word, bytes, kWord);
    return word;
}

bool rowEqual(const svc::Page& a, const svc::Page& b, int y) {
    static_assert(svc::kPageWidth % kWord == 0);
    const std::size_t start = static_cast<std::size_t>(y) * svc::kPageWidth;
    for (std::size_t x = start; x < start + svc::kPageWidth; x += kWord)
        if (wordAt(a.data() + x) != wordAt(b.data() + x)) return false;
    return true;
}

}  // namespace

RowSpan differingRows(const svc::Page& a, const svc::Page& b) {
    int top = 0;
    while (top < svc::kPageHeight && rowEqual(a, b, top)) ++top;
    if (top == svc::kPageHeight) return {};
    // Row `top` is known to differ, so the upward search needs no bound: it stops at top + 1 at
    // the latest.
    int bottom = svc::kPageHeight;
    while (rowEqual(a, b, bottom - 1)) --bottom;
    return {top, bottom};
}

RowSpan HandedPicture::take(const svc::Page& shown, const svc::RgbPalette& shownPalette) {
    const bool newPalette = !any || shownPalette != palette;
    const RowSpan rows = newPalette ? kAllRows : differingRows(page, shown);
    dotCount = 0;
    listed = !newPalette;
    if (rows.empty()) return rows;
    const std::size_t from = static_cast<std::size_t>(rows.top) * svc::kPageWidth;
    const std::size_t to = static_cast<std::size_t>(rows.bottom) * svc::kPageWidth;
    for (std::size_t word = from; listed && word < to; word += kWord) {
        if (wordAt(page.data() + word) == wordAt(shown.data() + word)) continue;
        for (std::size_t i = word; i < word + kWord; ++i) {
            if (page[i] == shown[i]) continue;
            if (dotCount == kMostListedDots) {
                listed = false;
                dotCount = 0;
                // This leaves only the inner loop; the cleared `listed` ends the outer one.
                break;
            }
            // Offset 645 in colour 7 becomes 645 * 16 + 7 = 10327.
            dots[static_cast<std::size_t>(dotCount++)] = static_cast<std::uint32_t>(i) << 4 | (shown[i] & 15u);
        }
    }
    // Must follow the listing, which compares against the old dots.
    std::memcpy(page.data() + from, shown.data() + from, to - from);
    if (newPalette) {
        palette = shownPalette;
        for (std::size_t k = 0; k < palette.size(); ++k) {
            rgb[3 * k] = palette[k].red;
            rgb[3 * k + 1] = palette[k].green;
            rgb[3 * k + 2] = palette[k].blue;
        }
    }
    any = true;
    return rows;
}

int KeptPictures::find(svc::PageIdentity identity) const {
    for (const Name& known : names)
        if (known.identity == identity) return known.number;
    return -1;
}

int KeptPictures::keep(svc::PageIdentity identity) {
    const int number = nextNumber;
    nextNumber = (nextNumber + 1) % kCount;
    // Names of the reused number go first, or find would give the new picture for an old identity.
    for (Name& known : names)
        if (known.number == number) known = {};
    name(identity, number);
    return number;
}

void KeptPictures::name(svc::PageIdentity identity, int number) {
    names[static_cast<std::size_t>(nextName)] = {identity, number};
    nextName = (nextName + 1) % kNames;
}

}  // namespace host
