// The graphics mode, pages and colours; the world window and plotting.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "services/screen.h"
#include "services/window.h"
#include "test_support.h"

using namespace num;
using svc::kOmitted;
using svc::screen;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

// Draws on page 1 while page 0 is shown, so the tests that plot straight after this look for their
// dots in pages[1], and a copy onto page 0 is what would bring them to the display.
void enterGraphics() { svc::setScreenMode(7, kOmitted, 1, 0); }

TEST(ScreenMode, EnteringMode7LeavesBlankPagesPageZeroShownPageOneActive) {
    TestHost host;
    runEnding(host, [] {
        // Written before the mode call, so that the check for blank pages below cannot pass merely
        // because nothing had been drawn.
        screen.pages[3][100] = 5;  // whatever was in display memory goes
        enterGraphics();
    });
    EXPECT_EQ(screen.screenMode, 7);
    EXPECT_EQ(screen.activePage, 1);
    EXPECT_EQ(screen.visiblePage, 0);
    EXPECT_EQ(screen.foreground, 15);
    EXPECT_EQ(screen.maxPage, 7);
    EXPECT_EQ(screen.textColumns, 40);
    EXPECT_EQ(screen.textBottom, 24);
    for (const svc::Page& page : screen.pages)
        for (std::uint8_t pixel : page) ASSERT_EQ(pixel, 0);
    // The centre of a 320x200 page: entering the mode puts the current point there.
    EXPECT_EQ(svc::currentPoint.pixelX, 160);
    EXPECT_EQ(svc::currentPoint.pixelY, 100);
    EXPECT_FALSE(svc::worldWindow.active);
}

TEST(ScreenMode, RepeatedCallChangesNothingAndPageChangeResetsForeground) {
    TestHost host;
    runEnding(host, [] {
        enterGraphics();
        svc::setForeground(7);
        // Same mode and same pages as the call before. Had it been treated as a new entry, the
        // foreground would be back at 15 instead of 7.
        enterGraphics();
    });
    EXPECT_EQ(screen.foreground, 7);

    // runEnding starts the services up afresh, so nothing of the first run carries over into this
    // one.
    runEnding(host, [] {
        enterGraphics();
        svc::setWindow(0_s, 1_s, 600_s, 400_s, 0);
        svc::plotPoint(200_s, 200_s, 9);
        svc::setForeground(7);
        svc::setScreenMode(7, kOmitted, 3, 0);
    });
    EXPECT_EQ(screen.foreground, 15);
    EXPECT_EQ(screen.activePage, 3);
    EXPECT_EQ(screen.visiblePage, 0);
    // With 319 pixel steps over 600 units, x = 200 gives 106.33, column 106. Upwards, y = 200 is
    // 199 units above the bottom edge, 99.25 steps, so the row is 199 - 99 = 100. A dot sits at
    // row * 320 + column.
    EXPECT_EQ(screen.pages[1][100 * 320 + 106], 9);  // nothing erased
    EXPECT_TRUE(svc::worldWindow.active);            // window kept
    EXPECT_EQ(svc::currentPoint.pixelX, 106);        // current point kept
    EXPECT_EQ(svc::currentPoint.pixelY, 100);
}

TEST(ScreenMode, ActivePageAloneIsShownToo) {
    TestHost host;
    runEnding(host, [] {
        enterGraphics();
        // With the visible page left out it follows the active one. The page change in the test
        // above names visible page 0 and so keeps it shown.
        svc::setScreenMode(kOmitted, kOmitted, 4, kOmitted);
    });
    EXPECT_EQ(screen.activePage, 4);
    EXPECT_EQ(screen.visiblePage, 4);
}

