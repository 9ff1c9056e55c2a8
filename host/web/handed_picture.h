// The picture the web host has handed to the page: the colour numbers and
// the palette as RGB bytes, kept where the page reads them. Handing a new
// picture copies only the rows that differ from the one handed before, says
// which they are and, when few dots changed, lists those dots, so that the
// page passes on to its painter only what changed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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
    // Past this many changed dots the rows go whole: four bytes a dot then
    // weigh about as much as the rows.
    static constexpr int kMostListedDots = 12000;

    svc::Page page{};
    std::array<std::uint8_t, 48> rgb{};  // the palette: red, green, blue of each colour in turn
    svc::RgbPalette palette{};
    bool any = false;  // a picture has been handed
    // The dots the last picture changed, each as its offset in the page times
    // 16 plus its colour, in the order of the page; `listed` is false when
    // they are not listed (too many, the first picture, a new palette).
    std::array<std::uint32_t, kMostListedDots> dots{};
    int dotCount = 0;
    bool listed = false;

    // Makes this the picture `shown` through `shownPalette`: the rows that
    // changed, all of them for the first picture and for a new palette.
    RowSpan take(const svc::Page& shown, const svc::RgbPalette& shownPalette);
    std::span<const std::uint32_t> changedDots() const { return {dots.data(), static_cast<std::size_t>(dotCount)}; }
};

}  // namespace host
