#include <gtest/gtest.h>

#include <vector>

#include "host/picture_scaler.h"

namespace {

// A page whose every pixel tells where it is: colour (x + y) mod 16.
svc::Page gradient() {
    svc::Page page{};
    for (int y = 0; y < svc::kPageHeight; ++y)
        for (int x = 0; x < svc::kPageWidth; ++x) page[y * svc::kPageWidth + x] = static_cast<std::uint8_t>((x + y) % 16);
    return page;
}

constexpr std::uint32_t kColours[16] = {0xFF000000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(PictureScaler, LetterboxesAndShowsThePixelUnderEachCentre) {
    struct Case {
        int width, height;
        bool aspect;
        int left, top, pictureWidth, pictureHeight;
    };
    const Case cases[] = {
        {640, 480, true, 0, 0, 640, 480},    {640, 400, false, 0, 0, 640, 400},
        {900, 400, true, 183, 0, 533, 400},  {320, 1000, true, 0, 380, 320, 240},
        {1280, 1024, true, 0, 32, 1280, 960}, {321, 201, false, 0, 0, 321, 201},
    };
    const svc::Page page = gradient();
    for (const Case& c : cases) {
        host::PictureScaler scaler;
        scaler.setOutput(c.width, c.height, c.aspect);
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
    scaler.setOutput(960, 600, false);
    svc::Page page{};
    page[0] = 9;
    std::vector<std::uint32_t> out(960 * 600);
    scaler.draw(page, kColours, out.data(), 960);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 960 + x], (x < 3 && y < 3) ? 9u : 0xFF000000u) << x << "," << y;
}

TEST(PictureScaler, NothingToDrawIntoAnEmptyWindow) {
    host::PictureScaler scaler;
    scaler.setOutput(0, 0, true);
    scaler.draw(gradient(), kColours, nullptr, 0);
    EXPECT_EQ(scaler.pictureWidth(), 0);
}

}  // namespace
