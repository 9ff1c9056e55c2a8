// The picture the web host has handed to the page: the colour numbers and
// the palette as RGB bytes, kept where the page reads them. Handing a new
// picture copies only the rows that differ from the one handed before, says
// which they are and, when few dots changed, lists those dots, so that the
// page passes on to its painter only what changed. In the replay, where the
// same six pictures come again and again, the painter keeps the pictures it
// was handed by number, and one known again by its page's identity goes as
// that number alone.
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
    // The page no longer shows this picture (it shows a kept one): the next
    // picture goes whole.
    void forget() { any = false; }
    std::span<const std::uint32_t> changedDots() const { return {dots.data(), static_cast<std::size_t>(dotCount)}; }
};

// The pictures the page keeps, by number, and the identities that name
// them: the pictures of the replay's pages, all through the palette of the
// picture handed last. Equal pictures of different identities may share a
// number. A new picture takes the number of the one kept longest, and the
// identities that named that one are forgotten.
struct KeptPictures {
    static constexpr int kCount = 8;
    static constexpr int kNames = 16;
    struct Name {
        svc::PageIdentity identity = svc::kNoIdentity;
        int number = -1;
    };
    std::array<Name, kNames> names{};
    int nextName = 0;    // where the next name goes, in place of the oldest
    int nextNumber = 0;  // the number the next picture is kept under

    // The number the picture of `identity` is kept under, or -1.
    int find(svc::PageIdentity identity) const;
    // Keeps the picture of `identity`: the number it is kept under.
    int keep(svc::PageIdentity identity);
    // `identity` names the picture kept under `number` too.
    void name(svc::PageIdentity identity, int number);
    void forget() { names.fill({}); }
};

}  // namespace host
