// The command line: values, refusals with their messages, and the help,
// manual page and README that come from the one table of options.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/options.h"

namespace {

// Stands in for the system's call of main: the words become an argv with the program name in
// front, so a test lists only what a user would type. The vector is taken by value because the
// parser wants mutable char pointers; they point into this local copy, which lives until the call
// returns.
host::CommandLine parse(std::vector<std::string> words) {
    // This must come before any pointer is taken: inserting shifts the strings and may reallocate
    // the vector, which would leave earlier data() pointers stale.
    words.insert(words.begin(), "cartoon");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // As in a real argv, a null pointer follows the last word and is not counted: for two words,
    // argc is 3 and argv[3] is null.
    argv.push_back(nullptr);
    return host::parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(Options, AcceptedValues) {
    // Mixes both ways of giving a value, as the next word and after '=', with switches that take
    // none.
    const host::CommandLine c = parse({"--scale", "3", "--no-aspect", "--fullscreen", "--stroke-ms=0.5", "--pass-ms",
                                       "0", "--keys", "enter@2,left@2", "--dump-pages=pages"});
    ASSERT_EQ(c.action, host::CommandLine::Action::Run) << c.error;
    EXPECT_EQ(c.options.mode, host::Mode::Window);
    EXPECT_EQ(c.options.scale, 3);
    EXPECT_FALSE(c.options.aspectCorrection);
    EXPECT_TRUE(c.options.fullscreen);
    // 0.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(c.options.pacing.strokeMilliseconds, 0.5);
    EXPECT_EQ(c.options.pacing.passMilliseconds, 0);
    ASSERT_EQ(c.options.keys.size(), 2u);
    // Both keys name poll 2, so the entry at index 1 shows that the list keeps its written order;
    // the left arrow arrives as two bytes, a zero and then 0x4B.
    EXPECT_EQ(c.options.keys[1], (host::ScriptedKey{2, {0x00, 0x4B}}));
    EXPECT_EQ(c.options.dumpDirectory, "pages");

    const host::CommandLine defaults = parse({});
    EXPECT_EQ(defaults.options.mode, host::Mode::Window);
    // An explicit scale must lie from 1 to 16, so 0 can be told apart from anything the user may
    // ask for.
    EXPECT_EQ(defaults.options.scale, 0);
    EXPECT_TRUE(defaults.options.aspectCorrection);
    EXPECT_EQ(defaults.options.pacing.strokeMilliseconds, 5);
    EXPECT_EQ(defaults.options.pacing.passMilliseconds, 2);
    EXPECT_EQ(defaults.options.cycles, 6);

    // Export decides the mode even when --headless is also given, and after it.
    const host::CommandLine gif = parse({"--export-gif", "a.gif", "--with-drawing", "--cycles", "12", "--headless"});
    ASSERT_EQ(gif.action, host::CommandLine::Action::Run) << gif.error;
    EXPECT_EQ(gif.options.mode, host::Mode::Gif);
    EXPECT_EQ(gif.options.cycles, 12);
    const host::CommandLine scaledGif = parse({"--export-gif", "a.gif", "--scale", "5", "--no-aspect"});
    ASSERT_EQ(scaledGif.action, host::CommandLine::Action::Run) << scaledGif.error;
    EXPECT_EQ(scaledGif.options.mode, host::Mode::Gif);
    EXPECT_EQ(scaledGif.options.scale, 5);
    EXPECT_FALSE(scaledGif.options.aspectCorrection);
    EXPECT_EQ(parse({"--head", "--cyc=3"}).options.cycles, 3);  // an option's unambiguous beginning names it
}

TEST(Options, RefusalsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Each message is a fragment to look for within the error, so a row may hold just the part
    // that matters. Every row needs at least one word, since the failure output below reads
    // words[0].
    const Case cases[] = {
        {{"--scale", "0"}, "need a whole number from 1 to 16"},
        {{"--scale", "2x"}, "need a whole number from 1 to 16"},
        {{"--stroke-ms", "-1"}, "need milliseconds from 0 to 3600000"},
        {{"--stroke-ms", "3600001"}, "need milliseconds from 0 to 3600000"},
        {{"--stroke-ms", "1e9"}, "need milliseconds"},
        {{"--pass-ms", ""}, "need milliseconds"},
        {{"--pass-ms", "nan"}, "need milliseconds"},
        {{"--pass-ms", "1.2.3"}, "need milliseconds"},
        {{"--headless", "--cycles", "9999999999999999"}, "need a whole number from 1 to 1000000000"},
        {{"--no-aspect=1"}, "option '--no-aspect' takes no value"},
        {{"--headless=1"}, "option '--headless' takes no value"},
        {{"--h"}, "option '--h' is ambiguous: it could be --headless, --help"},
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--keys"}, "option '--keys' needs a value (LIST)"},
        {{"--cycles", "3"}, "option '--cycles' does nothing in the window: it goes with --headless or --export-gif"},
        {{"--headless", "--stroke-ms", "1"},
         "option '--stroke-ms' does nothing with --headless: it goes with the window, --export-gif or --terminal"},
        {{"--export-gif", "a.gif", "--scaling", "nearest"},
         "option '--scaling' does nothing with --export-gif: it goes with the window"},
        {{"--export-gif", "a.gif", "--fullscreen"},
         "option '--fullscreen' does nothing with --export-gif: it goes with the window"},
        {{"--export-gif", "a.gif", "--scale", "17"}, "need a whole number from 1 to 16"},
        {{"--headless", "--scale", "2"},
         "option '--scale' does nothing with --headless: it goes with the window or --export-gif"},
        {{"--headless", "--no-aspect"},
         "option '--no-aspect' does nothing with --headless: it goes with the window, --export-gif or --terminal"},
        {{"--with-drawing"}, "option '--with-drawing' does nothing in the window: it goes with --export-gif"},
        {{"--export-gif", "a.gif", "--stroke-ms", "50"},
         "option '--stroke-ms' does nothing with --export-gif alone: it goes with --with-drawing"},
        {{"--keys", "enter@99999999999999999"}, "is not a poll number from 1 to 999999999999999"},
        // Given twice, by its whole name or a part of it, with or without '=': a slip, never the last one taken.
        {{"--scale", "2", "--scale", "16"}, "option '--scale' is given twice"},
        {{"--headless", "--dump-pages", "a", "--dump-pages=b"}, "option '--dump-pages' is given twice"},
        {{"--keys", "enter@1", "--ke", "escape@2"}, "option '--keys' is given twice"},
        {{"--headless", "--headless"}, "option '--headless' is given twice"},
        {{"--terminal", "--terminal=kitty"}, "option '--terminal' is given twice"},
    };
    for (const Case& c : cases) {
        const host::CommandLine result = parse(c.words);
        EXPECT_EQ(result.action, host::CommandLine::Action::Exit) << c.words[0];
        EXPECT_EQ(result.exitCode, 2) << c.words[0];
        EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("--help"), std::string::npos) << result.error;
    }
}

TEST(Options, HelpAndVersionEndAtOnce) {
    for (const char* word : {"-h", "--help", "--hel"}) {
        // Words are read from left to right and the first error ends the parse, so the help word
        // after an unknown option is not reached and the exit code is 2.
        const host::CommandLine c = parse({"--bogus-later-is-not-read", word});
        EXPECT_EQ(c.exitCode, 2) << word;  // an error before help wins
        // In the other order help ends the parse with code 0 and the unknown option goes
        // unreported. "--hel" works as well because it is long enough to rule out --headless,
        // which "--h" is not.
        const host::CommandLine help = parse({word, "--bogus"});
        EXPECT_EQ(help.action, host::CommandLine::Action::Exit) << word;
        EXPECT_EQ(help.exitCode, 0) << word;
        EXPECT_EQ(help.output, host::helpText()) << word;
    }
    EXPECT_EQ(parse({"--version"}).output, std::string("cartoon ") + CARTOON_VERSION + "\n");
}

// A file that can't be opened gives an empty string, not an error; the README test then fails on
// its missing markers.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text between two marker lines of a file.
std::string between(const std::string& text, const std::string& first, const std::string& last) {
    const std::size_t begin = text.find(first);
    const std::size_t end = text.find(last);
    // The placeholder text makes the caller's comparison fail with a readable reason, where substr
    // would throw for a start of npos. Both searches begin at the start of the text, so an end
    // marker standing before the first one also lands here.
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "(markers not found)";
    // With the first marker at 10 and 5 characters long, and the last at 40, this takes 25
    // characters from position 15: neither marker is included.
    return text.substr(begin + first.size(), end - begin - first.size());
}

TEST(Options, TheReadmeAndTheHelpListEveryOptionOfTheTable) {
    const std::string readme = slurp(CARTOON_SOURCE_DIR "/README.md");
    // The comparison is exact, so a change to the table of options fails here until the README
    // block is made again. The first marker includes its line break, so the compared text starts
    // on the following line.
    EXPECT_EQ(between(readme, "<!-- options: made by `cartoon-docgen markdown` -->\n", "<!-- end of options -->"),
              host::markdownOptions());
    // The help is only sampled, by a few options with their value names and by the exit codes, so
    // its layout can change without touching this test.
    const std::string help = host::helpText();
    for (const char* name : {"--headless", "--keys LIST", "--cycles N", "--dump-pages DIR", "--scale N",
                             "--export-gif FILE", "-h, --help", "--version"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
    for (const std::string& line : {std::string("1 when the pages"), std::string("2 for a bad command line")})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

}  // namespace
