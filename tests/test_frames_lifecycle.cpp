// The page ring and the replay; start-up, end and failure reports.
#include <gtest/gtest.h>

#include "cartoon/cartoon.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/window.h"
#include "test_support.h"

using namespace num;
using cartoon::state;
using svc::screen;
using testing_support::keys;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

int litPixels(const svc::Page& page) {
    int lit = 0;
    for (std::uint8_t pixel : page) lit += pixel != 0;
    return lit;
}

// A stroke of one dot at a pixel of its own, in the window's world units.
Single strokeX(int n) { return Ext::fromExtended(n * 2.0L); }
void stroke(int n) { svc::plotPoint(strokeX(n), 200_s, 9); }

TEST(PageRing, SecondStrokeLandsOnTheVisiblePageThenStrokesCycleOneToSix) {
    TestHost host;
    runEnding(host, [] {
        cartoon::setUpCartoon();
        EXPECT_EQ(screen.activePage, 1);
        EXPECT_EQ(screen.visiblePage, 0);
        EXPECT_TRUE(state.framePage == 0_s);
        for (int n = 1; n <= 9; ++n) {
            stroke(n);
            cartoon::commitFrame();
        }
    });
    // Stroke 1 on page 1, stroke 2 straight onto page 0, then pages 1..6, 1, 2.
    const int pageOfStroke[10] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 1};
    for (int n = 1; n <= 9; ++n) {
        const svc::PixelPoint p = svc::worldToPixel(strokeX(n), 200_s);
        for (int page = 1; page <= 6; ++page)
            EXPECT_EQ(screen.pages[page][p.y * 320 + p.x] != 0, page == pageOfStroke[n] || (n == 1 && page == 1))
                << "stroke " << n << " page " << page;
    }
    EXPECT_EQ(host.polls(), 9);
}

TEST(PageRing, EnterBeforeTheFirstCommitKeepsOnlyTheFirstStroke) {
    TestHost host(keys("enter@1"));
    const int status = runEnding(host, cartoon::runCartoon);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(litPixels(screen.pages[1]), 2);  // the first barb pair: 10 dots within two pixels
    for (int page = 2; page <= 7; ++page) EXPECT_EQ(litPixels(screen.pages[page]), 0) << page;
    EXPECT_EQ(host.waits.size(), 6u);  // the headless host ends after six cycles
}

TEST(PageRing, EnterAtAnyCommitAbandonsThePictureAtOnce) {
    TestHost host(keys("enter@300"));
    long long pollsAfter = 0;
    Single framePage;
    runEnding(host, [&] {
        cartoon::setUpCartoon();
        try {
            cartoon::drawScene();
        } catch (const cartoon::SceneAbandoned&) {
            pollsAfter = host.polls();
            framePage = state.framePage;
        }
    });
    EXPECT_EQ(pollsAfter, 300);
    EXPECT_TRUE(framePage == 6_s);  // commit k leaves the ring at ((k - 1) mod 6) + 1
}

struct ReplayRun {
    int status;
    std::vector<long double> waits;
    std::vector<double> delays;
};

// Enter at the first commit skips the drawing; then polls 2, 4, ... are the
// pacing polls and 3, 5, ... the ends of the cycles.
ReplayRun replay(const std::string& list, long long cycles = 6) {
    TestHost host(keys("enter@1" + (list.empty() ? "" : "," + list)), true, cycles);
    ReplayRun run;
    host.onPoll = [&] { run.delays.push_back(static_cast<double>(state.delayCount.extended())); };
    run.status = runEnding(host, cartoon::runCartoon);
    run.waits = host.waits;
    return run;
}

TEST(Replay, RightArrowHalvesThePauseDownToOnePass) {
    const ReplayRun run = replay("right@2,right@4,right@6,right@8,right@10,right@12", 7);
    const std::vector<long double> passes = {12, 6, 3, 2, 1, 1, 23 - 22};
    EXPECT_EQ(run.waits, passes);
    EXPECT_DOUBLE_EQ(run.delays[4], 5.75);    // seen by poll 5
    EXPECT_DOUBLE_EQ(run.delays[8], 1.4375);  // seen by poll 9
    // Below one pass the halving stops at 1, so a left arrow doubles it to 2
    // (without the floor it would be 0.5 halved further, and doubled to 1).
    const ReplayRun floored = replay("right@2,right@4,right@6,right@8,right@10,right@12,left@14", 8);
    EXPECT_EQ(floored.waits, (std::vector<long double>{12, 6, 3, 2, 1, 1, 2, 2}));
}

TEST(Replay, LeftArrowDoublesAndLettersChangeNothing) {
    EXPECT_EQ(replay("left@2,left@4", 3).waits, (std::vector<long double>{46, 92, 92}));
    EXPECT_EQ(replay("K@2,M@4,scan:4B@6", 3).waits, (std::vector<long double>{23, 23, 46}));
}