TEST(ScreenMode, RefusalsLeaveTheStateAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // Each call runs in mode 7 with active page 1 and no window set, so it is the argument that
    // gets it refused and not the state of the screen.
    const Case cases[] = {
        {"page 8", [] { svc::setScreenMode(7, kOmitted, 8, 0); }},
        {"page 8 with a colour switch", [] { svc::setScreenMode(7, 1, 8, 0); }},
        {"page -1", [] { svc::setScreenMode(7, kOmitted, -1, 0); }},
        {"visible 8", [] { svc::setScreenMode(7, kOmitted, 1, 8); }},
        {"no argument", [] { svc::setScreenMode(kOmitted, kOmitted, kOmitted, kOmitted); }},
        {"mode 256", [] { svc::setScreenMode(256, kOmitted, 1, 0); }},
        {"mode 1", [] { svc::setScreenMode(1, kOmitted, kOmitted, kOmitted); }},
        {"mode 11", [] { svc::setScreenMode(11, kOmitted, kOmitted, kOmitted); }},
        {"copy from -1", [] { svc::copyPage(-1, 0); }},
        {"copy to 8", [] { svc::copyPage(0, 8); }},
        {"clear region 3", [] { svc::clearScreen(3); }},
        {"foreground 16", [] { svc::setForeground(16); }},
        {"background -1", [] { svc::setForeground(kOmitted, -1); }},
        {"window of zero width", [] { svc::setWindow(0_s, 1_s, 0_s, 400_s, 0); }},
        {"window of zero height", [] { svc::setWindow(0_s, 1_s, 600_s, 1_s, 0); }},
        {"colour 256", [] { svc::plotPoint(0_s, 0_s, 256); }},
    };
    for (const Case& c : cases) {
        // A fresh host for each case, so that the text searched for below can only come from this
        // case's refusal.
        TestHost host;
        svc::ScreenState before;
        const int status = runEnding(host, [&] {
            enterGraphics();
            svc::setForeground(7);
            // A mark on a page that is neither active nor shown. A call that blanked the pages
            // before it checked its arguments would wipe it and fail the comparison of pages.
            screen.pages[2][7] = 4;
            // The snapshot has to come after the set-up and right before the call. It is taken by
            // value, because screen is shared state that the call may change.
            before = screen;
            // A refusal leaves the body by throwing ProgramEnd, which runEnding turns into the
            // exit status. A call that was wrongly accepted would return normally and give -1.
            c.call();
        });
        EXPECT_EQ(status, 5) << c.name;
        EXPECT_NE(host.output.find("Illegal function call in module KESO     at address "), std::string::npos)
            << c.name;
        // The end put the display back to the text screen; the pages and the
        // colour state stayed as the refusal left them.
        EXPECT_EQ(screen.foreground, before.foreground) << c.name;
        EXPECT_EQ(screen.colourSwitch, before.colourSwitch) << c.name;
        EXPECT_EQ(screen.pages, before.pages) << c.name;
    }
}

TEST(ScreenMode, TextScreenCallsThatNeedGraphicsAreRefused) {
    // Neither body enters the graphics mode first, so the calls meet the text screen that start-up
    // leaves.
    for (const auto& call : {std::function<void()>([] { svc::setWindow(0_s, 1_s, 600_s, 400_s, 0); }),
                             std::function<void()>([] { svc::plotPoint(1_s, 1_s, 9); })}) {
        TestHost host;
        EXPECT_EQ(runEnding(host, call), 5);
    }
}

TEST(ScreenMode, NoGraphicsDisplayRefusesTheFirstModeCall) {
    TestHost host;
    // openDisplay then answers false. The mode call must fail with status 5 and leave the mode at
    // 0, not half entered.
    host.displayPresent = false;
    EXPECT_EQ(runEnding(host, enterGraphics), 5);
    EXPECT_EQ(screen.screenMode, 0);
}

