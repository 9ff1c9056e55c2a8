// Keyboard polls, key strings and text output.
#include <gtest/gtest.h>

#include "services/keyboard.h"
#include "services/screen.h"
#include "test_support.h"

using svc::KeyString;
using svc::screen;
using testing_support::keys;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

// Polls until the scripted keys are used up: what each poll yields.
std::vector<KeyString> pollAll(const std::string& list, int polls) {
    // The number after @ is the poll before which a key arrives, so a list can be lined up with
    // the calls counted below.
    TestHost host(keys(list));
    std::vector<KeyString> results;
    // The results live outside the body, so keys already read are still there when a poll ends the
    // program before the loop is done.
    runEnding(host, [&] {
        for (int i = 0; i < polls; ++i) results.push_back(svc::pollKey());
    });
    return results;
}

// Builds one scripted keystroke from its two bytes, due at the first poll: raw(0xE0, 0x4B) gives
// "raw:E0:4B@1". Both values must lie in 0 to FFh to stay two digits wide.
std::string raw(int character, int scan) {
    char text[24];
    std::snprintf(text, sizeof text, "raw:%02X:%02X@1", character, scan);
    return text;
}

TEST(PollKey, ExtendedScanCodesKeptOrDiscarded) {
    // The kept ranges: their edges are kept, the codes just outside them (no
    // two ranges touch) are discarded, and so are codes far outside.
    struct Range {
        int first, last;
    };
    const Range kept[] = {{0x03, 0x03}, {0x0F, 0x19}, {0x1E, 0x26}, {0x2C, 0x32}, {0x3B, 0x44},
                          {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x8C}};
    std::vector<std::pair<int, bool>> cases;
    for (const Range& r : kept) {
        // The range 0Fh to 19h, for example, adds 0Fh and 19h as kept, 0Eh and 1Ah as discarded. A
        // range of a single code adds that code twice, which does no harm.
        cases.insert(cases.end(), {{r.first, true}, {r.last, true}, {r.first - 1, false}, {r.last + 1, false}});
    }
    for (const int far : {0x01, 0xA0, 0xFF}) cases.push_back({far, false});
    // Character code 0, and the enhanced keyboard's E0h and F0h, all mean "extended".
    for (const int prefix : {0x00, 0xE0, 0xF0}) {
        for (const auto& [scan, isKept] : cases) {
            // Each case gets a host of its own with one key in it, so a discarded key shows as the
            // empty string and nothing carries over to the next case.
            const KeyString result = pollAll(raw(prefix, scan), 1).front();
            // The expected string is the same for all three prefixes: the prefix marks the key as
            // extended but does not show in the result.
            const KeyString expected = isKept ? KeyString::extended(static_cast<std::uint8_t>(scan)) : KeyString{};
            EXPECT_EQ(result, expected) << std::hex << prefix << " " << scan;
        }
    }
}

TEST(PollKey, OrdinaryKeysAndSpecialCodes) {
    struct Case {
        std::string list;
        KeyString expected;
    };
    const Case cases[] = {
        {"enter@1", svc::keyFromCode(13)},
        {"raw:0D:E0@1", svc::keyFromCode(13)},  // keypad Enter
        {"escape@1", svc::keyFromCode(27)},
        {"left@1", KeyString::extended(0x4B)},
        {"raw:E0:4B@1", KeyString::extended(0x4B)},  // the separate cursor block
        {"right@1", KeyString::extended(0x4D)},
        {"raw:E0:4D@1", KeyString::extended(0x4D)},
        {"K@1", svc::keyText("K")},
        {"ctrl-c@1", svc::keyFromCode(3)},
        {"raw:FD:00@1", KeyString{}},                     // discarded
        {"raw:00:4C@1", KeyString{}},                     // keypad centre key
        {"raw:E0:8D@1", KeyString{}},                     // Ctrl with the up arrow
        {"ctrl-break@1", KeyString{}},                    // its null keystroke alone
        {"ctrl-break@1,escape@1", svc::keyFromCode(27)},  // ... is skipped within the same poll
        {"code:FF@1", svc::keyFromCode(255)},
    };
    for (const Case& c : cases) EXPECT_EQ(pollAll(c.list, 1).front(), c.expected) << c.list;
}

