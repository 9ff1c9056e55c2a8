// The keystroke an enhanced (101/102-key) PC keyboard's BIOS gives for a key
// pressed on the host's keyboard: character code and set-1 scan code, US
// layout. Keys are named by their place on the keyboard, as USB HID usage IDs
// (keyboard page): SDL's scancodes and the browser's KeyboardEvent.code both
// name physical keys this way, so the window and the web page share this.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/host.h"

namespace host {

// USB HID keyboard usage IDs of the keys the PC keyboard has. Delete is named
// as in the HID tables, DELETE_FORWARD: Windows' headers make DELETE a macro.
// clang-format off
enum class HidKey : std::uint16_t {
    A = 4, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    DIGIT_1 = 30, DIGIT_2, DIGIT_3, DIGIT_4, DIGIT_5, DIGIT_6, DIGIT_7, DIGIT_8, DIGIT_9, DIGIT_0,
    RETURN = 40, ESCAPE, BACKSPACE, TAB, SPACE, MINUS, EQUALS, LEFTBRACKET, RIGHTBRACKET, BACKSLASH,
    SEMICOLON = 51, APOSTROPHE, GRAVE, COMMA, PERIOD, SLASH, CAPSLOCK,
    F1 = 58, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    PRINTSCREEN = 70, SCROLLLOCK, PAUSE, INSERT, HOME, PAGEUP, DELETE_FORWARD, END, PAGEDOWN, RIGHT, LEFT, DOWN, UP,
    NUMLOCK = 83, KP_DIVIDE, KP_MULTIPLY, KP_MINUS, KP_PLUS, KP_ENTER,
    KP_1 = 89, KP_2, KP_3, KP_4, KP_5, KP_6, KP_7, KP_8, KP_9, KP_0, KP_PERIOD, NONUSBACKSLASH,
    LCTRL = 224, LSHIFT, LALT, LGUI, RCTRL, RSHIFT, RALT, RGUI,
};
// clang-format on

// The state of the modifier keys and locks when the key was pressed.
struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
    bool numLock = false;
};

// Nothing for keys the BIOS gives no keystroke for (Shift alone, Caps Lock,
// Alt with a key that has no Alt code, Pause).
std::optional<svc::Keystroke> pcKeystroke(HidKey key, KeyModifiers modifiers);

// Pause gives no keystroke: the BIOS holds the program until the next key
// instead. With Ctrl it is Break, whose keystroke pcKeystroke gives.
constexpr bool isPauseKey(HidKey key, KeyModifiers modifiers) { return key == HidKey::PAUSE && !modifiers.ctrl; }

// The key a browser's KeyboardEvent.code names ("KeyA", "ArrowLeft",
// "NumpadEnter", ...); nothing for a name of a key the PC keyboard lacks.
std::optional<HidKey> hidKeyFromCodeName(std::string_view code);

}  // namespace host
