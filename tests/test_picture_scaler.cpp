// The picture scaler: where the picture goes in the window, and what each
// output pixel shows with each kind of scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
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

// One page dot set to a colour.
struct Dot {
    int x, y;
    std::uint8_t colour;
};

svc::Page withDots(svc::Page page, const std::vector<Dot>& dots) {
    for (const Dot& dot : dots) page[dot.y * svc::kPageWidth + dot.x] = dot.colour;
    return page;
}

TEST(PageChanges, FindsEachRowsRunsFromChangedDotToChangedDot) {
    using Runs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<Dot> dots;                   // changed on the gradient
        std::vector<std::pair<int, Runs>> rows;  // every row with runs, and its runs
    };
    const svc::Page before = gradient();
    const auto changed = [&](int x, int y) {
        return Dot{x, y, static_cast<std::uint8_t>((before[y * svc::kPageWidth + x] + 1) % 16)};
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"the four corners",
         {changed(0, 0), changed(319, 0), changed(0, 199), changed(319, 199)},
         {{0, {{0, 1}, {319, 320}}}, {199, {{0, 1}, {319, 320}}}}},
        // Four unchanged dots between: one run; five: two.
        {"near and far",
         {changed(10, 5), changed(15, 5), changed(30, 5), changed(36, 5)},
         {{5, {{10, 16}, {30, 31}, {36, 37}}}}},
        // On both sides of an edge between eight dots, and a whole eight.
        {"over the words' edges",
         {changed(7, 9), changed(8, 9), changed(16, 10), changed(23, 10)},
         {{9, {{7, 9}}}, {10, {{16, 24}}}}},
        {"a dot set to its own colour", {{3, 3, before[3 * svc::kPageWidth + 3]}}, {}},
    };
    for (const Case& c : cases) {
        host::PageChanges changes;
        changes.find(before, withDots(before, c.dots));
        EXPECT_EQ(changes.none(), c.rows.empty()) << c.name;
        for (int y = 0; y < svc::kPageHeight; ++y) {
            Runs got;
            for (const auto& run : changes.row(y)) got.emplace_back(run.left, run.right);
            const auto wanted =
                std::find_if(c.rows.begin(), c.rows.end(), [y](const auto& row) { return row.first == y; });
            EXPECT_EQ(got, wanted == c.rows.end() ? Runs{} : wanted->second) << c.name << ", row " << y;
        }
    }
    // Every dot changed: each row one run across.
    svc::Page inverse = before;
    for (auto& colour : inverse) colour = static_cast<std::uint8_t>(15 - colour);
    host::PageChanges changes;
    changes.find(before, inverse);
    for (int y = 0; y < svc::kPageHeight; ++y) {
        ASSERT_EQ(changes.row(y).size(), 1u) << y;
        EXPECT_EQ(changes.row(y)[0].left, 0);
        EXPECT_EQ(changes.row(y)[0].right, 320);
    }
}

// The output sizes and scalings that the partial drawing must match the
// whole drawing at: the default window, full screen with bars, odd sizes
// between whole multiples, square pixels at a whole multiple, and a window
// smaller than the page, where nearest scaling shows some dots nowhere.
struct Output {
    int width, height;
    bool aspect;
};
constexpr Output kOutputs[] = {{1280, 960, true}, {1920, 1080, true}, {700, 530, true}, {333, 217, true},
                               {960, 600, false}, {641, 401, false},  {300, 190, true}};

