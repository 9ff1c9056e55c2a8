// The picture scaler: where the picture goes in the window, and what each
// output pixel shows with each kind of scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/window/picture_scaler.h"

namespace {

// A page whose every pixel tells where it is: colour (x + y) mod 16.
svc::Page gradient() {
    svc::Page page{};
    for (int y = 0; y < svc::kPageHeight; ++y)
        for (int x = 0; x < svc::kPageWidth; ++x)
            page[y * svc::kPageWidth + x] = static_cast<std::uint8_t>((x + y) % 16);
    return page;
}

constexpr std::uint32_t kColours[16] = {0xFF000000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(PictureScaler, NearestLetterboxesAndShowsThePixelUnderEachCentre) {
    struct Case {
        int width, height;
        bool aspect;
        int left, top, pictureWidth, pictureHeight;
    };
    const Case cases[] = {
        {640, 480, true, 0, 0, 640, 480},    {640, 400, false, 0, 0, 640, 400},    {900, 400, true, 183, 0, 533, 400},
        {320, 1000, true, 0, 380, 320, 240}, {1280, 1024, true, 0, 32, 1280, 960}, {321, 201, false, 0, 0, 321, 201},
    };
    const svc::Page page = gradient();
    for (const Case& c : cases) {
        host::PictureScaler scaler;
        scaler.setOutput(c.width, c.height, c.aspect, host::Scaling::Nearest);
        EXPECT_EQ(scaler.pictureLeft(), c.left) << c.width << "x" << c.height;
        EXPECT_EQ(scaler.pictureTop(), c.top) << c.width << "x" << c.height;
        EXPECT_EQ(scaler.pictureWidth(), c.pictureWidth) << c.width << "x" << c.height;
        EXPECT_EQ(scaler.pictureHeight(), c.pictureHeight) << c.width << "x" << c.height;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(c.width) * c.height, 0xDEADBEEF);
        scaler.draw(page, kColours, out.data(), c.width);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t got = out[static_cast<std::size_t>(y) * c.width + x];
                const int px = x - c.left, py = y - c.top;
                if (px < 0 || py < 0 || px >= c.pictureWidth || py >= c.pictureHeight) {
                    ASSERT_EQ(got, 0xFF000000u) << "bar at " << x << "," << y;
                    continue;
                }
                const int sx = static_cast<int>((px + 0.5) * 320 / c.pictureWidth);
                const int sy = static_cast<int>((py + 0.5) * 200 / c.pictureHeight);
                const std::uint32_t want = kColours[(sx + sy) % 16];
                ASSERT_EQ(got, want) << c.width << "x" << c.height << " at " << x << "," << y;
            }
    }
}

TEST(PictureScaler, IntegerScalesGiveEqualSquares) {
    host::PictureScaler scaler;
    scaler.setOutput(960, 600, false, host::Scaling::Nearest);
    svc::Page page{};
    page[0] = 9;
    std::vector<std::uint32_t> out(960 * 600);
    scaler.draw(page, kColours, out.data(), 960);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 960 + x], (x < 3 && y < 3) ? 9u : 0xFF000000u) << x << "," << y;
}

// Colours whose channels differ, so that a mix shows in every byte.
constexpr std::uint32_t kRich[16] = {0x00000000, 0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF, 0x80402010,
                                     0x10204080, 0xFF00FF00, 0x00FF00FF, 0x12345678, 0x87654321, 0xF0F0F0F0,
                                     0x0F0F0F0F, 0xAAAAAAAA, 0x55555555, 0xFFFFFF00};

// Channel by channel, a + (b - a) * weight / 256, as a real number.
double mixedChannel(std::uint32_t a, std::uint32_t b, int weight, int shift) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    return ca + (cb - ca) * weight / 256.0;
}

