#include "host/pc_keyboard.h"

namespace host {

namespace {

constexpr int kNone = -1;
// An extended keystroke: character code 0 and this scan code.
constexpr int extended(int scan) { return 0x100 | scan; }
// A keystroke from the separate cursor block: character code E0h.
constexpr int cursorBlock(int scan) { return 0x200 | scan; }

// One key: its scan code and what it gives alone, with Shift, with Ctrl and
// with Alt. A value below 100h is a character code sent with the key's scan
// code; extended() and cursorBlock() name other scan codes.
struct KeyRow {
    SDL_Scancode key;
    int scan, normal, shift, ctrl, alt;
};

constexpr KeyRow kRows[] = {
    // The digit row.
    {SDL_SCANCODE_1, 0x02, '1', '!', kNone, extended(0x78)}, {SDL_SCANCODE_2, 0x03, '2', '@', extended(0x03), extended(0x79)},
    {SDL_SCANCODE_3, 0x04, '3', '#', kNone, extended(0x7A)}, {SDL_SCANCODE_4, 0x05, '4', '$', kNone, extended(0x7B)},
    {SDL_SCANCODE_5, 0x06, '5', '%', kNone, extended(0x7C)}, {SDL_SCANCODE_6, 0x07, '6', '^', 0x1E, extended(0x7D)},
    {SDL_SCANCODE_7, 0x08, '7', '&', kNone, extended(0x7E)}, {SDL_SCANCODE_8, 0x09, '8', '*', kNone, extended(0x7F)},
    {SDL_SCANCODE_9, 0x0A, '9', '(', kNone, extended(0x80)}, {SDL_SCANCODE_0, 0x0B, '0', ')', kNone, extended(0x81)},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_', 0x1F, extended(0x82)}, {SDL_SCANCODE_EQUALS, 0x0D, '=', '+', kNone, extended(0x83)},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08, 0x08, 0x7F, extended(0x0E)},
    {SDL_SCANCODE_TAB, 0x0F, 0x09, extended(0x0F), extended(0x94), extended(0xA5)},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{', 0x1B, extended(0x1A)},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}', 0x1D, extended(0x1B)},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D, 0x0D, 0x0A, extended(0x1C)},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':', kNone, extended(0x27)},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"', kNone, extended(0x28)},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~', kNone, extended(0x29)},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|', 0x1C, extended(0x2B)},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|', kNone, kNone},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<', kNone, extended(0x33)},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>', kNone, extended(0x34)},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?', kNone, extended(0x35)},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' ', ' ', ' '},
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B, 0x1B, 0x1B, extended(0x01)},
    // F11 and F12 (F1 to F10 follow a pattern, below).
    {SDL_SCANCODE_F11, 0x57, extended(0x85), extended(0x87), extended(0x89), extended(0x8B)},
    {SDL_SCANCODE_F12, 0x58, extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)},
    // The separate cursor block reports itself with character code E0h.
    {SDL_SCANCODE_INSERT, 0x52, cursorBlock(0x52), cursorBlock(0x52), cursorBlock(0x92), extended(0xA2)},
    {SDL_SCANCODE_DELETE, 0x53, cursorBlock(0x53), cursorBlock(0x53), cursorBlock(0x93), extended(0xA3)},
    {SDL_SCANCODE_HOME, 0x47, cursorBlock(0x47), cursorBlock(0x47), cursorBlock(0x77), extended(0x97)},
    {SDL_SCANCODE_END, 0x4F, cursorBlock(0x4F), cursorBlock(0x4F), cursorBlock(0x75), extended(0x9F)},
    {SDL_SCANCODE_PAGEUP, 0x49, cursorBlock(0x49), cursorBlock(0x49), cursorBlock(0x84), extended(0x99)},
    {SDL_SCANCODE_PAGEDOWN, 0x51, cursorBlock(0x51), cursorBlock(0x51), cursorBlock(0x76), extended(0xA1)},
    {SDL_SCANCODE_UP, 0x48, cursorBlock(0x48), cursorBlock(0x48), cursorBlock(0x8D), extended(0x98)},
    {SDL_SCANCODE_DOWN, 0x50, cursorBlock(0x50), cursorBlock(0x50), cursorBlock(0x91), extended(0xA0)},
    {SDL_SCANCODE_LEFT, 0x4B, cursorBlock(0x4B), cursorBlock(0x4B), cursorBlock(0x73), extended(0x9B)},
    {SDL_SCANCODE_RIGHT, 0x4D, cursorBlock(0x4D), cursorBlock(0x4D), cursorBlock(0x74), extended(0x9D)},
    // The keypad's own keys.
    {SDL_SCANCODE_KP_ENTER, 0xE0, 0x0D, 0x0D, 0x0A, extended(0xA6)},
    {SDL_SCANCODE_KP_DIVIDE, 0xE0, '/', '/', extended(0x95), extended(0xA4)},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', '*', extended(0x96), extended(0x37)},
    {SDL_SCANCODE_KP_MINUS, 0x4A, '-', '-', extended(0x8E), extended(0x4A)},
    {SDL_SCANCODE_KP_PLUS, 0x4E, '+', '+', extended(0x90), extended(0x4E)},
};

