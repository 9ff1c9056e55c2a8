// The window's side of the PC keystroke translation: SDL's scancodes are the
// USB HID usage IDs that HidKey holds, and its modifier bits become
// KeyModifiers.
#pragma once

#include <SDL2/SDL_keyboard.h>

#include <optional>

#include "host/common/pc_keyboard.h"

namespace host {

// The translation below casts a scancode straight to HidKey with no table between, so the numbers
// must agree. A sample from across the ranges is compared at compile time, and a mismatch stops
// the build.
static_assert(static_cast<int>(HidKey::A) == SDL_SCANCODE_A && static_cast<int>(HidKey::DIGIT_1) == SDL_SCANCODE_1 &&
                  static_cast<int>(HidKey::RETURN) == SDL_SCANCODE_RETURN &&
                  static_cast<int>(HidKey::SEMICOLON) == SDL_SCANCODE_SEMICOLON &&
                  static_cast<int>(HidKey::F1) == SDL_SCANCODE_F1 &&
                  static_cast<int>(HidKey::PRINTSCREEN) == SDL_SCANCODE_PRINTSCREEN &&
                  static_cast<int>(HidKey::UP) == SDL_SCANCODE_UP &&
                  static_cast<int>(HidKey::NUMLOCK) == SDL_SCANCODE_NUMLOCKCLEAR &&
                  static_cast<int>(HidKey::KP_1) == SDL_SCANCODE_KP_1 &&
                  static_cast<int>(HidKey::NONUSBACKSLASH) == SDL_SCANCODE_NONUSBACKSLASH &&
                  static_cast<int>(HidKey::LCTRL) == SDL_SCANCODE_LCTRL &&
                  static_cast<int>(HidKey::RGUI) == SDL_SCANCODE_RGUI,
              "SDL scancodes are USB HID usage IDs");

// SDL's Shift, Ctrl and Alt masks each join the left and right key, so either one sets the flag.
// For example, 0x1001 (left Shift with Num Lock) gives Shift and Num Lock alone.
inline KeyModifiers keyModifiersFromSdl(Uint16 modifiers) {
    return KeyModifiers{(modifiers & KMOD_SHIFT) != 0, (modifiers & KMOD_CTRL) != 0, (modifiers & KMOD_ALT) != 0,
                        (modifiers & KMOD_CAPS) != 0, (modifiers & KMOD_NUM) != 0};
}

// The cast to HidKey also picks the other overload; passing the scancode on unchanged would not
// reach it.
inline std::optional<svc::Keystroke> pcKeystroke(SDL_Scancode key, Uint16 modifiers) {
    return pcKeystroke(static_cast<HidKey>(key), keyModifiersFromSdl(modifiers));
}

}  // namespace host