TEST(PollKey, KeysWaitInOrderOnePerPoll) {
    // Enter and Escape both arrive before poll 1, so Escape is left for poll 2. Left arrives in
    // time for poll 3, and polls 4 and 5 return the empty string without waiting.
    const auto results = pollAll("enter@1,escape@1,left@3", 5);
    const std::vector<KeyString> expected = {svc::keyFromCode(13), svc::keyFromCode(27), KeyString::extended(0x4B),
                                             KeyString{}, KeyString{}};
    EXPECT_EQ(results, expected);
}

TEST(PollKey, AFullBufferDropsFurtherKeys) {
    std::string list;
    for (int i = 0; i < 20; ++i) list += i ? ",space@1" : "space@1";
    // Twenty polls would be enough to read all twenty spaces, so a count of 15 means that five
    // were lost, not that some are still waiting. The PC BIOS's sixteen-slot ring also holds
    // fifteen, one slot staying free to tell full from empty.
    const auto results = pollAll(list, 20);
    int spaces = 0;
    for (const KeyString& k : results) spaces += k == svc::keyFromCode(0x20);
    EXPECT_EQ(spaces, 15);
}

TEST(PollKey, RedirectedInputIsOneBytePerPollAndItsEndEndsTheProgram) {
    TestHost host;
    host.stdinGiven = true;
    // The length is given because the second byte is zero: without it the string would stop after
    // 0Dh.
    host.input = std::string("\x0D\x00\xFF", 3);
    std::vector<KeyString> results;
    const int status = runEnding(host, [&] {
        // The loop has no exit of its own. The fourth poll finds the input at its end and ends the
        // program from inside pollKey, after three results.
        for (;;) results.push_back(svc::pollKey());
    });
    EXPECT_EQ(status, 0);
    const std::vector<KeyString> expected = {svc::keyFromCode(13), svc::keyFromCode(0), svc::keyFromCode(255)};
    EXPECT_EQ(results, expected);
    EXPECT_EQ(host.output, "");  // an end, not a failure: no report
}

TEST(KeyStrings, SliceAndEquality) {
    // An extended key is two characters, a zero and then the scan code. 4Bh is also the code of
    // "K", so the second character of Left equals the letter.
    const KeyString left = KeyString::extended(0x4B);
    const KeyString letterK = svc::keyText("K");
    const KeyString empty{};
    struct Case {
        KeyString text;
        int start, count;
        KeyString expected;
    };
    // Positions count from 1. A start past the end gives the empty string, and a count that is too
    // large is cut to what is there: five characters from position 2 of Left give just "K".
    const Case slices[] = {
        {left, 2, 1, letterK},
        {letterK, 2, 1, empty},
        {empty, 2, 1, empty},
        {left, 1, 2, left},
        {left, 1, 1, svc::keyFromCode(0)},
        {left, 3, 1, empty},
        {left, 1, 0, empty},
        {left, 2, 5, letterK},
    };
    TestHost host;
    runEnding(host, [&] {
        for (const Case& c : slices) EXPECT_EQ(svc::keySlice(c.text, c.start, c.count), c.expected);
    });
    EXPECT_TRUE(svc::keysEqual(empty, empty));
    // A string holding one zero character has length 1, so it differs from the empty string.
    EXPECT_FALSE(svc::keysEqual(svc::keyFromCode(0), empty));
    const KeyString all[] = {empty, svc::keyFromCode(13), svc::keyFromCode(0), left, letterK};
    // Comparison must not depend on the order of its arguments, tried here with strings of length
    // 0, 1 and 2.
    for (const KeyString& x : all)
        EXPECT_EQ(svc::keysEqual(svc::keyFromCode(13), x), svc::keysEqual(x, svc::keyFromCode(13)));
}

