// The sixel, half-block and braille encoders keep the frames they made: the
// bytes of each frame must be exactly those an encoder that keeps nothing makes, over
// the program's own pages and what a terminal meets after them (a resize, a
// palette change, more pages than are kept); and in the replay each page
// (for half blocks each step from one page to the next) is made only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cartoon/cartoon.h"
#include "golden_pages.h"
#include "host/files/page_png.h"
#include "host/terminal/terminal_picture.h"
#include "services/host.h"
#include "services/lifecycle.h"
#include "services/screen.h"

namespace {

using host::terminal::Layout;

constexpr int kW = svc::kPageWidth;

std::vector<svc::Page> replayPages() {
    std::vector<svc::Page> pages;
    for (int p = 1; p <= 6; ++p) pages.push_back(goldenPage(p));
    return pages;
}

// ---- frames made afresh ------------------------------------------------------------------

// Frames of a route that sends only the cells that changed, made afresh:
// each from a new encoder, after the page the terminal shows (as the
// encoder that keeps its frames knows it).
template <class Encoder>
struct MadeAfresh {
    std::optional<svc::Page> shown;
    svc::RgbPalette shownPalette{};
    Layout shownLayout{};
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
        Encoder fresh;
        if (shown && palette == shownPalette && layout == shownLayout) fresh.frame(*shown, palette, layout);
        shown = page;
        shownPalette = palette;
        shownLayout = layout;
        return fresh.frame(page, palette, layout);
    }
    void clear() { shown.reset(); }
};

// Sixel frames made afresh every time, starting with the cursor's move as
// it was always written.
struct SixelAsItWas {
    std::string frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout) {
        std::string out = host::terminal::sixelFrame(page, palette, layout);
        char move[32];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", layout.row + 1, layout.column + 1);
        EXPECT_EQ(out.rfind(move, 0), 0u) << "the frame starts with the move to the picture's corner";
        return out;
    }
    void clear() {}
};

// ---- the same calls to both -------------------------------------------------------------

template <class AsItWas, class Keeping>
struct SideBySide {
    AsItWas asItWas;
    Keeping keeping;
    int frames = 0;
    int differing = 0;
    std::string firstDifference;

    void frame(const svc::Page& page, const svc::RgbPalette& palette, const Layout& layout, const char* where) {
        const std::string expected = asItWas.frame(page, palette, layout);
        const std::string got = keeping.frame(page, palette, layout);
        ++frames;
        if (got == expected) return;
        if (differing++ == 0)
            firstDifference = std::string(where) + ", frame " + std::to_string(frames) + ": " +
                              std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    }
    // What a terminal host does at a resize (or after a stop): the terminal
    // is cleared and shows nothing of the picture.
    void clear() {
        asItWas.clear();
        keeping.clear();
    }
};

// The cartoon on a host of its own, every shown page handed to `onPage` (in
// the drawing only every `drawingStep`-th, as a slow terminal drops pages),
// ended by Enter after `cycles` replay cycles.
template <class OnPage>
void playProgram(int drawingStep, int cycles, OnPage onPage) {
    struct PageHost final : svc::Host {
        PageHost(int drawingStep, int cycles, OnPage& onPage)
            : drawingStep(drawingStep), cycles(cycles), onPage(onPage) {}
        bool openDisplay() override { return true; }
        void showPage(const svc::Page& page, const svc::RgbPalette& palette) override {
            if (pauses > 0 || shown++ % drawingStep == 0) onPage(page, palette);
        }
        void closeDisplay() override {}
        void pollStarted() override {}
        std::optional<svc::Keystroke> takeKeystroke() override {
            if (pauses < cycles) return std::nullopt;
            return svc::Keystroke{0x0D, 0x1C};
        }
        void pauseBeforeFrame() override {}
        void pausePasses(long double) override { ++pauses; }
        bool inputIsConsole() override { return true; }
        bool outputIsConsole() override { return false; }
        int readInputByte() override { return -1; }
        void writeOutput(std::string_view) override {}
        void waitForAnyKey() override {}
        bool endRequested() override { return pauses > cycles + 10; }  // a fault must not run for ever

        int drawingStep, cycles;
        OnPage& onPage;
        long shown = 0;
        int pauses = 0;
    };
    PageHost host(drawingStep, cycles, onPage);
    EXPECT_EQ(svc::runProgram(host, cartoon::programEntry(), nullptr), 0);
    EXPECT_GE(host.pauses, cycles);
}

