// The figures against their worked values.
#include <gtest/gtest.h>

#include <vector>

#include "cartoon/cartoon.h"
#include "services/window.h"
#include "test_support.h"

using namespace num;
using cartoon::state;
using testing_support::keys;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

double d(Single s) { return static_cast<double>(s.extended()); }

// Worked values are given to four decimals (some rounded twice, as 2.848347
// to 2.8484): allow one unit of the fourth decimal.
constexpr double kFourDecimals = 1e-4;

struct Plot {
    double x, y;
    int colour;
};
std::vector<Plot> plots;
void recordPlot(Single x, Single y, int colour) { plots.push_back({d(x), d(y), colour}); }

// Runs one figure after the cartoon's set-up, stopping it with Enter at the
// commit `stopAtPoll` (0: let it finish). Returns the number of commits.
long long runFigure(void (*figure)(), long long stopAtPoll, const std::function<void()>& place) {
    TestHost host(stopAtPoll ? keys("enter@" + std::to_string(stopAtPoll)) : std::vector<host::ScriptedKey>{});
    plots.clear();
    svc::plotTrace = recordPlot;
    runEnding(host, [&] {
        cartoon::setUpCartoon();
        place();
        try {
            figure();
        } catch (const cartoon::SceneAbandoned&) {}
    });
    svc::plotTrace = nullptr;
    return host.polls();
}

void placeUpwardLeaf() {
    state.segX1 = 200_s;
    state.segY1 = 200_s;
    state.segX2 = 200_s;
    state.segY2 = 600_s;
}

void placeRing() {
    state.ringX = 200_s;
    state.ringY = 200_s;
    state.ringRadius = 200_s;
}

TEST(BandPhase, WorkedValuesAndEdges) {
    struct Case {
        Single half, distance;
        double low, high, angle;
    };
    const Case cases[] = {
        {200_s, 199.9_s, 50, 200, 0.0021}, {200_s, 125_s, 50, 200, 1.5708}, {200_s, 50_s, 50, 200, 3.14156},
        {200_s, 49.9_s, 12.5, 50, 0.0084}, {200_s, 200_s, 50, 200, 0.0},    {200_s, 0.25_s, 0.1953125, 0.78125, 2.8484},
    };
    for (const Case& c : cases) {
        TestHost host;
        runEnding(host, [&] {
            cartoon::setUpCartoon();
            state.bandHalf = c.half;
            state.bandDistance = c.distance;
            cartoon::bandPhase();
        });
        EXPECT_DOUBLE_EQ(d(state.bandLow), c.low) << d(c.distance);
        EXPECT_DOUBLE_EQ(d(state.bandHigh), c.high) << d(c.distance);
        EXPECT_NEAR(d(state.bandAngle), c.angle, kFourDecimals) << d(c.distance);
    }
    // At a band's inner edge the phase is exactly pi, at the outer edge 0.
    TestHost host;
    runEnding(host, [] {
        cartoon::setUpCartoon();
        state.bandHalf = 200_s;
        state.bandDistance = 50_s;
        cartoon::bandPhase();
    });
    EXPECT_EQ(state.bandAngle.bits(), state.pi.bits());
}

TEST(BandPhase, ADistanceOfZeroOrLessIsRefusedNotLooped) {
    for (const Single distance : {0_s, Single(-1_s)}) {
        TestHost host;
        const int status = runEnding(host, [&] {
            cartoon::setUpCartoon();
            state.bandHalf = 200_s;
            state.bandDistance = distance;
            cartoon::bandPhase();
        });
        EXPECT_EQ(status, 5);
    }
}

TEST(Leaf, FirstPositionOfTheUpwardLeaf) {
    runFigure(cartoon::drawLeaf, 1, placeUpwardLeaf);
    EXPECT_NEAR(d(state.segLength), 400, 0);
    EXPECT_EQ(state.segAngle.bits(), Single(state.pi / 2_s).bits());
    EXPECT_NEAR(d(state.bandDistance), 1, 0);
    EXPECT_NEAR(d(state.bandAngle), 2.8484, kFourDecimals);
    EXPECT_NEAR(d(state.barbHeight), 1.1680, kFourDecimals);
    ASSERT_EQ(plots.size(), 10u);
    const double right[5][2] = {
        {200, 201}, {200.2333, 200.9908}, {200.4643, 200.9635}, {200.6911, 200.9182}, {200.9116, 200.8556}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(plots[i].x, right[i][0], kFourDecimals) << i;
        EXPECT_NEAR(plots[i].y, right[i][1], kFourDecimals) << i;
        EXPECT_EQ(plots[i].colour, 9);
    }
    // The left-hand barb mirrors it across the segment.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(plots[5 + i].x, 400 - right[i][0], 1e-4) << i;
        EXPECT_NEAR(plots[5 + i].y, right[i][1], 1e-4) << i;
    }
}

