// The browser's key names (KeyboardEvent.code) give the same PC keystrokes as
// the same physical keys in the window.
#include <gtest/gtest.h>

#include "host/common/pc_keyboard.h"

namespace {

using host::HidKey;
using host::KeyModifiers;

// Chains two lookups, name to key and then key with modifiers to keystroke, and gives nullopt when
// either finds nothing, so an empty result alone doesn't tell an unknown name from a known key
// that types nothing.
std::optional<svc::Keystroke> fromCode(std::string_view code, KeyModifiers modifiers = {}) {
    const auto key = host::hidKeyFromCodeName(code);
    if (!key) return std::nullopt;
    return host::pcKeystroke(*key, modifiers);
}

TEST(PcKeyboardCodes, TheBrowsersNamesGiveThePcKeystrokes) {
    struct Case {
        const char* code;
        KeyModifiers modifiers;
        svc::Keystroke expected;
    };
    // ArrowLeft and Numpad4 share the second byte 0x4B and differ in the first, 0xE0 against 0x00;
    // Num Lock changes just that first byte, to '4'. Ctrl with Pause expects two zero bytes, which
    // is still a present keystroke, not an empty optional.
    const Case cases[] = {
        {"Enter", {}, {0x0D, 0x1C}},
        {"NumpadEnter", {}, {0x0D, 0xE0}},
        {"Escape", {}, {0x1B, 0x01}},
        {"ArrowLeft", {}, {0xE0, 0x4B}},
        {"ArrowRight", {}, {0xE0, 0x4D}},
        {"ArrowUp", {}, {0xE0, 0x48}},
        {"Numpad4", {}, {0x00, 0x4B}},
        {"Numpad4", {.numLock = true}, {'4', 0x4B}},
        {"Numpad0", {.numLock = true}, {'0', 0x52}},
        {"KeyA", {}, {'a', 0x1E}},
        {"KeyK", {.shift = true}, {'K', 0x25}},
        {"KeyZ", {.capsLock = true}, {'Z', 0x2C}},
        {"KeyC", {.ctrl = true}, {0x03, 0x2E}},
        {"Digit1", {}, {'1', 0x02}},
        {"Digit0", {.shift = true}, {')', 0x0B}},
        {"F1", {}, {0x00, 0x3B}},
        {"F10", {.shift = true}, {0x00, 0x5D}},
        {"F11", {}, {0x00, 0x85}},
        {"F12", {.alt = true}, {0x00, 0x8C}},
        {"Space", {}, {' ', 0x39}},
        {"Quote", {.shift = true}, {'"', 0x28}},
        {"Pause", {.ctrl = true}, {0x00, 0x00}},
        {"Home", {}, {0xE0, 0x47}},
        {"NumpadDecimal", {.numLock = true}, {'.', 0x53}},
    };
    for (const Case& c : cases) {
        const auto keystroke = fromCode(c.code, c.modifiers);
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(keystroke) << c.code;
        EXPECT_EQ(*keystroke, c.expected) << c.code;
    }
}

TEST(PcKeyboardCodes, NamesOfOtherKeysGiveNothing) {
    // Asks the name lookup directly, since fromCode is also empty for known keys without a
    // keystroke.
    for (const char* code : {"", "F13", "F0", "F01", "Key1", "Keya", "KeyAB", "Digit", "Digit10", "Numpad",
                             "NumpadEqual", "Fn", "AudioVolumeUp", "enter", "Lang1"})
        EXPECT_FALSE(host::hidKeyFromCodeName(code)) << code;
    // Modifier keys are keys, but give no keystroke of their own.
    ASSERT_TRUE(host::hidKeyFromCodeName("ShiftLeft"));
    // The name was just found, so this empty result comes from pcKeystroke.
    EXPECT_FALSE(fromCode("ShiftLeft", {.shift = true}));
    EXPECT_FALSE(fromCode("CapsLock"));
}

}  // namespace
