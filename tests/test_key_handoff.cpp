// When pressed keys reach the keyboard buffer in an interactive host, seen
// through the program's own polls.
#include <gtest/gtest.h>

#include "cartoon/cartoon.h"
#include "host/common/key_handoff.h"
#include "test_support.h"

namespace {

constexpr svc::Keystroke kEnter{0x0D, 0x1C}, kEscape{0x1B, 0x01}, kLeft{0x00, 0x4B}, kRight{0xE0, 0x4D},
    kLetter{'x', 0x2D};

// A headless host whose keys are pressed through a KeyHandoff, as a window's are.
struct PressedKeysHost : testing_support::TestHost {
    PressedKeysHost() : TestHost({}, true, 1000) {}
    void pollStarted() override {
        ++pollCount;
        if (onPoll) onPoll();
        handoff.pollStarted();
    }
    void pausePasses(long double passes) override {
        waits.push_back(passes);
        handoff.replayPause();
    }
    std::optional<svc::Keystroke> takeKeystroke() override { return buffer.take(); }

    host::KeyboardBuffer buffer;
    host::KeyHandoff handoff{buffer};
    int pollCount = 0;
};

struct Press {
    int beforePoll;  // counted from 1 over the replay: odd polls pace, even polls end a cycle
    svc::Keystroke key;
};

// The replay of a blank picture with keys pressed just before the given
// polls; the passes waited in each cycle until the program ended.
std::vector<long double> replayWaits(const std::vector<Press>& presses) {
    PressedKeysHost host;
    host.onPoll = [&] {
        for (const Press& p : presses)
            if (p.beforePoll == host.pollCount) host.handoff.press(p.key);
        if (host.pollCount > 40) host.buffer.push(kEscape);  // a lost key must not leave it running
    };
    const int status = testing_support::runEnding(host, [] {
        cartoon::setUpCartoon();
        cartoon::replayLoop();
    });
    EXPECT_EQ(status, 0);
    return host.waits;
}

TEST(KeyHandoff, EachPressedKeyActsAtThePollThatReadsIt) {
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<long double> waits;
    };
    const Case cases[] = {
        {"one Enter during the pause ends the cycle", {{2, kEnter}}, {23}},
        {"one Enter before the frame ends the next cycle", {{3, kEnter}}, {23, 23}},
        {"Escape during the pause ends at the next pacing poll", {{2, kEscape}}, {23}},
        {"right, then Escape a cycle later", {{2, kRight}, {4, kEscape}}, {23, 12}},
        {"a burst of three lefts: one a cycle", {{2, kLeft}, {2, kLeft}, {2, kLeft}, {2, kEscape}}, {23, 46, 92, 184}},
        {"a letter, then Enter behind it", {{1, kLetter}, {1, kEnter}}, {23}},
        {"Enter behind a left waits for it", {{2, kLeft}, {2, kEnter}}, {23, 46}},
    };
    for (const Case& c : cases) EXPECT_EQ(replayWaits(c.presses), c.waits) << c.name;
}

TEST(KeyHandoff, WhileDrawingKeysGoStraightIntoTheBuffer) {
    host::KeyboardBuffer buffer;
    host::KeyHandoff handoff(buffer);
    EXPECT_TRUE(handoff.press(kLetter));
    EXPECT_TRUE(handoff.press(kEnter));
    EXPECT_EQ(buffer.size(), 2u);
    EXPECT_TRUE(handoff.endingKeyWaiting() == false);  // the letter comes first
    buffer.take();
    EXPECT_TRUE(handoff.endingKeyWaiting());  // Enter skips the drawing at the next commit
}

TEST(KeyHandoff, HeldAndBufferedKeysShareTheBuffersFifteenPlaces) {
    host::KeyboardBuffer buffer;
    host::KeyHandoff handoff(buffer);
    buffer.push(kLetter);  // a scripted key
    handoff.replayPause();
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(handoff.press(kLeft)) << i;
    EXPECT_FALSE(handoff.press(kEscape));
    EXPECT_FALSE(handoff.endingKeyWaiting());
    handoff.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(handoff.press(kEscape));
    EXPECT_TRUE(handoff.endingKeyWaiting());  // a long pause is cut short for it
}

}  // namespace