TEST(Leaf, NextPositions) {
    struct Case {
        long long commit;
        double position, phase, height;  // phase and height < 0: not checked
    };
    const Case cases[] = {{2, 4.1719, 2.7907, 4.8541}, {3, 7.2892, 1.7462, 7.1655}, {4, 8.1125, -1, -1}};
    for (const Case& c : cases) {
        runFigure(cartoon::drawLeaf, c.commit, placeUpwardLeaf);
        EXPECT_NEAR(d(state.leafPos), c.position, kFourDecimals) << c.commit;
        if (c.phase >= 0) {
            EXPECT_NEAR(d(state.bandAngle), c.phase, kFourDecimals) << c.commit;
            EXPECT_NEAR(d(state.barbHeight), c.height, kFourDecimals) << c.commit;
        }
    }
}

TEST(Leaf, WholeLeafTakesAbout253PositionsAndNeverReachesItsEnds) {
    const long long frames = runFigure(cartoon::drawLeaf, 0, placeUpwardLeaf);
    EXPECT_EQ(frames, 253);
    EXPECT_EQ(plots.size(), static_cast<std::size_t>(frames) * 10);
    // Positions run from 1 to just short of 400: no barb stands on either end.
    // (The first dot of a barb pair lies on the segment, at 200 + T.)
    EXPECT_NEAR(plots.front().y, 201, 1e-6);
    EXPECT_LT(plots[plots.size() - 10].y, 600);
    EXPECT_GT(plots[plots.size() - 10].y, 600 - 3.3);
    for (const Plot& p : plots) {
        EXPECT_GT(p.y, 200);
        EXPECT_LT(p.y, 600);
    }
}

TEST(Leaf, DirectionRules) {
    struct Case {
        Single x1, y1, x2, y2;
        double angleOverPi;
    };
    const Case cases[] = {
        {200_s, 200_s, 200_s, 600_s, 0.5},  {200_s, 200_s, 200_s, -200_s, 1.5}, {600_s, 200_s, 200_s, 200_s, 1.0},
        {-200_s, 200_s, 200_s, 200_s, 0.0}, {0_s, 0_s, 300_s, -300_s, 1.75},
    };
    for (const Case& c : cases) {
        runFigure(cartoon::drawLeaf, 1, [&] {
            state.segX1 = c.x1;
            state.segY1 = c.y1;
            state.segX2 = c.x2;
            state.segY2 = c.y2;
        });
        EXPECT_NEAR(d(state.segAngle) / d(state.pi), c.angleOverPi, 1e-5) << d(c.x1) << "," << d(c.y1);
    }
    // segDX = -400: the arctangent of -0 plus pi is pi, not below 0.
    runFigure(cartoon::drawLeaf, 1, [] {
        state.segX1 = 600_s;
        state.segY1 = 200_s;
        state.segX2 = 200_s;
        state.segY2 = 200_s;
    });
    EXPECT_EQ(state.segAngle.bits(), state.pi.bits());
}

TEST(Leaf, DrawnFromTheOtherEndGivesADifferentLeaf) {
    runFigure(cartoon::drawLeaf, 0, placeUpwardLeaf);
    const std::vector<Plot> forward = plots;
    runFigure(cartoon::drawLeaf, 0, [] {
        state.segX1 = 200_s;
        state.segY1 = 600_s;
        state.segX2 = 200_s;
        state.segY2 = 200_s;
    });
    ASSERT_FALSE(forward.empty());
    EXPECT_NEAR(forward.front().y, 201, 1e-4);
    EXPECT_NEAR(plots.front().y, 599, 1e-4);
}

