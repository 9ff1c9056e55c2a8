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
    EXPECT_EQ(s.strokeMilliseconds, 5);
    EXPECT_EQ(s.passMilliseconds, 2);
    EXPECT_EQ(s.cycles, 6);
    EXPECT_TRUE(s.keys.empty());
}

TEST(WebParameters, EachParameterSetsItsValue) {
    const WebSettings s = parsed("headless&cycles=9&stroke-ms=0.5&pass-ms=10&keys=enter%401,left@4,raw:00:4D%409");
    EXPECT_FALSE(s.paced);
    EXPECT_EQ(s.cycles, 9);
    EXPECT_EQ(s.strokeMilliseconds, 0.5);
    EXPECT_EQ(s.passMilliseconds, 10);
    ASSERT_EQ(s.keys.size(), 3u);
    EXPECT_EQ(s.keys[0], (host::ScriptedKey{1, {0x0D, 0x1C}}));
    EXPECT_EQ(s.keys[1], (host::ScriptedKey{4, {0x00, 0x4B}}));
    EXPECT_EQ(s.keys[2], (host::ScriptedKey{9, {0x00, 0x4D}}));
    EXPECT_EQ(parsed("stroke-ms=0&pass-ms=3600000").passMilliseconds, 3600000);
    EXPECT_TRUE(parsed("keys=").keys.empty());
}

TEST(WebParameters, BadParametersAreRefusedWithAMessage) {
    struct Case {
        const char* query;
        const char* inMessage;
    };
    const Case cases[] = {
        {"stroke-ms=abc", "stroke-ms=abc"},  {"stroke-ms=", "stroke-ms="},
        {"pass-ms=-2", "pass-ms=-2"},        {"pass-ms=3600001", "pass-ms=3600001"},
        {"pass-ms=1e3", "pass-ms=1e3"},      {"cycles=4", "only with 'headless'"},
        {"headless&cycles=0", "cycles=0"},   {"headless&cycles=two", "cycles=two"},
        {"keys=enter", "is not KEY@N"},      {"keys=hop%401", "unknown key 'hop'"},
        {"keys=enter%400", "poll number"},   {"volume=3", "Unknown parameter 'volume'"},
        {"headless=1", "takes no value"},    {"headless&headless", "given twice"},
        {"keys=enter%4", "broken %-escape"}, {"keys=enter%ZZ1", "broken %-escape"},
    };
    for (const Case& c : cases) {
        WebSettings settings;
        std::string error;
        EXPECT_FALSE(host::parseWebParameters(c.query, settings, error)) << c.query;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << c.query << " gave: " << error;
    }
}

}  // namespace