TEST(PictureScaler, DrawingOnlyTheChangesGivesTheWholeDrawingsPicture) {
    // Each sequence starts from the gradient, drawn whole; each step is a
    // page drawn over the one before through drawChanges, and, in another
    // picture, through the rectangles of changeFills.
    std::mt19937 random(1987);
    const auto randomDots = [&](int count) {
        std::vector<Dot> dots;
        for (int i = 0; i < count; ++i)
            dots.push_back({static_cast<int>(random() % 320), static_cast<int>(random() % 200),
                            static_cast<std::uint8_t>(random() % 16)});
        return dots;
    };
    const auto flipped = [](int x, int y) { return Dot{x, y, static_cast<std::uint8_t>((x + y + 7) % 16)}; };
    struct Sequence {
        std::string name;
        std::vector<std::vector<Dot>> steps;  // the dots each step sets, on the page before it
    };
    std::vector<Sequence> sequences = {
        {"random dots", {randomDots(1), randomDots(40), randomDots(400), randomDots(3000)}},
        {"a dot at each corner and edge",
         {{flipped(0, 0)},
          {flipped(319, 0)},
          {flipped(0, 199)},
          {flipped(319, 199)},
          {flipped(160, 0)},
          {flipped(0, 100)},
          {flipped(319, 100)},
          {flipped(160, 199)}}},
        // A dot, then its neighbours one by one: each edge mixes two changed dots.
        {"neighbours", {{flipped(100, 50)}, {flipped(101, 50)}, {flipped(100, 51)}, {flipped(99, 49)}}},
        {"runs and rows", {{flipped(10, 10), flipped(14, 10), flipped(40, 10), flipped(10, 11), flipped(200, 12)}}},
    };
    svc::Page whole{};  // another page, most of its dots unlike the gradient's; then back
    for (int i = 0; i < svc::kPageWidth * svc::kPageHeight; ++i) whole[i] = static_cast<std::uint8_t>((i / 7) % 16);
    std::vector<Dot> wholeDots, backDots;
    const svc::Page start = gradient();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            wholeDots.push_back({x, y, whole[y * 320 + x]});
            backDots.push_back({x, y, start[y * 320 + x]});
        }
    sequences.push_back({"the whole page, and back", {wholeDots, backDots}});

    for (const host::Scaling scaling : {host::Scaling::Sharp, host::Scaling::Nearest, host::Scaling::Integer})
        for (const Output& output : kOutputs) {
            host::PictureScaler scaler;
            scaler.setOutput(output.width, output.height, output.aspect, scaling);
            // The most pixels one dot can reach: its share, one more for a
            // share not whole, and the mixed edges on both sides.
            const int dotWidth = (scaler.pictureWidth() + 319) / 320 + 2;
            const int dotHeight = (scaler.pictureHeight() + 199) / 200 + 2;
            const std::size_t size = static_cast<std::size_t>(output.width) * output.height;
            for (const Sequence& sequence : sequences) {
                const std::string where = sequence.name + " at " + std::to_string(output.width) + "x" +
                                          std::to_string(output.height) + " scaling " +
                                          std::to_string(static_cast<int>(scaling));
                svc::Page page = start;
                std::vector<std::uint32_t> shown(size, 0xDEADBEEF), wanted(size);
                scaler.draw(page, kRich, shown.data(), output.width);
                std::vector<std::uint32_t> filled = shown;
                std::vector<host::PictureScaler::Fill> fills;
                for (std::size_t step = 0; step < sequence.steps.size(); ++step) {
                    const svc::Page next = withDots(page, sequence.steps[step]);
                    host::PageChanges changes;
                    changes.find(page, next);
                    const std::vector<std::uint32_t> before = shown;
                    std::vector<host::Area> areas;
                    scaler.drawChanges(next, changes, kRich, shown.data(), output.width, areas);
                    std::fill(wanted.begin(), wanted.end(), 0xDEADBEEF);
                    scaler.draw(next, kRich, wanted.data(), output.width);
                    // The fills lie within the picture and none overlaps the one before it.
                    scaler.changeFills(next, changes, kRich, fills);
                    for (std::size_t f = 0; f < fills.size(); ++f) {
                        const host::Area& a = fills[f].area;
                        ASSERT_FALSE(a.empty()) << where;
                        ASSERT_TRUE(a.left >= scaler.pictureLeft() && a.top >= scaler.pictureTop() &&
                                    a.right <= scaler.pictureLeft() + scaler.pictureWidth() &&
                                    a.bottom <= scaler.pictureTop() + scaler.pictureHeight())
                            << where;
                        if (f > 0 && fills[f - 1].area.top == a.top) {
                            ASSERT_LE(fills[f - 1].area.right, a.left) << where;
                        }
                        for (int y = a.top; y < a.bottom; ++y)
                            std::fill_n(filled.begin() + static_cast<std::ptrdiff_t>(y) * output.width + a.left,
                                        a.width(), fills[f].colour);
                    }
                    ASSERT_TRUE(filled == wanted) << where << ", step " << step << ": the fills' picture";
                    // The same picture as drawn whole, and every pixel written is in an area handed back.
                    for (int y = 0; y < output.height; ++y)
                        for (int x = 0; x < output.width; ++x) {
                            const std::size_t at = static_cast<std::size_t>(y) * output.width + x;
                            ASSERT_EQ(shown[at], wanted[at]) << where << ", step " << step << " at " << x << "," << y;
                            if (shown[at] == before[at]) continue;
                            ASSERT_TRUE(std::any_of(areas.begin(), areas.end(),
                                                    [&](const host::Area& a) {
                                                        return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                                                    }))
                                << where << ", step " << step << ": " << x << "," << y << " written outside the areas";
                        }
                    // The areas lie within the picture, and one dot reaches no further than its edges.
                    for (const host::Area& area : areas) {
                        EXPECT_FALSE(area.empty()) << where;
                        EXPECT_GE(area.left, scaler.pictureLeft()) << where;
                        EXPECT_GE(area.top, scaler.pictureTop()) << where;
                        EXPECT_LE(area.right, scaler.pictureLeft() + scaler.pictureWidth()) << where;
                        EXPECT_LE(area.bottom, scaler.pictureTop() + scaler.pictureHeight()) << where;
                    }
                    if (sequence.steps[step].size() == 1) {
                        ASSERT_LE(areas.size(), 1u) << where;
                        if (!areas.empty()) {
                            EXPECT_LE(areas[0].width(), dotWidth) << where << ", step " << step;
                            EXPECT_LE(areas[0].height(), dotHeight) << where << ", step " << step;
                        }
                    }
                    page = next;
                }
            }
        }
}

TEST(PictureScaler, AreasOfScatteredChangesAreFewBands) {
    // A changed dot in every page row: one rectangle for each band of rows,
    // not one a dot, so that the window's update stays a few requests.
    host::PictureScaler scaler;
    scaler.setOutput(1280, 960, true, host::Scaling::Sharp);
    const svc::Page before = gradient();
    svc::Page after = before;
    for (int y = 0; y < svc::kPageHeight; ++y) after[y * svc::kPageWidth + (y * 37) % 320] ^= 1;
    host::PageChanges changes;
    changes.find(before, after);
    std::vector<std::uint32_t> out(1280 * 960);
    scaler.draw(before, kRich, out.data(), 1280);
    std::vector<host::Area> areas;
    scaler.drawChanges(after, changes, kRich, out.data(), 1280, areas);
    EXPECT_LE(areas.size(), 25u);
    EXPECT_GE(areas.size(), 20u);
    // Top to bottom, one under the other, covering every row of the picture.
    int next = 0;
    for (const host::Area& area : areas) {
        EXPECT_EQ(area.top, next);
        next = area.bottom;
    }
    EXPECT_EQ(next, 960);
}

}  // namespace