TEST(Ring, FirstSweepRadiiAndFrameCount) {
    const double radii[] = {199.9, 199.6958, 199.4831, 199.2614, 199.0305};
    for (int k = 0; k < 5; ++k) {
        runFigure(cartoon::drawRing, 8 + k, placeRing);
        EXPECT_NEAR(d(state.sweepRadius), radii[k], kFourDecimals) << k;
    }
    const long long frames = runFigure(cartoon::drawRing, 0, placeRing);
    EXPECT_EQ(frames - 7, 378);
    // 7 circles of 80 dots, then 20 dots per sweep step.
    EXPECT_EQ(plots.size(), static_cast<std::size_t>(7 * 80 + (frames - 7) * 20));
}

TEST(Ring, SweepTurnsByASixteenthOfPiAtTheCentre) {
    runFigure(cartoon::drawRing, 0, placeRing);
    EXPECT_NEAR(d(state.spokeStart), d(state.pi) / 20 + d(state.pi) / 16, 1e-6);
    EXPECT_EQ(d(state.sweepDir), -1);
    EXPECT_GE(d(state.sweepRadius), 200);
}

TEST(Ring, DrawnTwiceRepeatsTheSameDots) {
    runFigure(cartoon::drawRing, 0, placeRing);
    const std::vector<Plot> first = plots;
    TestHost host;
    plots.clear();
    svc::plotTrace = recordPlot;
    runEnding(host, [] {
        cartoon::setUpCartoon();
        placeRing();
        cartoon::drawRing();
        plots.clear();
        cartoon::drawRing();
    });
    svc::plotTrace = nullptr;
    ASSERT_EQ(plots.size(), first.size());
    for (std::size_t i = 0; i < plots.size(); ++i) {
        EXPECT_EQ(plots[i].x, first[i].x) << i;
        EXPECT_EQ(plots[i].y, first[i].y) << i;
    }
}

// One figure of the scene: a leaf from (x1, y1) to (x2, y2), or a ring at (x1, y1).
struct Figure {
    bool ring;
    double x1, y1, x2, y2;
    bool operator==(const Figure&) const = default;
};

TEST(Scene, EightLeavesAndFiveRingsInOrder) {
    std::vector<Figure> figures;
    long long frames = 0;
    TestHost host;
    // Every commit polls once: the first commit of a leaf is at position 1,
    // the first of a ring in its first circle pass.
    host.onPoll = [&] {
        ++frames;
        if (state.leafPos == 1_s)
            figures.push_back({false, d(state.segX1), d(state.segY1), d(state.segX2), d(state.segY2)});
        if (state.ringPass == 1_s) figures.push_back({true, d(state.ringX), d(state.ringY), 0, 0});
    };
    double crossX = 0, crossY = 0;
    const int status = runEnding(host, [&] {
        cartoon::setUpCartoon();
        cartoon::drawScene();
        crossX = d(state.crossX);
        crossY = d(state.crossY);
    });
    EXPECT_EQ(status, -1);
    const std::vector<Figure> expected = {
        {false, 200, 200, 200, 600},  {false, 200, 200, 200, -200}, {true, 600, 200, 0, 0},
        {true, 200, 200, 0, 0},       {false, 600, 200, 200, 200},  {false, -200, 200, 200, 200},
        {false, 600, 600, 600, 1000}, {false, 600, 600, 600, 200},  {true, 1000, 600, 0, 0},
        {true, 600, 600, 0, 0},       {false, 1000, 600, 600, 600}, {false, 200, 600, 600, 600},
        {true, 600, 600, 0, 0},
    };
    ASSERT_EQ(figures.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(figures[i], expected[i]) << i;
    EXPECT_EQ(frames, 3949);
    // drawCross put the cross centre back; the tile loop then moved it on by two tiles.
    EXPECT_EQ(crossX, 200);
    EXPECT_EQ(crossY, 1000);
}

TEST(Scene, FiguresOutsideTheWindowStillTakeAllTheirFrames) {
    // The ring at (1000, 600) lies wholly outside the window.
    const long long inside = runFigure(cartoon::drawRing, 0, placeRing);
    const long long outside = runFigure(cartoon::drawRing, 0, [] {
        state.ringX = 1000_s;
        state.ringY = 600_s;
        state.ringRadius = 200_s;
    });
    EXPECT_EQ(inside, outside);
}

}  // namespace
