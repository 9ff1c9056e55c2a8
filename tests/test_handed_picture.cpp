// The picture the web host hands to its page: which rows and dots a new
// picture changes, and that the handed copy then equals it; the pictures
// the page keeps by number, and the identities that name them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/web/handed_picture.h"
#include "services/screen.h"

namespace {

using host::HandedPicture;
using host::KeptPictures;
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
        EXPECT_FALSE(handed->listed) << c.what << ": the first picture goes whole";
        EXPECT_EQ(handed->take(*drawn, palette), c.rows) << c.what;
        EXPECT_EQ(handed->page, *drawn) << c.what;
        // The changed dots, in the order of the page: its offset times 16 plus its colour.
        std::vector<std::uint32_t> expected;
        for (const Dot& dot : c.dots)
            expected.push_back(static_cast<std::uint32_t>(dot.y * 320 + dot.x) * 16 + dot.colour);
        EXPECT_TRUE(handed->listed) << c.what;
        EXPECT_EQ(std::vector<std::uint32_t>(handed->changedDots().begin(), handed->changedDots().end()), expected)
            << c.what;
        EXPECT_TRUE(handed->take(*drawn, palette).empty()) << c.what << ": the same picture again";
    }
}

// Changed dots are listed up to a limit; past it the rows go whole.
TEST(HandedPicture, ManyChangedDotsGoAsWholeRows) {
    const svc::RgbPalette palette = svc::standardPalette();
    auto blank = std::make_unique<svc::Page>();
    for (const int changed : {HandedPicture::kMostListedDots, HandedPicture::kMostListedDots + 1}) {
        auto drawn = std::make_unique<svc::Page>();
        for (int i = 0; i < changed; ++i) (*drawn)[static_cast<std::size_t>(5 * i)] = 9;
        auto handed = std::make_unique<HandedPicture>();
        handed->take(*blank, palette);
        const int last = 5 * (changed - 1);
        EXPECT_EQ(handed->take(*drawn, palette), (RowSpan{0, last / 320 + 1})) << changed;
        EXPECT_EQ(handed->listed, changed <= HandedPicture::kMostListedDots) << changed;
        EXPECT_EQ(static_cast<int>(handed->changedDots().size()), handed->listed ? changed : 0) << changed;
        EXPECT_EQ(handed->page, *drawn) << changed;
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
    EXPECT_FALSE(handed->listed) << "every dot shows anew";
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
        ASSERT_EQ(handed->changedDots().size(), 1u) << "x " << x;
        EXPECT_EQ(handed->changedDots()[0], static_cast<std::uint32_t>(100 * 320 + x) * 16 + 9) << "x " << x;
    }
}

// Once the page shows another picture than the handed one, the next goes whole.
TEST(HandedPicture, AForgottenPictureIsHandedWhole) {
    const svc::RgbPalette palette = svc::standardPalette();
    auto page = std::make_unique<svc::Page>();
    (*page)[640] = 9;
    auto handed = std::make_unique<HandedPicture>();
    handed->take(*page, palette);
    handed->forget();
    (*page)[641] = 12;
    EXPECT_EQ(handed->take(*page, palette), host::kAllRows);
    EXPECT_FALSE(handed->listed);
    EXPECT_EQ(handed->page, *page);
}

TEST(KeptPictures, EachPictureIsFoundByItsIdentitiesUnderItsNumber) {
    KeptPictures kept;
    EXPECT_EQ(kept.find(svc::kNoIdentity), -1);
    EXPECT_EQ(kept.find(7), -1);
    EXPECT_EQ(kept.keep(7), 0);
    EXPECT_EQ(kept.keep(8), 1);
    kept.name(9, 1);  // an equal picture of another identity
    EXPECT_EQ(kept.find(7), 0);
    EXPECT_EQ(kept.find(8), 1);
    EXPECT_EQ(kept.find(9), 1);
    EXPECT_EQ(kept.find(svc::kNoIdentity), -1) << "no identity names a kept picture";
    kept.forget();
    for (const svc::PageIdentity identity : {7, 8, 9}) EXPECT_EQ(kept.find(identity), -1) << identity;
}

// A new picture takes the number of the one kept longest, and none of the
// identities that named that one finds the new picture.
TEST(KeptPictures, ANumberTakenAgainForgetsEveryIdentityOfItsPicture) {
    KeptPictures kept;
    for (int k = 0; k < KeptPictures::kCount; ++k) EXPECT_EQ(kept.keep(100 + k), k);
    kept.name(200, 0);
    kept.name(201, 1);
    EXPECT_EQ(kept.keep(300), 0);
    EXPECT_EQ(kept.find(300), 0);
    EXPECT_EQ(kept.find(100), -1);
    EXPECT_EQ(kept.find(200), -1);
    EXPECT_EQ(kept.find(201), 1) << "the other pictures stay";
    for (int k = 1; k < KeptPictures::kCount; ++k) EXPECT_EQ(kept.find(100 + k), k);
}

// More identities than names: the oldest name goes, and its identity is no
// longer found, never found under another picture's number.
TEST(KeptPictures, TheOldestNameMakesRoomForANewOne) {
    KeptPictures kept;
    const int number = kept.keep(1);
    for (int k = 2; k <= KeptPictures::kNames; ++k) kept.name(static_cast<svc::PageIdentity>(k), number);
    EXPECT_EQ(kept.find(1), number);
    kept.name(1000, number);
    EXPECT_EQ(kept.find(1), -1);
    EXPECT_EQ(kept.find(1000), number);
    EXPECT_EQ(kept.find(2), number);
}

}  // namespace