TEST(Pages, CopyAndClear) {
    TestHost host;
    runEnding(host, [] {
        enterGraphics();
        svc::setWindow(0_s, 1_s, 600_s, 400_s, 0);
        // Moving to page 3 keeps the window, so the point plotted next is still given in world
        // coordinates.
        svc::setScreenMode(7, kOmitted, 3, 0);
        svc::plotPoint(300_s, 200_s, 12);
        // A page copied onto itself must do no harm: the copy after it still has to bring page 3
        // over whole.
        svc::copyPage(0, 0);
        svc::copyPage(3, 0);
    });
    EXPECT_EQ(screen.pages[0], screen.pages[3]);
    // Without this dot the comparison above would also hold for two blank pages.
    EXPECT_EQ(screen.pages[0][100 * 320 + 159], 12);
    EXPECT_EQ(screen.activePage, 3);
    EXPECT_EQ(screen.visiblePage, 0);

    runEnding(host, [] {
        enterGraphics();
        svc::setWindow(0_s, 1_s, 600_s, 400_s, 0);
        svc::plotPoint(300_s, 200_s, 12);
        // Page 0 receives the first dot only. The second is drawn on page 1 after the copy, and
        // then the clear blanks page 1 alone.
        svc::copyPage(1, 0);
        svc::plotPoint(600_s, 400_s, 9);
        svc::clearScreen();
    });
    EXPECT_EQ(screen.pages[1], svc::Page{});          // the active page is blank
    EXPECT_EQ(screen.pages[0][100 * 320 + 159], 12);  // the shown page is not touched
    EXPECT_TRUE(svc::worldWindow.active);
    // Clearing moves the current point back to the centre, although the last dot was plotted at
    // the top right corner.
    EXPECT_EQ(svc::currentPoint.pixelX, 160);
    EXPECT_EQ(svc::currentPoint.pixelY, 100);
    // The centre pixel turned back into world units: 160 * 600/319 = 300.94043 across, and 1 +
    // (199 - 100) * 399/199 = 199.49749 up.
    EXPECT_NEAR(static_cast<double>(svc::currentPoint.worldX.extended()), 300.94043, 1e-5);
    EXPECT_NEAR(static_cast<double>(svc::currentPoint.worldY.extended()), 199.49748, 1e-5);
}

// Without a host that looks at the pages, a copy waits until a page needs
// it; the pages must come out exactly as when every copy is made at once.
struct LookingHost : TestHost {
    bool looksAtPages() override { return true; }
};

// Dots along row `row` of the active page, one a column from `left`.
void plotRow(int row, int left, int count, int colour) {
    // The tests that use this set no window, so the coordinates are pixels. Counting up by whole
    // units keeps clear of ties, and a dot lands exactly on the row and column asked for.
    Single x = 0_s;
    for (int i = 0; i < left; ++i) x = x + 1_s;
    Single y = 0_s;
    for (int i = 0; i < row; ++i) y = y + 1_s;
    for (int i = 0; i < count; ++i, x = x + 1_s) svc::plotPoint(x, y, colour);
}

// Page 3 drawn on, shown, copied onto page 0 and drawn on again.
void copyThreeOntoZeroAndDrawOn() {
    enterGraphics();
    svc::setScreenMode(7, kOmitted, 3, 0);
    plotRow(10, 0, 50, 4);
    // From here on page 0 must hold colour 4 in columns 0 to 49 of row 10, whatever is drawn on
    // page 3 afterwards and whenever the copy is really made.
    svc::copyPage(3, 0);
    plotRow(10, 20, 50, 9);  // partly over the dots of the copy
    // Columns 30 to 34 go from 4 to 9 to 2. A copy made late has to give page 0 the 4 they had
    // when it was asked for, not the 9 that the second drawing covered.
    plotRow(10, 30, 5, 2);   // the same dots twice
}

