// The window host's pieces that need no display: key translation and options.
#include <gtest/gtest.h>

#include "host/options.h"
#include "host/pc_keyboard.h"
#include "services/keyboard.h"
#include "test_support.h"

namespace {

using svc::KeyString;

// What a poll yields for the key pressed in the window.
KeyString polled(SDL_Scancode key, Uint16 modifiers) {
    // Three steps stand between the key and the result: the translation here, a script holding
    // that one keystroke, and the services' own poll reading it back.
    const auto keystroke = host::pcKeystroke(key, modifiers);
    // A key with no keystroke never reaches the poll; it gives the same empty KeyString as a
    // keystroke the poll drops, so the cases below cannot tell the two apart.
    if (!keystroke) return KeyString{};
    char list[32];
    // The left arrow, for example, becomes "raw:E0:4B@1": character first, then scan code, each as
    // two hex digits.
    std::snprintf(list, sizeof list, "raw:%02X:%02X@1", keystroke->character, keystroke->scan);
    testing_support::TestHost host(testing_support::keys(list));
    KeyString result;
    // The lambda writes through a reference, so result stays empty if the poll is left before it
    // returns.
    testing_support::runEnding(host, [&] { result = svc::pollKey(); });
    return result;
}

TEST(PcKeyboard, TheCartoonsKeysGiveExactlyTheirKeyStrings) {
    struct Case {
        const char* name;
        SDL_Scancode key;
        Uint16 modifiers;
        KeyString expected;
    };
    // The byte 0x4B appears both as a plain byte (letter K) and as an extended code (left arrow),
    // so the two kinds of KeyString must stay distinct. The same keypad key also changes kind with
    // Num Lock: 4 gives extended 0x4B without it and the byte '4' with it.
    const Case cases[] = {
        {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, KeyString::ofByte(0x0D)},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, KeyString::ofByte(0x0D)},
        {"Escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, KeyString::ofByte(0x1B)},
        {"left arrow", SDL_SCANCODE_LEFT, KMOD_NONE, KeyString::extended(0x4B)},
        {"right arrow", SDL_SCANCODE_RIGHT, KMOD_NONE, KeyString::extended(0x4D)},
        {"keypad left", SDL_SCANCODE_KP_4, KMOD_NONE, KeyString::extended(0x4B)},
        {"keypad right", SDL_SCANCODE_KP_6, KMOD_NONE, KeyString::extended(0x4D)},
        {"keypad 4 with Num Lock", SDL_SCANCODE_KP_4, KMOD_NUM, KeyString::ofByte('4')},
        {"letter K", SDL_SCANCODE_K, KMOD_LSHIFT, KeyString::ofByte(0x4B)},
        {"letter k with Caps Lock", SDL_SCANCODE_K, KMOD_CAPS, KeyString::ofByte(0x4B)},
        {"letter k", SDL_SCANCODE_K, KMOD_NONE, KeyString::ofByte('k')},
        {"Ctrl-C", SDL_SCANCODE_C, KMOD_LCTRL, KeyString::ofByte(0x03)},
        {"Alt-K", SDL_SCANCODE_K, KMOD_LALT, KeyString::extended(0x25)},
        {"F1", SDL_SCANCODE_F1, KMOD_NONE, KeyString::extended(0x3B)},
        {"Shift-F10", SDL_SCANCODE_F10, KMOD_LSHIFT, KeyString::extended(0x5D)},
        {"Alt-F1", SDL_SCANCODE_F1, KMOD_RALT, KeyString::extended(0x68)},
        {"Ctrl-A", SDL_SCANCODE_A, KMOD_LCTRL, KeyString::ofByte(0x01)},
        {"Alt-Q", SDL_SCANCODE_Q, KMOD_LALT, KeyString::extended(0x10)},
        {"letter z", SDL_SCANCODE_Z, KMOD_NONE, KeyString::ofByte('z')},
        {"Shift-Tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, KeyString::extended(0x0F)},
        {"Alt-Escape (discarded)", SDL_SCANCODE_ESCAPE, KMOD_LALT, KeyString{}},
        {"keypad 5 (discarded)", SDL_SCANCODE_KP_5, KMOD_NONE, KeyString{}},
        {"Ctrl-Up (discarded)", SDL_SCANCODE_UP, KMOD_LCTRL, KeyString{}},
        {"Ctrl-Break (nothing)", SDL_SCANCODE_PAUSE, KMOD_LCTRL, KeyString{}},
        {"Shift alone (nothing)", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, KeyString{}},
    };
    for (const Case& c : cases) EXPECT_EQ(polled(c.key, c.modifiers), c.expected) << c.name;
}

// These pairs are checked before the poll, which hides their differences: both left keys end as
// extended 0x4B, and both Enters as 0x0D.
TEST(PcKeyboard, CursorBlockReportsItselfWithE0) {
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_LEFT, KMOD_NONE), (svc::Keystroke{0xE0, 0x4B}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_KP_4, KMOD_NONE), (svc::Keystroke{0x00, 0x4B}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_RETURN, KMOD_NONE), (svc::Keystroke{0x0D, 0x1C}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_KP_ENTER, KMOD_NONE), (svc::Keystroke{0x0D, 0xE0}));
    // Ctrl-Break does yield a keystroke, of two zeros, unlike a key that yields none; it is the
    // poll that turns it into an empty KeyString.
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_PAUSE, KMOD_RCTRL), (svc::Keystroke{0x00, 0x00}));
}

host::CommandLine parse(std::vector<std::string> words) {
    // The program name must go in before any pointer is taken, since inserting moves the strings
    // and may reallocate the vector.
    words.insert(words.begin(), "cartoon");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null is not counted in argc: parse({}) passes argc 1 and two pointers.
    argv.push_back(nullptr);
    return host::parseCommandLine(static_cast<int>(words.size()), argv.data());
}

TEST(WindowOptions, AcceptedValues) {
    // Values are given both as a separate word and after an equals sign, so both spellings are
    // covered.
    const host::CommandLine c = parse({"--scale", "3", "--no-aspect", "--fullscreen", "--stroke-ms=0.5",
                                       "--pass-ms", "0", "--keys", "enter@2,left@2"});
    ASSERT_EQ(c.action, host::CommandLine::Action::Run) << c.error;
    EXPECT_EQ(c.options.scale, 3);
    EXPECT_FALSE(c.options.aspectCorrection);
    EXPECT_TRUE(c.options.fullscreen);
    // 0.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(c.options.strokeMilliseconds, 0.5);
    EXPECT_EQ(c.options.passMilliseconds, 0);
    // This has to stop the test on failure, because the next line indexes the second key.
    ASSERT_EQ(c.options.keys.size(), 2u);
    // A scripted "left" carries character 0x00, as keypad 4 does, not the 0xE0 of the window's
    // arrow key; the 2 is the number after the @.
    EXPECT_EQ(c.options.keys[1], (host::ScriptedKey{2, {0x00, 0x4B}}));
    const host::CommandLine defaults = parse({});
    // Scale 0 comes only from leaving the option out: typing it is refused in the next test.
    EXPECT_EQ(defaults.options.scale, 0);
    EXPECT_TRUE(defaults.options.aspectCorrection);
    EXPECT_EQ(defaults.options.strokeMilliseconds, 5);
    EXPECT_EQ(defaults.options.passMilliseconds, 2);
}

TEST(WindowOptions, MalformedValuesAreRefused) {
    // The values fail in different ways: out of range (0, 65, -1, 1e9), trailing text (2x, 5ms),
    // no number (abc, empty), and a value given to a plain switch. "nan" needs its own case
    // because it compares false with every bound.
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