TEST(PictureScaler, SharpScalingMixesOnlyAtTheEdgesBetweenDots) {
    struct Case {
        int width, height;
        bool aspect;
    };
    // The default window, full screen at 1920x1080, a small odd size, and a whole multiple.
    const Case cases[] = {{1280, 960, true}, {1920, 1080, true}, {700, 530, true}, {960, 600, false}};
    const svc::Page page = gradient();
    for (const Case& c : cases) {
        host::PictureScaler scaler;
        scaler.setOutput(c.width, c.height, c.aspect, host::Scaling::Sharp);
        const int wholeAcross = std::max(1, scaler.pictureWidth() / 320);
        const int wholeDown = std::max(1, scaler.pictureHeight() / 200);
        // Along each axis: taps never go backwards, mix only neighbours, and
        // between two dots at most two output pixels are mixed (plain linear
        // filtering would mix about one in every pixel of the scale).
        for (const auto* taps : {&scaler.columnTaps(), &scaler.rowTaps()}) {
            int mixedRun = 0, previous = 0, pure = 0;
            for (const host::PictureScaler::Tap& tap : *taps) {
                ASSERT_GE(tap.first, previous) << c.width << "x" << c.height;
                ASSERT_TRUE(tap.second == tap.first || tap.second == tap.first + 1);
                ASSERT_TRUE(tap.weight >= 0 && tap.weight < 256);
                mixedRun = tap.weight == 0 ? 0 : mixedRun + 1;
                ASSERT_LE(mixedRun, 2) << c.width << "x" << c.height;
                pure += tap.weight == 0;
                previous = tap.first;
            }
            EXPECT_EQ(taps->back().first, taps == &scaler.columnTaps() ? 319 : 199);
            // Most pixels show one dot alone: every dot gets its whole multiple, less one at most.
            const int whole = taps == &scaler.columnTaps() ? wholeAcross : wholeDown;
            EXPECT_GE(pure, (whole - 1) * (taps == &scaler.columnTaps() ? 320 : 200)) << c.width << "x" << c.height;
        }
        if (c.width == 960 && c.height == 600) {  // a whole multiple: nothing mixed at all
            for (const auto& tap : scaler.columnTaps()) EXPECT_EQ(tap.weight, 0);
            for (const auto& tap : scaler.rowTaps()) EXPECT_EQ(tap.weight, 0);
        }
        // Every pixel drawn is what its taps say, channel by channel.
        std::vector<std::uint32_t> out(static_cast<std::size_t>(c.width) * c.height, 0xDEADBEEF);
        scaler.draw(page, kRich, out.data(), c.width);
        for (int y = 0; y < scaler.pictureHeight(); ++y)
            for (int x = 0; x < scaler.pictureWidth(); ++x) {
                const auto& column = scaler.columnTaps()[x];
                const auto& row = scaler.rowTaps()[y];
                const auto colour = [&](int px, int py) { return kRich[page[py * 320 + px]]; };
                const std::uint32_t got =
                    out[static_cast<std::size_t>(y + scaler.pictureTop()) * c.width + x + scaler.pictureLeft()];
                for (int shift = 0; shift < 32; shift += 8) {
                    const double top = mixedChannel(colour(column.first, row.first), colour(column.second, row.first),
                                                    column.weight, shift);
                    const double bottom = mixedChannel(colour(column.first, row.second),
                                                       colour(column.second, row.second), column.weight, shift);
                    const double want = top + (bottom - top) * row.weight / 256.0;
                    ASSERT_NEAR(static_cast<double>((got >> shift) & 0xFF), want, 2.0)
                        << c.width << "x" << c.height << " at " << x << "," << y << " byte " << shift / 8;
                }
            }
    }
}

TEST(PictureScaler, IntegerScalingTakesWholeMultiplesNearestTheShape) {
    struct Case {
        int width, height;
        bool aspect;
        int pictureWidth, pictureHeight;
    };
    const Case cases[] = {
        {1280, 960, true, 960, 800},     // 3 across, 4 down: 1.33 against 1.2
        {1920, 1080, true, 1280, 1000},  // 4 and 5: 1.25
        {1600, 1200, true, 1600, 1200},  // 5 and 6: exactly 4:3
        {640, 480, true, 640, 400},      // 2 and 2 beats 1 and 2
        {1280, 960, false, 1280, 800},   // square pixels: the same multiple both ways
        {300, 200, true, 267, 200},      // smaller than the page: the shape, as far as it fits
    };
    const svc::Page page = gradient();
    for (const Case& c : cases) {
        host::PictureScaler scaler;
        scaler.setOutput(c.width, c.height, c.aspect, host::Scaling::Integer);
        EXPECT_EQ(scaler.pictureWidth(), c.pictureWidth) << c.width << "x" << c.height;
        EXPECT_EQ(scaler.pictureHeight(), c.pictureHeight) << c.width << "x" << c.height;
        EXPECT_EQ(scaler.pictureLeft(), (c.width - c.pictureWidth) / 2);
        EXPECT_EQ(scaler.pictureTop(), (c.height - c.pictureHeight) / 2);
        if (c.width < 320) continue;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(c.width) * c.height);
        scaler.draw(page, kColours, out.data(), c.width);
        const int across = c.pictureWidth / 320, down = c.pictureHeight / 200;
        for (int y = 0; y < c.pictureHeight; ++y)
            for (int x = 0; x < c.pictureWidth; ++x)
                ASSERT_EQ(out[static_cast<std::size_t>(y + scaler.pictureTop()) * c.width + x + scaler.pictureLeft()],
                          kColours[(x / across + y / down) % 16])
                    << c.width << "x" << c.height << " at " << x << "," << y;
    }
}

TEST(PictureScaler, NothingToDrawIntoAnEmptyWindow) {
    host::PictureScaler scaler;
    for (const host::Scaling scaling : {host::Scaling::Sharp, host::Scaling::Nearest, host::Scaling::Integer}) {
        scaler.setOutput(0, 0, true, scaling);
        scaler.draw(gradient(), kColours, nullptr, 0);
        EXPECT_EQ(scaler.pictureWidth(), 0);
    }
}

}  // namespace
