/*
 * Turns a physical key and its modifiers into a BIOS keystroke, and a browser's key name into the
 * physical key. pcKeystroke computes letters and F1 to F10 from their place in the HidKey order
 * and looks the other keys up in two tables, whose packed values decode unpacks.
 * hidKeyFromCodeName works the same way, with arithmetic for the numbered names and a table for
 * the rest. Its result can be passed straight to pcKeystroke. Nothing here keeps state between
 * calls, so the caller supplies the modifiers and locks each time.
 */
#include "host/common/pc_keyboard.h"

namespace host {

namespace {

using K = HidKey;

// Negative, so it can't be mistaken for a character code, but it has every bit set: it must be
// tested before the flag bits are.
constexpr int kNone = -1;
// An extended keystroke: character code 0 and this scan code.
constexpr int extended(int scan) { return 0x100 | scan; }
// A keystroke from the separate cursor block: character code E0h.
constexpr int cursorBlock(int scan) { return 0x200 | scan; }

// One key: its scan code and what it gives alone, with Shift, with Ctrl and
// with Alt. A value below 100h is a character code sent with the key's scan
// code; extended() and cursorBlock() name other scan codes.
struct KeyRow {
    HidKey key;
    int scan, normal, shift, ctrl, alt;
};

// Each key has one row, since the search stops at the first match. For example, MINUS with Ctrl
// sends character 1Fh with the key's own scan code 0Ch, while with Alt it sends character 0 with
// scan code 82h.
constexpr KeyRow kRows[] = {
    // The digit row.
    {K::DIGIT_1, 0x02, '1', '!', kNone, extended(0x78)},
    {K::DIGIT_2, 0x03, '2', '@', extended(0x03), extended(0x79)},
    {K::DIGIT_3, 0x04, '3', '#', kNone, extended(0x7A)},
    {K::DIGIT_4, 0x05, '4', '$', kNone, extended(0x7B)},
    {K::DIGIT_5, 0x06, '5', '%', kNone, extended(0x7C)},
    {K::DIGIT_6, 0x07, '6', '^', 0x1E, extended(0x7D)},
    {K::DIGIT_7, 0x08, '7', '&', kNone, extended(0x7E)},
    {K::DIGIT_8, 0x09, '8', '*', kNone, extended(0x7F)},
    {K::DIGIT_9, 0x0A, '9', '(', kNone, extended(0x80)},
    {K::DIGIT_0, 0x0B, '0', ')', kNone, extended(0x81)},
    {K::MINUS, 0x0C, '-', '_', 0x1F, extended(0x82)},
    {K::EQUALS, 0x0D, '=', '+', kNone, extended(0x83)},
    {K::BACKSPACE, 0x0E, 0x08, 0x08, 0x7F, extended(0x0E)},
    {K::TAB, 0x0F, 0x09, extended(0x0F), extended(0x94), extended(0xA5)},
    {K::LEFTBRACKET, 0x1A, '[', '{', 0x1B, extended(0x1A)},
    {K::RIGHTBRACKET, 0x1B, ']', '}', 0x1D, extended(0x1B)},
    {K::RETURN, 0x1C, 0x0D, 0x0D, 0x0A, extended(0x1C)},
    {K::SEMICOLON, 0x27, ';', ':', kNone, extended(0x27)},
    {K::APOSTROPHE, 0x28, '\'', '"', kNone, extended(0x28)},
    {K::GRAVE, 0x29, '`', '~', kNone, extended(0x29)},
    {K::BACKSLASH, 0x2B, '\\', '|', 0x1C, extended(0x2B)},
    {K::NONUSBACKSLASH, 0x56, '\\', '|', kNone, kNone},
    {K::COMMA, 0x33, ',', '<', kNone, extended(0x33)},
    {K::PERIOD, 0x34, '.', '>', kNone, extended(0x34)},
    {K::SLASH, 0x35, '/', '?', kNone, extended(0x35)},
    {K::SPACE, 0x39, ' ', ' ', ' ', ' '},
    {K::ESCAPE, 0x01, 0x1B, 0x1B, 0x1B, extended(0x01)},
    // F11 and F12 (F1 to F10 follow a pattern, below).
    {K::F11, 0x57, extended(0x85), extended(0x87), extended(0x89), extended(0x8B)},
    {K::F12, 0x58, extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)},
    // The separate cursor block reports itself with character code E0h.
    {K::INSERT, 0x52, cursorBlock(0x52), cursorBlock(0x52), cursorBlock(0x92), extended(0xA2)},
    {K::DELETE_FORWARD, 0x53, cursorBlock(0x53), cursorBlock(0x53), cursorBlock(0x93), extended(0xA3)},
    {K::HOME, 0x47, cursorBlock(0x47), cursorBlock(0x47), cursorBlock(0x77), extended(0x97)},
    {K::END, 0x4F, cursorBlock(0x4F), cursorBlock(0x4F), cursorBlock(0x75), extended(0x9F)},
    {K::PAGEUP, 0x49, cursorBlock(0x49), cursorBlock(0x49), cursorBlock(0x84), extended(0x99)},
    {K::PAGEDOWN, 0x51, cursorBlock(0x51), cursorBlock(0x51), cursorBlock(0x76), extended(0xA1)},
    {K::UP, 0x48, cursorBlock(0x48), cursorBlock(0x48), cursorBlock(0x8D), extended(0x98)},
    {K::DOWN, 0x50, cursorBlock(0x50), cursorBlock(0x50), cursorBlock(0x91), extended(0xA0)},
    {K::LEFT, 0x4B, cursorBlock(0x4B), cursorBlock(0x4B), cursorBlock(0x73), extended(0x9B)},
    {K::RIGHT, 0x4D, cursorBlock(0x4D), cursorBlock(0x4D), cursorBlock(0x74), extended(0x9D)},
    // The keypad's own keys.
    {K::KP_ENTER, 0xE0, 0x0D, 0x0D, 0x0A, extended(0xA6)},
    {K::KP_DIVIDE, 0xE0, '/', '/', extended(0x95), extended(0xA4)},
    {K::KP_MULTIPLY, 0x37, '*', '*', extended(0x96), extended(0x37)},
    {K::KP_MINUS, 0x4A, '-', '-', extended(0x8E), extended(0x4A)},
    {K::KP_PLUS, 0x4E, '+', '+', extended(0x90), extended(0x4E)},
};

// Keypad keys that are digits with Num Lock on and cursor keys with it off.
struct KeypadRow {
    // There is no column for Alt, which gives nothing for these keys. The scan code serves both
    // the digit and the cursor meaning, and `ctrl` is a scan code sent with character code 0.
    HidKey key;
    int scan;
    char digit;
    int ctrl;
};
constexpr KeypadRow kKeypad[] = {
    {K::KP_7, 0x47, '7', 0x77}, {K::KP_8, 0x48, '8', 0x8D}, {K::KP_9, 0x49, '9', 0x84},      {K::KP_4, 0x4B, '4', 0x73},
    {K::KP_5, 0x4C, '5', 0x8F}, {K::KP_6, 0x4D, '6', 0x74}, {K::KP_1, 0x4F, '1', 0x75},      {K::KP_2, 0x50, '2', 0x91},
    {K::KP_3, 0x51, '3', 0x76}, {K::KP_0, 0x52, '0', 0x92}, {K::KP_PERIOD, 0x53, '.', 0x93},
};

// The letters' scan codes, a to z.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                          0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

std::optional<svc::Keystroke> decode(int value, int scan) {
    // This test has to come first: kNone would also pass the test for 200h below and turn into a
    // cursor block keystroke with scan code FFh.
    if (value == kNone) return std::nullopt;
    if (value & 0x200) return svc::Keystroke{0xE0, static_cast<std::uint8_t>(value & 0xFF)};
    if (value & 0x100) return svc::Keystroke{0x00, static_cast<std::uint8_t>(value & 0xFF)};
    // Here the value is the character itself and the key's own scan code goes with it. In the two
    // cases above the low byte of the value replaces that scan code, so 194h gives 00h and 94h.
    return svc::Keystroke{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(scan)};
}

}  // namespace

