// The bookkeeping of the pictures the window keeps in the display server:
// which page a kept picture shows, which is nearest a page, for which window
// size and palette, and how many may be kept.
#include <gtest/gtest.h>

#include <vector>

#include "host/window/kept_pictures.h"

namespace {

using host::KeptPictures;

// Page `n`: one dot of colour 9 at dot n, the rest black.
svc::Page pageWithDotAt(int n) {
    svc::Page page{};
    page[static_cast<std::size_t>(n)] = 9;
    return page;
}

KeptPictures::Look lookOf(int width, int height, std::uint8_t red = 0) {
    KeptPictures::Look look{width, height, {}};
    look.palette[9] = {red, 0x55, 0xFF};
    return look;
}

// The picture kept of exactly `page`, or none.
const KeptPictures::Kept* pictureOf(KeptPictures& kept, const svc::Page& page, const KeptPictures::Look& look) {
    std::size_t differing = 0;
    const KeptPictures::Kept* found = kept.nearest(page, look, differing);
    return found && differing == 0 ? found : nullptr;
}

// Keeps pages 0 to count - 1 with handles 100 + n; each must find room.
void keepPages(KeptPictures& kept, int count, const KeptPictures::Look& look) {
    for (int n = 0; n < count; ++n) {
        std::vector<KeptPictures::Handle> dropped;
        ASSERT_TRUE(kept.roomFor(look, dropped)) << "page " << n;
        ASSERT_TRUE(dropped.empty());
        ASSERT_TRUE(kept.keep(pageWithDotAt(n), look, 100 + static_cast<KeptPictures::Handle>(n)));
    }
}

TEST(KeptPictures, FindsEachPageItsOwnPictureInAnyOrder) {
    KeptPictures kept;
    const auto look = lookOf(1280, 960);
    keepPages(kept, 6, look);
    // In turn, as the replay shows them, then backwards and skipping.
    for (const int n : {0, 1, 2, 3, 4, 5, 0, 1, 5, 4, 2, 2, 3, 0}) {
        const KeptPictures::Kept* found = pictureOf(kept, pageWithDotAt(n), look);
        ASSERT_NE(found, nullptr) << "page " << n;
        EXPECT_EQ(found->handle, 100u + n);
        EXPECT_EQ(found->page, pageWithDotAt(n));
    }
    EXPECT_EQ(pictureOf(kept, pageWithDotAt(6), look), nullptr);  // never kept
    EXPECT_EQ(pictureOf(kept, svc::Page{}, look), nullptr);
}

TEST(KeptPictures, TheNearestIsThePictureWithTheFewestDifferingWords) {
    KeptPictures kept;
    const auto look = lookOf(1280, 960);
    // Three pages: dots 0 to 9 set, 100 to 199, and 1,000 to 1,399 (one word of eight dots each).
    const auto dotsFrom = [](int first, int words) {
        svc::Page page{};
        for (int w = 0; w < words; ++w) page[static_cast<std::size_t>(first + 8 * w)] = 12;
        return page;
    };
    const svc::Page pages[] = {dotsFrom(0, 2), dotsFrom(800, 13), dotsFrom(8000, 50)};
    for (KeptPictures::Handle n = 0; n < 3; ++n) {
        std::vector<KeptPictures::Handle> dropped;
        ASSERT_TRUE(kept.roomFor(look, dropped));
        ASSERT_TRUE(kept.keep(pages[n], look, n));
    }
    EXPECT_EQ(KeptPictures::differingWords(pages[0], pages[0]), 0u);
    EXPECT_EQ(KeptPictures::differingWords(pages[0], pages[2]), 52u);
    EXPECT_EQ(KeptPictures::differingWords(svc::Page{}, pages[1]), 13u);
    struct Case {
        svc::Page page;
        KeptPictures::Handle nearest;
        std::size_t differing;
    };
    svc::Page nearTheThird = pages[2];
    nearTheThird[8000] = 0;
    nearTheThird[60000] = 9;
    nearTheThird[60001] = 9;  // the same word
    const Case cases[] = {{pages[1], 1, 0}, {nearTheThird, 2, 2}, {svc::Page{}, 0, 2}, {dotsFrom(800, 12), 1, 1}};
    for (const Case& c : cases) {
        std::size_t differing = 99;
        KeptPictures::Kept* found = kept.nearest(c.page, look, differing);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->handle, c.nearest);
        EXPECT_EQ(differing, c.differing);
    }
    // A picture drawn anew shows its new page.
    std::size_t differing = 0;
    kept.nearest(nearTheThird, look, differing)->page = nearTheThird;
    EXPECT_EQ(kept.nearest(nearTheThird, look, differing)->handle, 2u);
    EXPECT_EQ(differing, 0u);
}

