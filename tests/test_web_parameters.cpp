// The web page's URL parameters: what they set, and what they refuse.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/web/web_parameters.h"

namespace {

using host::WebSettings;

// Parses a query that must be accepted and hands back what it set. The expectation here only
// records a refusal and does not stop the test, so the caller's own checks then run on whatever
// the parser left in the settings. ASSERT_TRUE cannot stand here, because it returns without a
// value.
WebSettings parsed(std::string_view query) {
    WebSettings settings;
    std::string error;
    EXPECT_TRUE(host::parseWebParameters(query, settings, error)) << query << ": " << error;
    return settings;
}

// An empty query is accepted and leaves a fresh WebSettings as it was, so these numbers pin the
// defaults: a change to one of them has to be made here too.
TEST(WebParameters, NoneGivesTheDefaults) {
    const WebSettings s = parsed("");
    EXPECT_TRUE(s.paced);
    EXPECT_EQ(s.pacing.strokeMilliseconds, 5);
    EXPECT_EQ(s.pacing.passMilliseconds, 2);
    EXPECT_EQ(s.cycles, 6);
    EXPECT_TRUE(s.keys.empty());
}

TEST(WebParameters, EachParameterSetsItsValue) {
    // The key list mixes both spellings of the separator: %40 decodes to '@', so "enter%401" is
    // "enter@1", while "left@4" has it plain. "raw:00:4D" gives the key's two bytes directly in
    // hexadecimal.
    const WebSettings s = parsed("headless&cycles=9&keys=enter%401,left@4,raw:00:4D%409");
    EXPECT_FALSE(s.paced);
    EXPECT_EQ(s.cycles, 9);
    // Stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(s.keys.size(), 3u);
    // The poll number after the '@' comes first, then the key's two bytes. Keys without a
    // character, such as left, have 0x00 as the first byte.
    EXPECT_EQ(s.keys[0], (host::ScriptedKey{1, {0x0D, 0x1C}}));
    EXPECT_EQ(s.keys[1], (host::ScriptedKey{4, {0x00, 0x4B}}));
    EXPECT_EQ(s.keys[2], (host::ScriptedKey{9, {0x00, 0x4D}}));
    // Without headless the run stays paced, and both pacing values are allowed; keys are taken
    // either way.
    const WebSettings paced = parsed("stroke-ms=0.5&pass-ms=10&keys=escape%402");
    EXPECT_TRUE(paced.paced);
    // 0.5 is exact in binary, so comparing for equality is sound.
    EXPECT_EQ(paced.pacing.strokeMilliseconds, 0.5);
    EXPECT_EQ(paced.pacing.passMilliseconds, 10);
    EXPECT_EQ(paced.keys, (std::vector<host::ScriptedKey>{{2, {0x1B, 0x01}}}));
    // Both ends of the range are inside it: 0 and 3600000 pass, while 3600001 is among the refused
    // cases below. That stroke-ms=0 is accepted is checked within parsed().
    EXPECT_EQ(parsed("stroke-ms=0&pass-ms=3600000").pacing.passMilliseconds, 3600000);
    EXPECT_EQ(parsed("headless&cycles=1000000").cycles, 1000000);
    // An empty key list is valid and means no keys, unlike an empty stroke-ms, which is refused
    // below.
    EXPECT_TRUE(parsed("keys=").keys.empty());
    // ?embed only lays the page out: the cartoon runs as without it.
    EXPECT_FALSE(parsed("").embedded);
    const WebSettings embedded = parsed("embed&stroke-ms=0.5");
    EXPECT_TRUE(embedded.embedded);
    EXPECT_TRUE(embedded.paced);
    EXPECT_EQ(embedded.pacing.strokeMilliseconds, 0.5);
    EXPECT_TRUE(parsed("headless&embed").embedded);
}

TEST(WebParameters, BadParametersAreRefusedWithAMessage) {
    struct Case {
        // Escapes stay undecoded in this text, so "%00" is three ordinary characters and does not
        // end the C string early.
        const char* query;
        // Only a part of the message has to match, so a case quotes as much of the wording as it
        // wants to pin.
        const char* inMessage;
    };
    const Case cases[] = {
        {"stroke-ms=abc", "The parameter 'stroke-ms' cannot be 'abc': need milliseconds from 0 to 3600000"},
        {"stroke-ms=", "The parameter 'stroke-ms' cannot be ''"},
        {"pass-ms=-2", "The parameter 'pass-ms' cannot be '-2'"},
        {"pass-ms=3600001", "The parameter 'pass-ms' cannot be '3600001'"},
        {"pass-ms=1e3", "The parameter 'pass-ms' cannot be '1e3'"},
        {"stroke-ms", "The parameter 'stroke-ms' needs a value: stroke-ms=X"},
        {"headless&keys", "The parameter 'keys' needs a value: keys=KEY@N,..."},
        {"cycles=4", "The parameter 'cycles' goes only with 'headless'"},
        {"headless&stroke-ms=1", "The parameter 'stroke-ms' does nothing with 'headless'"},
        {"pass-ms=1&headless", "The parameter 'pass-ms' does nothing with 'headless'"},
        // The page's own bound: a run it completes in seconds.
        {"headless&cycles=0", "The parameter 'cycles' cannot be '0': need a whole number from 1 to 1000000,"},
        {"headless&cycles=1000001",
         "The parameter 'cycles' cannot be '1000001': need a whole number from 1 to 1000000,"},
        {"headless&cycles=1000000000",
         "The parameter 'cycles' cannot be '1000000000': need a whole number from 1 to 1000000,"},
        {"headless&cycles=1000000001",
         "The parameter 'cycles' cannot be '1000000001': need a whole number from 1 to 1000000,"},
        {"headless&cycles=99999999999999999999", "The parameter 'cycles' cannot be '99999999999999999999'"},
        {"headless&cycles=two", "The parameter 'cycles' cannot be 'two'"},
        {"keys=enter", "The parameter 'keys' is refused: 'enter' is not KEY@N"},
        {"keys=hop%401", "The parameter 'keys' is refused: unknown key 'hop'"},
        {"keys=enter%400", "poll number"},
        // Control characters and bytes outside ASCII are shown as the address writes them.
        {"stroke-ms=%00", "The parameter 'stroke-ms' cannot be '%00': it holds a control character."},
        {"pass-ms=5%0A", "The parameter 'pass-ms' cannot be '5%0A': it holds a control character."},
        {"keys=enter%401%00", "The parameter 'keys' cannot be 'enter@1%00': it holds a control character."},
        {"headless&cycles=%7F", "The parameter 'cycles' cannot be '%7F': it holds a control character."},
        {"stroke-ms=%C3%A9", "The parameter 'stroke-ms' cannot be '%C3%A9': need milliseconds"},
        {"keys=%C3%A9%401", "The parameter 'keys' is refused: unknown key '%C3%A9'"},
        {"%01=3", "The page has no parameter '%01'"},
        {"volume=3", "no parameter 'volume'"},
        {"headless=1", "The parameter 'headless' takes no value: write ?headless alone"},
        {"embed=yes", "The parameter 'embed' takes no value"},
        {"headless&headless", "given twice"},
        {"embed&embed", "given twice"},
        {"keys=enter%4", "broken %-escape"},
        {"keys=enter%ZZ1", "broken %-escape"},
        // The command line's options that mean nothing in a browser, and
        // abbreviations, which the page does not take.
        {"scale=2", "no parameter 'scale'"},
        {"fullscreen", "no parameter 'fullscreen'"},
        {"no-aspect", "no parameter 'no-aspect'"},
        {"export-gif=a.gif", "no parameter 'export-gif'"},
        {"headless&export-gif=a.gif&with-drawing", "no parameter 'export-gif'"},
        {"dump-pages=x", "no parameter 'dump-pages'"},
        {"help", "no parameter 'help'"},
        {"version", "no parameter 'version'"},
        {"head", "no parameter 'head'"},
        {"-h", "no parameter '-h'"},
    };
    // A query longer than the page reads is refused whole, with its start quoted.
    const std::string tooLong = "keys=" + std::string(host::kLongestWebQuery, 'x');
    WebSettings longSettings;
    std::string longError;
    // "keys=" adds 5 bytes to the limit, and the expected 16388 therefore fixes kLongestWebQuery
    // at 16383. The message quotes the first 40 bytes: "keys=" and 35 of the x's.
    EXPECT_FALSE(host::parseWebParameters(tooLong, longSettings, longError));
    EXPECT_NE(longError.find("too long: 16388 bytes, from '" + tooLong.substr(0, 40) + "...'"), std::string::npos)
        << longError;
    // "headless" is 8 bytes, so the ampersands bring the query to exactly the limit, which must
    // still be accepted.
    const std::string longest =
        "headless" + std::string(host::kLongestWebQuery - 8, '&');  // empty items count for nothing
    EXPECT_TRUE(host::parseWebParameters(longest, longSettings, longError)) << longError;
    for (const Case& c : cases) {
        // Fresh for each case, so that a message left by an earlier case cannot satisfy this one.
        WebSettings settings;
        std::string error;
        EXPECT_FALSE(host::parseWebParameters(c.query, settings, error)) << c.query;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << c.query << " gave: " << error;
        // The page's words: its parameters, never the command line's options or its hint.
        EXPECT_EQ(error.find("--"), std::string::npos) << c.query << " gave: " << error;
        EXPECT_EQ(error.find("Try '"), std::string::npos) << c.query << ": the command line's hint is not the page's";
        // Printable ASCII only, 0x20 to 0x7E. A raw byte of 0x80 or more fails whether char is
        // signed or not: it is either negative, and so below 0x20, or above 0x7E.
        EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
            << c.query << ": shown raw in " << error;
    }
}

}  // namespace