// When several modifiers are down, Alt wins over Ctrl and Ctrl over Shift, in every branch below
// that tests them. Caps Lock matters to letters alone and Num Lock to the keypad table alone.
std::optional<svc::Keystroke> pcKeystroke(HidKey key, KeyModifiers modifiers) {
    const bool alt = modifiers.alt;
    const bool ctrl = modifiers.ctrl;
    const bool shift = modifiers.shift;
    const bool caps = modifiers.capsLock;
    const bool numLock = modifiers.numLock;

    // Ctrl with Pause is Ctrl-Break: the BIOS leaves its null keystroke.
    if (key == K::PAUSE && ctrl) return svc::Keystroke{0x00, 0x00};

    // Letters: Shift or Caps Lock for the capital, Ctrl gives 1 to 26, Alt the
    // extended scan code.
    if (key >= K::A && key <= K::Z) {
        // The letters' usage IDs are consecutive, so this is the place in the alphabet. C is 6 and
        // A is 4, which gives index 2: scan code 2Eh, and character 3 with Ctrl.
        const int index = static_cast<int>(key) - static_cast<int>(K::A);
        const std::uint8_t scan = kLetterScan[index];
        if (alt) return svc::Keystroke{0x00, scan};
        if (ctrl) return svc::Keystroke{static_cast<std::uint8_t>(index + 1), scan};
        // Shift and Caps Lock together cancel out and give the small letter.
        const char base = (shift != caps) ? 'A' : 'a';
        return svc::Keystroke{static_cast<std::uint8_t>(base + index), scan};
    }
    // F1 to F10: extended, with their own scan codes for Shift, Ctrl and Alt.
    if (key >= K::F1 && key <= K::F10) {
        const int index = static_cast<int>(key) - static_cast<int>(K::F1);
        // Each modifier has ten consecutive scan codes: 3Bh to 44h alone, 54h to 5Dh with Shift,
        // 5Eh to 67h with Ctrl and 68h to 71h with Alt. Shift with F3 is 54h + 2 = 56h.
        const int first = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return svc::Keystroke{0x00, static_cast<std::uint8_t>(first + index)};
    }
    for (const KeyRow& row : kRows) {
        if (row.key != key) continue;
        if (alt) return decode(row.alt, row.scan);
        if (ctrl) return decode(row.ctrl, row.scan);
        return decode(shift ? row.shift : row.normal, row.scan);
    }
    for (const KeypadRow& row : kKeypad) {
        if (row.key != key) continue;
        if (alt) return std::nullopt;  // Alt with keypad digits composes a code: not modelled
        if (ctrl) return svc::Keystroke{0x00, static_cast<std::uint8_t>(row.ctrl)};
        // Shift reverses Num Lock while it is held. KP_7 gives '7' with just one of them on; with
        // both or neither it gives character code 0 and scan code 47h, the cursor meaning.
        if (numLock != shift)
            return svc::Keystroke{static_cast<std::uint8_t>(row.digit), static_cast<std::uint8_t>(row.scan)};
        return svc::Keystroke{0x00, static_cast<std::uint8_t>(row.scan)};
    }
    // Keys without a row end here, such as the modifier keys themselves, the locks, and Pause
    // without Ctrl.
    return std::nullopt;
}