// The program's pages at `first`, then what a terminal host meets: a clear
// at the same size, a resize, a palette change and back, more pages than
// are kept, a page shown twice, one dot changed, pages coming back.
template <class Both>
void playSequence(Both& both, const Layout& first, const Layout& second, int drawingStep) {
    const svc::RgbPalette standard = svc::standardPalette();
    playProgram(drawingStep, 3, [&](const svc::Page& page, const svc::RgbPalette& palette) {
        EXPECT_EQ(palette, standard);
        both.frame(page, palette, first, "the program");
    });
    const std::vector<svc::Page> replay = replayPages();
    const auto cycles = [&](int count, const svc::RgbPalette& palette, const Layout& layout, const char* where) {
        for (int cycle = 0; cycle < count; ++cycle)
            for (const svc::Page& page : replay) both.frame(page, palette, layout, where);
    };
    both.clear();
    cycles(2, standard, first, "after a clear at the same size");
    both.clear();
    cycles(2, standard, second, "after a resize");
    svc::RgbPalette changed = standard;
    changed[3] = {200, 10, 90};
    changed[12] = changed[4];  // two colour numbers the same colour
    cycles(2, changed, second, "with another palette");
    cycles(1, standard, second, "with the palette back");
    both.clear();
    cycles(1, standard, first, "at the first size again");

    // Ten pages a dot apart, round and round: more than are kept.
    std::vector<svc::Page> many;
    for (int n = 0; n < 10; ++n) {
        svc::Page page = replay[n % 6];
        page[static_cast<std::size_t>(60 + n) * kW + 100 + 7 * n] ^= 9;
        many.push_back(page);
    }
    for (int round = 0; round < 3; ++round)
        for (const svc::Page& page : many) both.frame(page, standard, first, "ten pages round and round");
    // Back and forth, a page twice, one dot, and the replay again.
    for (int n = 0; n < 4; ++n) both.frame(replay[n % 2], standard, first, "back and forth");
    both.frame(replay[2], standard, first, "a page twice");
    both.frame(replay[2], standard, first, "a page twice");
    svc::Page oneDot = replay[2];
    oneDot[100 * kW + 200] = 14;
    both.frame(oneDot, standard, first, "one dot");
    cycles(2, standard, first, "the replay again");
}

TEST(TerminalEncoders, KeptHalfBlockFramesAreTheBytesMadeAfresh) {
    struct Case {
        Layout first, second;
        int drawingStep;
    };
    for (const Case& c :
         {Case{{1, 1, 5, 3, 0, 0}, {2, 2, 0, 1, 0, 0}, 3}, Case{{1, 2, 0, 0, 0, 0}, {1, 1, 12, 7, 0, 0}, 10}}) {
        SideBySide<MadeAfresh<host::terminal::BlockEncoder>, host::terminal::BlockEncoder> both;
        playSequence(both, c.first, c.second, c.drawingStep);
        EXPECT_GT(both.frames, 3949 / c.drawingStep);
        EXPECT_EQ(both.differing, 0) << "first at " << both.firstDifference;
    }
}

TEST(TerminalEncoders, KeptSixelFramesAreTheBytesTheyAlwaysWere) {
    SideBySide<SixelAsItWas, host::terminal::SixelEncoder> both;
    playSequence(both, Layout{1, 1, 2, 1, 0, 0}, Layout{2, 2, 0, 3, 0, 0}, 16);
    EXPECT_GT(both.frames, 300);
    EXPECT_EQ(both.differing, 0) << "first at " << both.firstDifference;
}

