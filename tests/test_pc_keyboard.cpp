// What the window makes of a key pressed in it: the PC keystroke, and what a poll then yields.
#include <gtest/gtest.h>

#include "host/common/pc_keyboard.h"
#include "host/window/pc_keyboard_sdl.h"
#include "services/keyboard.h"
#include "test_support.h"

namespace {

using svc::KeyString;

// What a poll yields for the key pressed in the window.
KeyString polled(SDL_Scancode key, Uint16 modifiers) {
    const auto keystroke = host::pcKeystroke(key, modifiers);
    // A key without a keystroke, such as Shift alone, counts as an empty poll.
    if (!keystroke) return KeyString{};
    char list[32];
    // Enter becomes "raw:0D:1C@1". The @1 makes it due at the first poll, which is the only one
    // made below.
    std::snprintf(list, sizeof list, "raw:%02X:%02X@1", keystroke->character, keystroke->scan);
    testing_support::TestHost host(testing_support::keys(list));
    KeyString result;
    // The result is captured by reference and stays empty if the poll yields nothing.
    testing_support::runEnding(host, [&] { result = svc::pollKey(); });
    return result;
}

// The byte 0x4B appears in two roles: as a plain byte it is the letter K, and as an extended key
// the left arrow. Comparing whole KeyStrings keeps the two apart. The rows marked as discarded or
// nothing all expect an empty KeyString, so this table cannot tell whether a keystroke was dropped
// by the poll or never made.
TEST(PcKeyboard, TheCartoonsKeysGiveExactlyTheirKeyStrings) {
    struct Case {
        const char* name;
        SDL_Scancode key;
        Uint16 modifiers;
        KeyString expected;
    };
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

// Looks at the keystroke before any poll, where keys that poll alike still differ. The left arrow
// has character 0xE0 and keypad 4 has 0x00, yet both poll as the extended key 0x4B. The two Enter
// keys share character 0x0D and differ in the scan code.
TEST(PcKeyboard, CursorBlockReportsItselfWithE0) {
    // The parentheses around the Keystroke are needed because a macro would split its argument at
    // the comma inside the braces.
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_LEFT, KMOD_NONE), (svc::Keystroke{0xE0, 0x4B}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_KP_4, KMOD_NONE), (svc::Keystroke{0x00, 0x4B}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_RETURN, KMOD_NONE), (svc::Keystroke{0x0D, 0x1C}));
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_KP_ENTER, KMOD_NONE), (svc::Keystroke{0x0D, 0xE0}));
    // Ctrl-Break does give a keystroke, with both bytes zero, although a poll then yields an empty
    // KeyString.
    EXPECT_EQ(host::pcKeystroke(SDL_SCANCODE_PAUSE, KMOD_RCTRL), (svc::Keystroke{0x00, 0x00}));
}

}  // namespace