namespace {

// KeyboardEvent.code names of the keys that are not letters, digits or F keys.
struct NamedHidKey {
    std::string_view code;
    HidKey key;
};
constexpr NamedHidKey kCodeNames[] = {
    {"Enter", K::RETURN},
    {"Escape", K::ESCAPE},
    {"Backspace", K::BACKSPACE},
    {"Tab", K::TAB},
    {"Space", K::SPACE},
    {"Minus", K::MINUS},
    {"Equal", K::EQUALS},
    {"BracketLeft", K::LEFTBRACKET},
    {"BracketRight", K::RIGHTBRACKET},
    {"Backslash", K::BACKSLASH},
    {"Semicolon", K::SEMICOLON},
    {"Quote", K::APOSTROPHE},
    {"Backquote", K::GRAVE},
    {"Comma", K::COMMA},
    {"Period", K::PERIOD},
    {"Slash", K::SLASH},
    {"CapsLock", K::CAPSLOCK},
    {"PrintScreen", K::PRINTSCREEN},
    {"ScrollLock", K::SCROLLLOCK},
    {"Pause", K::PAUSE},
    {"Insert", K::INSERT},
    {"Home", K::HOME},
    {"PageUp", K::PAGEUP},
    {"Delete", K::DELETE_FORWARD},
    {"End", K::END},
    {"PageDown", K::PAGEDOWN},
    {"ArrowRight", K::RIGHT},
    {"ArrowLeft", K::LEFT},
    {"ArrowDown", K::DOWN},
    {"ArrowUp", K::UP},
    {"NumLock", K::NUMLOCK},
    {"NumpadDivide", K::KP_DIVIDE},
    {"NumpadMultiply", K::KP_MULTIPLY},
    {"NumpadSubtract", K::KP_MINUS},
    {"NumpadAdd", K::KP_PLUS},
    {"NumpadEnter", K::KP_ENTER},
    {"NumpadDecimal", K::KP_PERIOD},
    {"IntlBackslash", K::NONUSBACKSLASH},
    {"ControlLeft", K::LCTRL},
    {"ShiftLeft", K::LSHIFT},
    {"AltLeft", K::LALT},
    {"MetaLeft", K::LGUI},
    {"ControlRight", K::RCTRL},
    {"ShiftRight", K::RSHIFT},
    {"AltRight", K::RALT},
    {"MetaRight", K::RGUI},
};

// The length must match exactly, so "Digit7" gives 7 but "NumpadAdd" and a bare "Numpad" give
// nothing and can still be looked up by name.
std::optional<int> singleDigitAfter(std::string_view code, std::string_view prefix) {
    if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) return std::nullopt;
    const char c = code.back();
    if (c < '0' || c > '9') return std::nullopt;
    return c - '0';
}