TEST(Pages, APutOffCopyEndsAsIfMadeAtOnce) {
    struct Case {
        const char* name;
        void (*body)();
        bool putOffAtTheEnd;  // still pending when the run ends
    };
    const Case cases[] = {
        {"dots over its source, some twice", copyThreeOntoZeroAndDrawOn, true},
        {"the next copy onto the same page replaces it",
         [] {
             copyThreeOntoZeroAndDrawOn();
             // The new copy overwrites the whole of page 0, so the older one need not be made
             // first. The last dots then cover part of page 4 again, and columns 5 to 9 must still
             // reach page 0 in colour 5.
             svc::setScreenMode(7, kOmitted, 4, 0);
             plotRow(20, 0, 10, 5);
             svc::copyPage(4, 0);
             plotRow(20, 5, 10, 6);
         },
         true},
        {"dots on the copied page itself",
         [] {
             copyThreeOntoZeroAndDrawOn();
             // Page 0 is now the active page. The waiting copy has to be made before the dots are
             // drawn, or it would later wipe them out.
             svc::setScreenMode(7, kOmitted, 0, 0);
             plotRow(11, 0, 5, 12);
         },
         false},
        {"a copy from the copied page",
         [] {
             copyThreeOntoZeroAndDrawOn();
             // Page 0 is the source here, and until the first copy is made it does not yet hold
             // the picture that page 5 must get.
             svc::copyPage(0, 5);
         },
         true},  // made, and the new copy waits in its turn
        {"a copy onto its source",
         [] {
             copyThreeOntoZeroAndDrawOn();
             // Page 3 is about to be overwritten by the blank page 6, so page 0 has to receive its
             // copy before that.
             svc::copyPage(6, 3);
         },
         true},  // made, and the new copy waits in its turn
        {"text over its source",
         [] {
             copyThreeOntoZeroAndDrawOn();
             svc::printLine("ab");
         },
         false},
        {"clearing its source",
         [] {
             copyThreeOntoZeroAndDrawOn();
             svc::clearScreen();
         },
         false},
        {"more dots over its source than are noted",
         [] {
             copyThreeOntoZeroAndDrawOn();
             // 40 rows of 320 dots are 12,800 changed dots, in colours 1 to 15 and never 0. The
             // copy has to be made along the way, and it must still give page 0 the picture from
             // before them.
             for (int row = 30; row < 70; ++row) plotRow(row, 0, 320, 1 + row % 15);
         },
         false},
        {"a change of mode blanks every page",
         [] {
             copyThreeOntoZeroAndDrawOn();
             svc::setScreenMode(0, kOmitted, kOmitted, kOmitted);
         },
         false},
    };
    for (const Case& c : cases) {
        LookingHost looking;
        looking.outputConsole = true;  // text goes onto the page
        runEnding(looking, c.body);
        // Kept by value: the second run starts up again on the same global screen and would
        // overwrite a reference.
        const auto madeAtOnce = screen.pages;

        TestHost headless;
        headless.outputConsole = true;
        bool pending = false;
        runEnding(headless, [&] {
            c.body();
            // Read inside the body, because runEnding makes any waiting copy once the body is
            // over; afterwards the flag would no longer tell the cases apart.
            pending = screen.putOff.pending;
        });
        EXPECT_EQ(pending, c.putOffAtTheEnd) << c.name;
        for (int page = 0; page < svc::kPageCount; ++page)
            EXPECT_EQ(screen.pages[page], madeAtOnce[page]) << c.name << ", page " << page;
    }
}

TEST(Pages, ARunWhosePagesNobodyReadsAfterwardsLeavesItsLastCopyWaiting) {
    // Nothing reads the pages of a run that keeps nothing: the copy the last
    // frame put off is never made. A host that reads them gets them whole.
    struct PagesUnreadHost : TestHost {
        // The one difference from the other host, so a difference in the waiting copy comes from
        // this answer.
        bool readsPagesAfterRun() override { return false; }
    };
    TestHost reading;
    // runProgram is called directly here. runEnding would make the waiting copy itself and hide
    // whether the run had done so.
    ASSERT_EQ(svc::runProgram(reading, cartoon::programEntry(), nullptr), 0);
    EXPECT_FALSE(screen.putOff.pending);
    const auto whole = screen.pages;

    PagesUnreadHost unread;
    ASSERT_EQ(svc::runProgram(unread, cartoon::programEntry(), nullptr), 0);
    EXPECT_TRUE(screen.putOff.pending);
    // Made by hand, the waiting copy must give the same eight pages as the run whose host reads
    // them, which shows that it was only postponed and not lost.
    svc::makePutOffCopy();
    EXPECT_EQ(screen.pages, whole);
}

// A page's identity names one picture for ever: every identity handed out,
// by either kind of host, in any run, is checked against the picture the
// page held when it was asked. And where a picture is known to stay or to
// be copied, its identity stays or goes with it, so that a host can know it
// again without comparing dots.
struct IdentityStep {
    void (*action)();
    std::vector<int> keep;                   // pages whose identity the step leaves as it was
    std::vector<std::pair<int, int>> share;  // pages of one identity after it
};

// Page 0 stays the shown page, so a step that changes the active page changes nothing else about
// the display.
void activePage(int page) { svc::setScreenMode(7, kOmitted, page, 0); }

