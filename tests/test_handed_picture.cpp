// The picture the web host hands to its page: which rows a new picture
// changes, and that the handed copy then equals it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/web/handed_picture.h"
#include "services/screen.h"

namespace {

using host::HandedPicture;
using host::RowSpan;

struct Dot {
    int x, y;
    std::uint8_t colour;
};

// Handed a blank page first, then the dots; the rows that second picture
// changes.
TEST(HandedPicture, ChangedRowsAreTheFirstToTheLastThatDiffer) {
    struct Case {
        const char* what;
        std::vector<Dot> dots;
        RowSpan rows;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"the first dot of the top row", {{0, 0, 9}}, {0, 1}},
        {"the last dot of the bottom row", {{319, 199, 12}}, {199, 200}},
        {"a dot in the middle of a row", {{161, 57, 9}}, {57, 58}},
        {"dots far apart, the rows between unchanged", {{3, 20, 9}, {300, 150, 12}}, {20, 151}},
        {"the top and the bottom row", {{7, 0, 9}, {8, 199, 9}}, {0, 200}},
    };
    const svc::RgbPalette palette = svc::standardPalette();
    for (const Case& c : cases) {
        auto blank = std::make_unique<svc::Page>();
        auto drawn = std::make_unique<svc::Page>();
        for (const Dot& dot : c.dots) (*drawn)[dot.y * svc::kPageWidth + dot.x] = dot.colour;
        auto handed = std::make_unique<HandedPicture>();
        EXPECT_EQ(handed->take(*blank, palette), host::kAllRows) << c.what << ": the first picture is all new";
        EXPECT_EQ(handed->take(*drawn, palette), c.rows) << c.what;
        EXPECT_EQ(handed->page, *drawn) << c.what;
        EXPECT_TRUE(handed->take(*drawn, palette).empty()) << c.what << ": the same picture again";
    }
}

TEST(HandedPicture, ANewPaletteChangesEveryRowAndItsColours) {
    auto page = std::make_unique<svc::Page>();
    (*page)[1000] = 12;
    svc::RgbPalette palette = svc::standardPalette();
    auto handed = std::make_unique<HandedPicture>();
    handed->take(*page, palette);
    EXPECT_EQ(handed->rgb[3 * 12], 0xff);
    EXPECT_EQ(handed->rgb[3 * 12 + 1], 0x55);
    EXPECT_EQ(handed->rgb[3 * 12 + 2], 0x55);
    palette[12] = {1, 2, 3};
    EXPECT_EQ(handed->take(*page, palette), host::kAllRows);
    EXPECT_EQ((std::vector<std::uint8_t>(handed->rgb.begin() + 36, handed->rgb.begin() + 39)),
              (std::vector<std::uint8_t>{1, 2, 3}));
}

// Every dot of a row counts, the ones the word-wise comparison reads in the
// middle of a word as much as the ones at its ends.
TEST(HandedPicture, EachDotOfARowIsCompared) {
    const svc::RgbPalette palette = svc::standardPalette();
    auto blank = std::make_unique<svc::Page>();
    auto handed = std::make_unique<HandedPicture>();
    for (int x = 0; x < svc::kPageWidth; ++x) {
        handed->take(*blank, palette);
        auto drawn = std::make_unique<svc::Page>();
        (*drawn)[100 * svc::kPageWidth + x] = 9;
        EXPECT_EQ(handed->take(*drawn, palette), (RowSpan{100, 101})) << "x " << x;
    }
}

}  // namespace
