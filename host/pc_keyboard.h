// The keystroke an enhanced (101/102-key) PC keyboard's BIOS gives for a key
// pressed in the window: character code and set-1 scan code, US layout.
#pragma once

#include <SDL2/SDL_keyboard.h>

#include <optional>

#include "services/host.h"

namespace host {

// Nothing for keys the BIOS gives no keystroke for (Shift alone, Caps Lock,
// Alt with a key that has no Alt code).
std::optional<svc::Keystroke> pcKeystroke(SDL_Scancode key, Uint16 modifiers);

}  // namespace host
