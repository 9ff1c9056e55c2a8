// A key pressed on the web page, as the page hands it over: its
// KeyboardEvent.code and the modifiers as bits (1 Shift, 2 Ctrl, 4 Alt,
// 8 Caps Lock, 16 Num Lock), turned into the PC's key and its keystroke.
#pragma once

#include <optional>
#include <string_view>

#include "host/common/pc_keyboard.h"
#include "services/host.h"

namespace host {

struct PageKey {
    HidKey key;
    KeyModifiers modifiers;
};

// Nothing for a key the PC keyboard lacks.
std::optional<PageKey> keyFromPage(std::string_view code, int modifierBits);

// Nothing for a key that gives no keystroke (Shift alone, Pause, a key the PC lacks).
std::optional<svc::Keystroke> keystrokeFromPage(std::string_view code, int modifierBits);

}  // namespace host