TEST(Replay, ABurstOfKeysIsTakenTwoPerCycle) {
    // Four right arrows at once: the pacing poll takes the first and third,
    // the end-of-cycle poll the second and fourth, which do nothing there.
    EXPECT_EQ(replay("right@2,right@2,right@2,right@2", 3).waits, (std::vector<long double>{12, 6, 6}));
}

TEST(Replay, EnterAndEscapeCountOnlyAtTheirOwnPolls) {
    // Enter read by the pacing poll is ignored; Escape read at the end of a
    // cycle is ignored; Escape at a pacing poll ends at once.
    EXPECT_EQ(replay("enter@2", 2).waits.size(), 2u);
    EXPECT_EQ(replay("escape@3", 2).waits.size(), 2u);
    const ReplayRun escaped = replay("escape@4", 6);
    EXPECT_EQ(escaped.status, 0);
    EXPECT_EQ(escaped.waits.size(), 1u);
    const ReplayRun entered = replay("enter@5", 6);
    EXPECT_EQ(entered.waits.size(), 2u);
}

TEST(Replay, EscapeDuringTheDrawingDoesNothing) {
    TestHost host(keys("escape@1,escape@2,enter@3"), true, 1);
    EXPECT_EQ(runEnding(host, cartoon::runCartoon), 0);
    EXPECT_EQ(host.waits.size(), 1u);  // the drawing went on to Enter, the replay to its end
    EXPECT_EQ(host.polls(), 3 + 2);
}

TEST(Replay, ManyLeftArrowsOverflowThePause) {
    std::string list;
    for (int i = 1; i <= 124; ++i) list += (i > 1 ? ",left@" : "left@") + std::to_string(2 * i);
    const ReplayRun run = replay(list, 1000);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.waits.size(), 123u);
    EXPECT_EQ(run.waits.back(), 23.0L * 0x1p123L);  // every wait stayed finite
}

TEST(Lifecycle, EndProgramWritesNothingAndRestoresTheTextScreen) {
    TestHost host(keys("enter@1"), true, 1);
    host.outputConsole = true;
    EXPECT_EQ(runEnding(host, cartoon::runCartoon), 0);
    EXPECT_EQ(host.output, "1\n");
    EXPECT_EQ(host.promptWaits, 0);
    EXPECT_EQ(screen.screenMode, 0);
    EXPECT_EQ(screen.textCursor, (svc::TextCursor{1, 1}));
}

TEST(Lifecycle, FailureOnTheConsoleIsWrittenOntoThePictureAndPrompts) {
    TestHost host;
    host.outputConsole = true;
    const int status = runEnding(host, [] {
        cartoon::setUpCartoon();
        svc::copyPage(9, 0);
    });
    EXPECT_EQ(status, 5);
    const std::string prefix = "1\n\nIllegal function call in module KESO     at address ";
    ASSERT_EQ(host.output.rfind(prefix, 0), 0u);
    EXPECT_EQ(host.output.substr(prefix.size() + 9), "\n\nHit any key to return to system\n");
    EXPECT_EQ(host.promptWaits, 1);
    // On the shown page, 40 columns wide: the report on lines 2 and 3, an
    // empty line, the prompt on line 5, in the foreground colour (7 here).
    const auto pixelsOnLines = [](int first, int last, int colour) {
        int count = 0;
        for (int y = (first - 1) * 8; y < last * 8; ++y)
            for (int x = 0; x < 320; ++x) count += screen.pages[0][y * 320 + x] == colour;
        return count;
    };
    const int reportPixels = pixelsOnLines(2, 3, 7);
    const int gapPixels = 320 * 8 - pixelsOnLines(4, 4, 0);
    const int promptPixels = pixelsOnLines(5, 5, 7);
    EXPECT_GT(reportPixels, 100);
    EXPECT_EQ(gapPixels, 0);
    EXPECT_GT(promptPixels, 100);
    EXPECT_EQ(screen.screenMode, 0);
}

TEST(Lifecycle, RedirectedFailureHasNoPrompt) {
    TestHost host;
    EXPECT_EQ(runEnding(host, [] { svc::keyFromCode(300); }), 5);
    EXPECT_EQ(host.promptWaits, 0);
    EXPECT_EQ(host.output.find("Hit any key"), std::string::npos);
}

TEST(Lifecycle, No87IsEchoedWithoutLeadingBlanks) {
    struct Case {
        const char* value;
        std::string output;
    };
    const Case cases[] = {{"  word", "word\n"}, {"   ", ""}, {"", ""}, {nullptr, ""}};
    for (const Case& c : cases) {
        TestHost host;
        svc::startUp(host, cartoon::programEntry(), c.value);
        EXPECT_EQ(host.output, c.output) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