// Right only within a run of consecutive HidKey values. The callers check the range before they
// add.
HidKey offset(HidKey first, int by) { return static_cast<HidKey>(static_cast<int>(first) + by); }

}  // namespace

std::optional<HidKey> hidKeyFromCodeName(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return offset(K::A, code[3] - 'A');
    // In the HidKey order 0 follows 9, so it needs a case of its own: "Digit3" is 30 + 2 = 32, but
    // "Digit0" is 39. The keypad digits on the next lines are ordered in the same way.
    if (const auto digit = singleDigitAfter(code, "Digit"))
        return *digit == 0 ? K::DIGIT_0 : offset(K::DIGIT_1, *digit - 1);
    if (const auto digit = singleDigitAfter(code, "Numpad")) return *digit == 0 ? K::KP_0 : offset(K::KP_1, *digit - 1);
    // At most two characters follow the F, so the number stays below 100 and can't overflow.
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int number = 0;
        for (const char c : code.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // A leading zero is refused, so "F1" is a key but "F01" is not. "F13" and above give
        // nothing.
        if (number >= 1 && number <= 12 && code[1] != '0') return offset(K::F1, number - 1);
        return std::nullopt;
    }
    for (const NamedHidKey& named : kCodeNames)
        if (named.code == code) return named.key;
    return std::nullopt;
}

}  // namespace host