TEST(KeptPictures, APictureShowsOnlyInTheLookItWasMadeFor) {
    KeptPictures kept;
    const auto look = lookOf(1280, 960);
    keepPages(kept, 2, look);
    const KeptPictures::Look others[] = {lookOf(1281, 960), lookOf(1280, 959), lookOf(1920, 1080),
                                         lookOf(1280, 960, 1)};
    for (const auto& other : others) {
        EXPECT_EQ(pictureOf(kept, pageWithDotAt(0), other), nullptr) << other.width << "x" << other.height;
        EXPECT_NE(pictureOf(kept, pageWithDotAt(0), look), nullptr);  // the pictures stay until another is kept
    }
    // Room for another look gives up every picture made for the old one.
    std::vector<KeptPictures::Handle> dropped;
    EXPECT_TRUE(kept.roomFor(others[3], dropped));
    EXPECT_EQ(dropped, (std::vector<KeptPictures::Handle>{100, 101}));
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(pictureOf(kept, pageWithDotAt(0), look), nullptr);
    // A picture handed in for a look the room was not made for is not kept.
    EXPECT_FALSE(kept.keep(pageWithDotAt(0), look, 7));
    EXPECT_EQ(pictureOf(kept, pageWithDotAt(0), look), nullptr);
}

TEST(KeptPictures, RoomIsBoundedByCountAndBytesAndAFullRoomGivesUpNothing) {
    struct Case {
        int width, height;
        std::size_t most;
    };
    const Case cases[] = {
        {320, 240, KeptPictures::kMostPictures},    // small pictures: the count bounds them
        {1920, 1080, KeptPictures::kMostPictures},  // 8 MB each: still eight
        {2880, 2160, 4},                            // 25 MB each: the bytes bound them
        {8000, 8000, 0},                            // one alone would be too large
    };
    for (const Case& c : cases) {
        KeptPictures kept;
        const auto look = lookOf(c.width, c.height);
        keepPages(kept, static_cast<int>(c.most), look);
        std::vector<KeptPictures::Handle> dropped;
        EXPECT_FALSE(kept.roomFor(look, dropped)) << c.width << "x" << c.height;
        EXPECT_TRUE(dropped.empty());
        EXPECT_EQ(kept.size(), c.most);
        for (int n = 0; n < static_cast<int>(c.most); ++n) EXPECT_NE(pictureOf(kept, pageWithDotAt(n), look), nullptr);
    }
}

TEST(KeptPictures, DropAllHandsBackEveryHandle) {
    KeptPictures kept;
    const auto look = lookOf(640, 480);
    keepPages(kept, 3, look);
    std::vector<KeptPictures::Handle> dropped{1};
    kept.dropAll(dropped);
    EXPECT_EQ(dropped, (std::vector<KeptPictures::Handle>{1, 100, 101, 102}));
    EXPECT_EQ(pictureOf(kept, pageWithDotAt(1), look), nullptr);
    keepPages(kept, 8, look);  // the room is whole again
}

}  // namespace