// The replay makes each frame once: sixel a frame a page, half blocks one
// from nothing shown and then one a step from page to page (the six of the
// cycle, the step from the last page to the first included). A resize or
// a palette change makes them anew, once.
template <class Encoder>
void expectTheReplayMadeOnce(long long firstCycle, long long later) {
    const std::vector<svc::Page> replay = replayPages();
    const svc::RgbPalette standard = svc::standardPalette();
    Encoder encoder;
    const auto madeIn = [&](int count, const svc::RgbPalette& palette, const Layout& layout) {
        const long long before = encoder.framesMade();
        for (int cycle = 0; cycle < count; ++cycle)
            for (const svc::Page& page : replay) encoder.frame(page, palette, layout);
        return encoder.framesMade() - before;
    };
    const Layout layout{1, 1, 5, 3, 0, 0};
    EXPECT_EQ(madeIn(1, standard, layout), firstCycle);
    EXPECT_EQ(madeIn(5, standard, layout), later) << "a cycle after the first";
    EXPECT_EQ(madeIn(1, standard, layout), 0);
    encoder.clear();  // a resize
    EXPECT_EQ(madeIn(3, standard, Layout{2, 2, 0, 0, 0, 0}), firstCycle + later);
    svc::RgbPalette changed = standard;
    changed[5] = {1, 2, 3};
    EXPECT_EQ(madeIn(3, changed, Layout{2, 2, 0, 0, 0, 0}), firstCycle + later);
}

TEST(TerminalEncoders, TheReplayIsMadeOnceThenSentAsMade) {
    expectTheReplayMadeOnce<host::terminal::SixelEncoder>(6, 0);
    expectTheReplayMadeOnce<host::terminal::BlockEncoder>(6, 1);
    expectTheReplayMadeOnce<host::terminal::BrailleEncoder>(6, 1);
}

struct BrailleKeeping : host::terminal::BrailleEncoder {
    BrailleKeeping() : BrailleEncoder(host::terminal::ColourDepth::Colours256) {}
};

TEST(TerminalEncoders, KeptBrailleFramesAreTheBytesMadeAfresh) {
    SideBySide<MadeAfresh<BrailleKeeping>, BrailleKeeping> both;
    playSequence(both, Layout{1, 1, 20, 5, 0, 0}, Layout{2, 2, 0, 0, 0, 0}, 5);
    EXPECT_GT(both.frames, 3949 / 5);
    EXPECT_EQ(both.differing, 0) << "first at " << both.firstDifference;
}

// A frame larger than is kept (a size past any screen's) is made each time
// it is asked for; one of a real size only the first time.
TEST(TerminalEncoders, AFrameTooLargeToKeepIsMadeAfreshEachTime) {
    // Two pages that differ in (nearly) every dot: every frame between them
    // costs about as much as the whole picture.
    const svc::Page plain = [] {
        svc::Page page;
        page.fill(1);
        return page;
    }();
    const svc::Page picture = goldenPage(3);
    const svc::RgbPalette palette = svc::standardPalette();
    struct Case {
        Layout layout;
        bool kept;
    };
    for (const Case& c : {Case{{1, 1, 0, 0, 0, 0}, true}, Case{{12, 14, 0, 0, 0, 0}, false}}) {
        host::terminal::BlockEncoder encoder;
        std::size_t smallest = std::numeric_limits<std::size_t>::max();
        for (int round = 0; round < 3; ++round)
            for (const svc::Page* page : {&plain, &picture})
                smallest = std::min(smallest, encoder.frame(*page, palette, c.layout).size());
        EXPECT_EQ(smallest <= host::terminal::kLargestKeptFrame, c.kept) << smallest << " bytes";
        EXPECT_EQ(encoder.framesMade(), c.kept ? 3 : 6) << "at " << c.layout.scaleX << "x" << c.layout.scaleY;
    }
}

}  // namespace