TEST(KeyStrings, OutOfRangeArgumentsAreIllegalFunctionCalls) {
    // Each call is one step outside its limits: codes run from 0 to 255, a start is at least 1 and
    // a count at least 0.
    const std::function<void()> calls[] = {
        [] { svc::keyFromCode(256); },
        [] { svc::keyFromCode(-1); },
        [] { svc::keySlice(svc::keyText("K"), 0, 1); },
        [] { svc::keySlice(svc::keyText("K"), 1, -1); },
    };
    for (const auto& call : calls) {
        TestHost host;
        EXPECT_EQ(runEnding(host, call), 5);
        // Searching back from position 0 makes this a test of how the output begins; the address
        // that follows is left unchecked.
        EXPECT_EQ(host.output.rfind("\nIllegal function call in module KESO     at address ", 0), 0u);
    }
}

// Takes the line number from 1 and reads the shared screen, which keeps its contents after the
// run. Trailing blanks are dropped, so an untouched line gives "".
std::string lineText(int line) {
    std::string text;
    for (const svc::TextCell& cell : screen.text[line - 1]) text += static_cast<char>(cell.character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(PrintLine, OnTheTextScreen) {
    TestHost host;
    host.outputConsole = true;
    runEnding(host, [] { svc::printLine("1"); });
    EXPECT_EQ(lineText(1), "1");
    EXPECT_EQ(screen.textCursor, (svc::TextCursor{2, 1}));
    EXPECT_EQ(host.output, "1\n");  // the terminal stands for the text screen
}

TEST(PrintLine, StartingOnTheLastLineScrollsTwice) {
    TestHost host;
    host.outputConsole = true;
    runEnding(host, [] {
        screen.text[23][0].character = 'B';  // line 24: moves up once before "1", once after
        screen.text[24][0].character = 'Z';  // line 25 lies outside the scrolling region
        svc::placeTextCursor(25, 1);
        svc::printLine("1");
    });
    EXPECT_EQ(lineText(22), "B");
    EXPECT_EQ(lineText(23), "1");
    EXPECT_EQ(lineText(24), "");
    EXPECT_EQ(lineText(25), "Z");
    EXPECT_EQ(screen.textCursor, (svc::TextCursor{24, 1}));
}

TEST(PrintLine, RedirectedOutputGetsTheTextAndALineEnd) {
    TestHost host;
    runEnding(host, [] {
        svc::printLine("1");
        svc::printLine(std::string(75, 'x'));
    });
    EXPECT_EQ(host.output, "1\n" + std::string(75, 'x') + "\n");
    EXPECT_EQ(lineText(1), "");  // nothing on the screen
}

TEST(PrintLine, InGraphicsItDrawsCharacterCellsInTheForegroundColour) {
    TestHost host;
    host.outputConsole = true;
    runEnding(host, [] {
        // Drawing goes to page 1 while page 0 stays blank, which the checks on both pages below
        // rely on.
        svc::setScreenMode(7, svc::kOmitted, 1, 0);
        svc::setForeground(12);
        svc::printLine("1");
    });
    const auto& glyph = svc::glyphOf('1');
    int lit = 0;
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit) {
            // The top bit of a glyph's byte is its leftmost pixel. Rows are 320 pixels apart, so
            // row 2, bit 3 is pixel 643.
            const bool on = glyph[row] & (0x80 >> bit);
            lit += on;
            EXPECT_EQ(screen.pages[1][row * 320 + bit], on ? 12 : 0);
        }
    // Without this a blank glyph would pass, as every pixel would be expected to be 0.
    EXPECT_GT(lit, 5);
    EXPECT_EQ(screen.pages[0], svc::Page{});
    EXPECT_EQ(screen.textCursor, (svc::TextCursor{2, 1}));
}

}  // namespace
