// The picture the web host has handed to the page: the colour numbers and
// the palette as RGB bytes, kept where the page reads them when it paints.
// Handing a new picture copies only the rows that differ from the one handed
// before, and says which they are, so that the page converts and puts on its
// canvas only those.
#pragma once

#include <array>
#include <cstdint>

#include "services/host.h"

namespace host {

// Rows top (included) to bottom (excluded); none when top >= bottom.
struct RowSpan {
    int top = 0;
    int bottom = 0;
    bool empty() const { return top >= bottom; }
    bool operator==(const RowSpan&) const = default;
};

inline constexpr RowSpan kAllRows{0, svc::kPageHeight};

// The first to the last row where `a` and `b` differ.
RowSpan differingRows(const svc::Page& a, const svc::Page& b);

struct HandedPicture {
    svc::Page page{};
    std::array<std::uint8_t, 48> rgb{};  // the palette: red, green, blue of each colour in turn
    svc::RgbPalette palette{};
    bool any = false;  // a picture has been handed

    // Makes this the picture `shown` through `shownPalette`: the rows that
    // changed, all of them for the first picture and for a new palette.
    RowSpan take(const svc::Page& shown, const svc::RgbPalette& shownPalette);
};

}  // namespace host