TEST(Pages, AnIdentityNamesOnePictureForEver) {
    struct Case {
        const char* name;
        std::vector<IdentityStep> steps;
    };
    const Case cases[] = {
        {"dots",
         {{[] { activePage(3), plotRow(10, 0, 50, 4); }, {0, 1, 2, 4, 5, 6, 7}, {}},
          {[] { plotRow(10, 5, 1, 9); }, {0, 1, 2, 4, 5, 6, 7}, {}},
          // Dots of the colours they cover: the same picture under a new name is allowed.
          {[] { plotRow(10, 0, 50, 4); }, {0, 1, 2, 4, 5, 6, 7}, {}}}},
        {"a clear",
         {{[] { activePage(2), plotRow(5, 0, 10, 12); }, {}, {}},
          {[] { svc::clearScreen(); }, {0, 1, 3, 4, 5, 6, 7}, {}}}},
        {"text",
         {{[] { activePage(4), svc::printLine("ab"); }, {0, 1, 2, 3, 5, 6, 7}, {}},
          {[] { svc::printLine("cd"); }, {0, 1, 2, 3, 5, 6, 7}, {}}}},
        {"a copy",
         {{[] { activePage(3), plotRow(10, 0, 50, 4); }, {}, {}},
          {[] { svc::copyPage(3, 0); }, {1, 2, 3, 4, 5, 6, 7}, {{0, 3}}}}},
        {"dots over the source of a put-off copy",
         {{[] { activePage(3), plotRow(10, 0, 50, 4); }, {}, {}},
          {[] { svc::copyPage(3, 0); }, {3}, {{0, 3}}},
          {[] { plotRow(10, 20, 50, 9), plotRow(11, 0, 3, 2); }, {0, 1, 2, 4, 5, 6, 7}, {}},
          {[] { plotRow(12, 0, 3, 2); }, {0}, {}}}},
        {"dots over the destination of a put-off copy",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] { activePage(0), plotRow(10, 20, 5, 9); }, {1, 2, 3, 4, 5, 6, 7}, {}}}},
        {"a copy from a put-off destination",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] { plotRow(10, 20, 50, 9), svc::copyPage(0, 5); }, {0}, {{0, 5}}},
          {[] { plotRow(30, 0, 9, 1); }, {0, 5}, {{0, 5}}}}},
        {"a copy onto a put-off source",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] { activePage(6), plotRow(40, 0, 9, 5), svc::copyPage(6, 3); }, {0}, {{3, 6}}}}},
        {"a put-off copy replaced by the next onto its page",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] { plotRow(10, 20, 50, 9); }, {0}, {}},
          {[] { activePage(4), plotRow(20, 0, 10, 5), svc::copyPage(4, 0), plotRow(20, 5, 10, 6); }, {3}, {}}}},
        {"more dots over a put-off copy's source than are noted",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] {
               // 12,800 dots, which forces the waiting copy to be made partway. Page 0 must keep
               // its identity all the same, since its picture was settled when the copy was asked
               // for.
               for (int row = 30; row < 70; ++row) plotRow(row, 0, 320, 1 + row % 15);
           },
           {0},
           {}}}},
        {"a change of mode and back",
         {{[] { activePage(3), plotRow(10, 0, 50, 4), svc::copyPage(3, 0); }, {}, {{0, 3}}},
          {[] { svc::setScreenMode(0, kOmitted, kOmitted, kOmitted), svc::setScreenMode(7, kOmitted, 1, 0); },
           {},
           {}}}},
        {"the frame commits' rhythm",
         {{[] {
               // The active page runs 2, 3, 4, 5, 6, 1, twice over. Page 7 is therefore never
               // touched, and the last copy, at k = 12, is of page 1, which leaves pages 0 and 1
               // with one identity.
               for (int k = 1; k <= 12; ++k) activePage(1 + k % 6), plotRow(k, k, 3, 9), svc::copyPage(1 + k % 6, 0);
           },
           {7},
           {{0, 1}}},
          {[] { svc::copyPage(4, 0); }, {1, 2, 3, 4, 5, 6, 7}, {{0, 4}}}}},
    };
    // Every identity handed out, and the picture it named.
    std::map<svc::PageIdentity, svc::Page> named;
    // The pictures after each step, from a host whose copies are made at once.
    std::vector<std::array<svc::Page, svc::kPageCount>> pictures;
    for (const Case& c : cases) {
        // The looking host has to go first: the pictures recorded in its run are what the
        // identities of the second run are checked against.
        for (const bool looking : {true, false}) {
            LookingHost lookingHost;
            TestHost headless;
            // Both hosts are built but only one is used. The cast gives the two branches of the
            // conditional a common type.
            svc::Host& host = looking ? static_cast<svc::Host&>(lookingHost) : headless;
            lookingHost.outputConsole = headless.outputConsole = true;  // text goes onto the page
            std::vector<std::array<svc::PageIdentity, svc::kPageCount>> identities;
            const auto note = [&] {
                // Only the looking host's pages can be recorded directly. With a copy put off, the
                // bytes of the destination are still the old ones, although its identity already
                // stands for the new picture.
                if (looking) pictures.push_back(screen.pages);
                identities.emplace_back();
                // The page is passed in place, not as a copy: an identity is known only for the
                // pages of the screen themselves, as the last check of this test shows.
                for (int p = 0; p < svc::kPageCount; ++p) identities.back()[p] = svc::pageIdentity(screen.pages[p]);
            };
            if (looking) pictures.clear();
            runEnding(host, [&] {
                enterGraphics();
                // Noted once before the first step, so entry 0 is the state on entering the mode
                // and entry i is the state after step i - 1.
                note();
                for (const IdentityStep& step : c.steps) step.action(), note();
            });
            // A step that ended the program would cut the list short, and the indexing below
            // relies on its full length.
            ASSERT_EQ(identities.size(), c.steps.size() + 1) << c.name;
            for (std::size_t i = 0; i < identities.size(); ++i) {
                const std::string where = std::string(c.name) + (looking ? ", copies at once" : ", copies put off") +
                                          ", step " + std::to_string(i);
                for (int p = 0; p < svc::kPageCount; ++p) {
                    const svc::PageIdentity identity = identities[i][p];
                    EXPECT_NE(identity, svc::kNoIdentity) << where << ", page " << p;
                    // The first sight of an identity stores the picture with it. A later sight
                    // leaves the map alone and returns the stored entry, so fresh is false and the
                    // two pictures must agree. The map outlives the runs and cases, which also
                    // catches an identity used again in a later run.
                    const auto [first, fresh] = named.try_emplace(identity, pictures[i][p]);
                    EXPECT_TRUE(fresh || first->second == pictures[i][p])
                        << where << ", page " << p << ": an identity named another picture before";
                }
                // Nothing came before entry 0, so there is no earlier identity to compare it with.
                if (i == 0) continue;
                const IdentityStep& step = c.steps[i - 1];
                for (int p : step.keep) EXPECT_EQ(identities[i][p], identities[i - 1][p]) << where << ", page " << p;
                for (const auto& [a, b] : step.share)
                    EXPECT_EQ(identities[i][a], identities[i][b]) << where << ", pages " << a << " and " << b;
            }
        }
    }
    // Outside the pages nothing is named.
    const svc::Page elsewhere{};
    // This page is as blank as a cleared one, but it lies outside the screen's pages: what counts
    // is where a page is, not what it holds.
    EXPECT_EQ(svc::pageIdentity(elsewhere), svc::kNoIdentity);
}

