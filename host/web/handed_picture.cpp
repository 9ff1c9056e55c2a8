#include "host/web/handed_picture.h"

#include <cstring>

namespace host {

namespace {

// Eight colour numbers at a time: the C library's comparison goes byte by
// byte in WebAssembly.
bool rowsEqual(const std::uint8_t* a, const std::uint8_t* b) {
    static_assert(svc::kPageWidth % 8 == 0);
    for (int x = 0; x < svc::kPageWidth; x += 8) {
        std::uint64_t wordA, wordB;
        std::memcpy(&wordA, a + x, 8);
        std::memcpy(&wordB, b + x, 8);
        if (wordA != wordB) return false;
    }
    return true;
}

bool rowEqual(const svc::Page& a, const svc::Page& b, int y) {
    const std::size_t offset = static_cast<std::size_t>(y) * svc::kPageWidth;
    return rowsEqual(a.data() + offset, b.data() + offset);
}

}  // namespace

RowSpan differingRows(const svc::Page& a, const svc::Page& b) {
    int top = 0;
    while (top < svc::kPageHeight && rowEqual(a, b, top)) ++top;
    if (top == svc::kPageHeight) return {};
    int bottom = svc::kPageHeight;
    while (rowEqual(a, b, bottom - 1)) --bottom;
    return {top, bottom};
}

RowSpan HandedPicture::take(const svc::Page& shown, const svc::RgbPalette& shownPalette) {
    const bool newPalette = !any || shownPalette != palette;
    const RowSpan rows = newPalette ? kAllRows : differingRows(page, shown);
    if (rows.empty()) return rows;
    const std::size_t from = static_cast<std::size_t>(rows.top) * svc::kPageWidth;
    const std::size_t length = static_cast<std::size_t>(rows.bottom - rows.top) * svc::kPageWidth;
    std::memcpy(page.data() + from, shown.data() + from, length);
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

}  // namespace host
