// The command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

host::CommandLine parse(std::vector<std::string> words) {
    words.insert(words.begin(), "cartoon");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return host::parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(WindowOptions, AcceptedValues) {
    const host::CommandLine c = parse({"--scale", "3", "--no-aspect", "--fullscreen", "--stroke-ms=0.5",
                                       "--pass-ms", "0", "--keys", "enter@2,left@2"});
    ASSERT_EQ(c.action, host::CommandLine::Action::Run) << c.error;
    EXPECT_EQ(c.options.scale, 3);
    EXPECT_FALSE(c.options.aspectCorrection);
    EXPECT_TRUE(c.options.fullscreen);
    EXPECT_EQ(c.options.strokeMilliseconds, 0.5);
    EXPECT_EQ(c.options.passMilliseconds, 0);
    ASSERT_EQ(c.options.keys.size(), 2u);
    EXPECT_EQ(c.options.keys[1], (host::ScriptedKey{2, {0x00, 0x4B}}));
    const host::CommandLine defaults = parse({});
    EXPECT_EQ(defaults.options.scale, 0);
    EXPECT_TRUE(defaults.options.aspectCorrection);
    EXPECT_EQ(defaults.options.strokeMilliseconds, 5);
    EXPECT_EQ(defaults.options.passMilliseconds, 2);
}

TEST(WindowOptions, MalformedValuesAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--scale", "0"},       {"--scale", "65"},      {"--scale", "2x"},       {"--stroke-ms", "-1"},
        {"--stroke-ms", "abc"}, {"--stroke-ms", "1e9"}, {"--pass-ms", ""},       {"--pass-ms", "nan"},
        {"--pass-ms", "5ms"},   {"--no-aspect=1"},
    };
    for (const auto& words : cases) {
        const host::CommandLine c = parse(words);
        EXPECT_EQ(c.action, host::CommandLine::Action::Exit) << words[0];
        EXPECT_EQ(c.exitCode, 2) << words[0];
        EXPECT_FALSE(c.error.empty()) << words[0];
    }
}

}  // namespace