// Keypad keys that are digits with Num Lock on and cursor keys with it off.
struct KeypadRow {
    SDL_Scancode key;
    int scan;
    char digit;
    int ctrl;
};
constexpr KeypadRow kKeypad[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7', 0x77}, {SDL_SCANCODE_KP_8, 0x48, '8', 0x8D}, {SDL_SCANCODE_KP_9, 0x49, '9', 0x84},
    {SDL_SCANCODE_KP_4, 0x4B, '4', 0x73}, {SDL_SCANCODE_KP_5, 0x4C, '5', 0x8F}, {SDL_SCANCODE_KP_6, 0x4D, '6', 0x74},
    {SDL_SCANCODE_KP_1, 0x4F, '1', 0x75}, {SDL_SCANCODE_KP_2, 0x50, '2', 0x91}, {SDL_SCANCODE_KP_3, 0x51, '3', 0x76},
    {SDL_SCANCODE_KP_0, 0x52, '0', 0x92}, {SDL_SCANCODE_KP_PERIOD, 0x53, '.', 0x93},
};

// The letters' scan codes, a to z.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                          0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

std::optional<svc::Keystroke> decode(int value, int scan) {
    if (value == kNone) return std::nullopt;
    if (value & 0x200) return svc::Keystroke{0xE0, static_cast<std::uint8_t>(value & 0xFF)};
    if (value & 0x100) return svc::Keystroke{0x00, static_cast<std::uint8_t>(value & 0xFF)};
    return svc::Keystroke{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(scan)};
}

}  // namespace

std::optional<svc::Keystroke> pcKeystroke(SDL_Scancode key, Uint16 modifiers) {
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool caps = (modifiers & KMOD_CAPS) != 0;
    const bool numLock = (modifiers & KMOD_NUM) != 0;

    // Ctrl with Pause is Ctrl-Break: the BIOS leaves its null keystroke.
    if (key == SDL_SCANCODE_PAUSE && ctrl) return svc::Keystroke{0x00, 0x00};

    // Letters: Shift or Caps Lock for the capital, Ctrl gives 1 to 26, Alt the
    // extended scan code.
    if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
        const int index = key - SDL_SCANCODE_A;
        const std::uint8_t scan = kLetterScan[index];
        if (alt) return svc::Keystroke{0x00, scan};
        if (ctrl) return svc::Keystroke{static_cast<std::uint8_t>(index + 1), scan};
        const char base = (shift != caps) ? 'A' : 'a';
        return svc::Keystroke{static_cast<std::uint8_t>(base + index), scan};
    }
    // F1 to F10: extended, with their own scan codes for Shift, Ctrl and Alt.
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
        const int index = key - SDL_SCANCODE_F1;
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
        if (numLock != shift) return svc::Keystroke{static_cast<std::uint8_t>(row.digit), static_cast<std::uint8_t>(row.scan)};
        return svc::Keystroke{0x00, static_cast<std::uint8_t>(row.scan)};
    }
    return std::nullopt;
}

}  // namespace host
