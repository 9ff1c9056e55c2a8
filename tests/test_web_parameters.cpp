// The web page's URL parameters: what they set, and what they refuse.
#include <gtest/gtest.h>

#include "host/web/web_parameters.h"

namespace {

using host::WebSettings;

WebSettings parsed(std::string_view query) {
    WebSettings settings;
    std::string error;
    EXPECT_TRUE(host::parseWebParameters(query, settings, error)) << query << ": " << error;
    return settings;
}

TEST(WebParameters, NoneGivesTheDefaults) {
    const WebSettings s = parsed("");
    EXPECT_TRUE(s.paced);
    EXPECT_EQ(s.pacing.strokeMilliseconds, 5);
    EXPECT_EQ(s.pacing.passMilliseconds, 2);
    EXPECT_EQ(s.cycles, 6);
    EXPECT_TRUE(s.keys.empty());
}

TEST(WebParameters, EachParameterSetsItsValue) {
    const WebSettings s = parsed("headless&cycles=9&keys=enter%401,left@4,raw:00:4D%409");
    EXPECT_FALSE(s.paced);
    EXPECT_EQ(s.cycles, 9);
    ASSERT_EQ(s.keys.size(), 3u);
    EXPECT_EQ(s.keys[0], (host::ScriptedKey{1, {0x0D, 0x1C}}));
    EXPECT_EQ(s.keys[1], (host::ScriptedKey{4, {0x00, 0x4B}}));
    EXPECT_EQ(s.keys[2], (host::ScriptedKey{9, {0x00, 0x4D}}));
    const WebSettings paced = parsed("stroke-ms=0.5&pass-ms=10&keys=escape%402");
    EXPECT_TRUE(paced.paced);
    EXPECT_EQ(paced.pacing.strokeMilliseconds, 0.5);
    EXPECT_EQ(paced.pacing.passMilliseconds, 10);
    EXPECT_EQ(paced.keys, (std::vector<host::ScriptedKey>{{2, {0x1B, 0x01}}}));
    EXPECT_EQ(parsed("stroke-ms=0&pass-ms=3600000").pacing.passMilliseconds, 3600000);
    EXPECT_EQ(parsed("headless&cycles=1000000").cycles, 1000000);
    EXPECT_TRUE(parsed("keys=").keys.empty());
}

TEST(WebParameters, BadParametersAreRefusedWithAMessage) {
    struct Case {
        const char* query;
        const char* inMessage;
    };
    const Case cases[] = {
        {"stroke-ms=abc", "--stroke-ms 'abc'"},
        {"stroke-ms=", "--stroke-ms ''"},
        {"pass-ms=-2", "--pass-ms '-2'"},
        {"pass-ms=3600001", "--pass-ms '3600001'"},
        {"pass-ms=1e3", "--pass-ms '1e3'"},
        {"stroke-ms", "needs a value"},
        {"cycles=4", "'--cycles' does nothing in the window"},
        {"headless&stroke-ms=1", "'--stroke-ms' does nothing with --headless"},
        {"pass-ms=1&headless", "'--pass-ms' does nothing with --headless"},
        {"headless&cycles=0", "--cycles '0'"},
        {"headless&cycles=1000000001", "--cycles '1000000001'"},
        {"headless&cycles=99999999999999999999", "--cycles '99999999999999999999'"},
        {"headless&cycles=two", "--cycles 'two'"},
        {"keys=enter", "is not KEY@N"},
        {"keys=hop%401", "unknown key 'hop'"},
        {"keys=enter%400", "poll number"},
        {"volume=3", "no parameter 'volume'"},
        {"headless=1", "takes no value"},
        {"headless&headless", "given twice"},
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
    EXPECT_FALSE(host::parseWebParameters(tooLong, longSettings, longError));
    EXPECT_NE(longError.find("too long: 16388 bytes, from '" + tooLong.substr(0, 40) + "...'"), std::string::npos)
        << longError;
    const std::string longest =
        "headless" + std::string(host::kLongestWebQuery - 8, '&');  // empty items count for nothing
    EXPECT_TRUE(host::parseWebParameters(longest, longSettings, longError)) << longError;
    for (const Case& c : cases) {
        WebSettings settings;
        std::string error;
        EXPECT_FALSE(host::parseWebParameters(c.query, settings, error)) << c.query;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << c.query << " gave: " << error;
        EXPECT_EQ(error.find("Try '"), std::string::npos) << c.query << ": the command line's hint is not the page's";
    }
}

}  // namespace