TEST(Palette, StandardColoursInRgb) {
    const svc::Rgb expected[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    const svc::RgbPalette standard = svc::standardPalette();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(standard[i], expected[i]) << i;
    // Bits 3 and 5 of a palette value are ignored.
    EXPECT_EQ(svc::paletteValueToRgb(0x3C), expected[12]);
}

TEST(Palette, BackgroundRecoloursColourZero) {
    TestHost host;
    runEnding(host, [] {
        enterGraphics();
        svc::setForeground(15);
        // Leaving out the first argument changes the background alone.
        svc::setForeground(kOmitted, 9);
    });
    // Colour 9 is kept as 0x19. With bit 3 ignored that is 0x11, blue and bright, hence the RGB
    // value checked next.
    EXPECT_EQ(screen.palette[0], 0x19);
    EXPECT_EQ(screen.paletteRgb[0], (svc::Rgb{0x55, 0x55, 0xFF}));
}

struct WindowCase {
    Single x, y;
    int px, py;
};

TEST(WorldWindow, WorkedTable) {
    // Columns are x * 319/600 rounded, rows are 199 less the rounded (y - 1) * 199/399. So x = 400
    // gives 212.67 and column 213, and x = -1 gives -0.53 and column -1. At y = 200.5 the height
    // is 99.5, a tie that goes to 100, and the row is 99.
    const WindowCase cases[] = {
        {0_s, 1_s, 0, 199},       {600_s, 400_s, 319, 0},      {600_s, 1_s, 319, 199},      {0_s, 400_s, 0, 0},
        {200_s, 200_s, 106, 100}, {300_s, 200_s, 159, 100},    {300_s, 200.5_s, 159, 99},   {400_s, 200_s, 213, 100},
        {599_s, 399_s, 318, 0},   {0_s, 0_s, 0, 199},          {0.9_s, 400.5_s, 0, 0},      {600.9_s, 1_s, 319, 199},
        {-0.9_s, 1_s, 0, 199},    {-1_s, 0_s, -1, 199},        {601_s, 1_s, 320, 199},      {0_s, -0.5_s, 0, 200},
        {0_s, 401.5_s, 0, -1},    {-200_s, -200_s, -106, 299}, {1200_s, 1000_s, 638, -299},
    };
    TestHost host;
    // The same two corners in the opposite order must give the same window, so one table and one
    // set of scales serve both runs.
    for (const bool reversed : {false, true}) {
        runEnding(host, [&] {
            enterGraphics();
            if (reversed) {
                svc::setWindow(600_s, 400_s, 0_s, 1_s, 0);
            } else {
                svc::setWindow(0_s, 1_s, 600_s, 400_s, 0);
            }
            for (const WindowCase& c : cases) {
                svc::plotPoint(c.x, c.y, 9);
                const double x = static_cast<double>(c.x.extended()), y = static_cast<double>(c.y.extended());
                // The current point moves for points off the screen too, and keeps their true
                // pixel position instead of being clipped to the edge.
                EXPECT_EQ(svc::currentPoint.pixelX, c.px) << x << "," << y;
                EXPECT_EQ(svc::currentPoint.pixelY, c.py) << x << "," << y;
                const bool onScreen = c.px >= 0 && c.px < 320 && c.py >= 0 && c.py < 200;
                if (onScreen) {
                    EXPECT_EQ(screen.pages[1][c.py * 320 + c.px], 9) << x << "," << y;
                }
            }
        });
        // 320 columns have 319 steps between the first and the last, and 200 rows have 199. The
        // units per pixel are the inverse ratios, 600/319 and 399/199.
        EXPECT_EQ(svc::worldWindow.scaleX, 319.0 / 600.0);
        EXPECT_EQ(svc::worldWindow.scaleY, 199.0 / 399.0);
        EXPECT_EQ(svc::worldWindow.unitsPerPixelX, 1.8808777429467085);
        EXPECT_EQ(svc::worldWindow.unitsPerPixelY, 2.0050251256281406);
    }
    // Nothing but the on-screen points was drawn.
    int drawn = 0;
    // Entering the mode blanked the pages again, so only the second run's dots are counted. A
    // point off the screen that wrapped round to another row would raise the count.
    for (std::uint8_t pixel : screen.pages[1]) drawn += pixel != 0;
    EXPECT_EQ(drawn, 9);  // 13 points on the screen, on 9 distinct pixels
}

TEST(WorldWindow, DownwardOrientation) {
    const WindowCase cases[] = {{0_s, 1_s, 0, 0}, {600_s, 400_s, 319, 199}, {200_s, 200_s, 106, 99}};
    TestHost host;
    runEnding(host, [&] {
        enterGraphics();
        // A last argument of 1 makes y grow downwards from the top row. For (200, 200) the 99.25
        // steps now round to row 99 directly, where the upward window gives 199 - 99 = 100.
        svc::setWindow(0_s, 1_s, 600_s, 400_s, 1);
        for (const WindowCase& c : cases) {
            const svc::PixelPoint p = svc::worldToPixel(c.x, c.y);
            EXPECT_EQ(p, (svc::PixelPoint{c.px, c.py}));
        }
    });
}

TEST(Plotting, ColoursAboveFifteenDrawAsFifteenAndNoWindowMeansPixels) {
    TestHost host;
    runEnding(host, [] {
        enterGraphics();
        // 16 is accepted and drawn as 15, unlike 256, which is refused as an illegal call.
        svc::plotPoint(10_s, 20_s, 16);
        svc::plotPoint(11.5_s, 20_s, 12);  // a tie goes to the even pixel
    });
    EXPECT_EQ(screen.pages[1][20 * 320 + 10], 15);
    // Column 11.5 goes to 12, the even neighbour.
    EXPECT_EQ(screen.pages[1][20 * 320 + 12], 12);
    EXPECT_EQ(screen.foreground, 15);
}

}  // namespace
