/*
 * Both translations share one lookup of the code name, so a code without a key ends either with
 * nothing before its modifier bits are read.
 */
#include "host/web/web_keys.h"

namespace host {

std::optional<PageKey> keyFromPage(std::string_view code, int modifierBits) {
    const auto key = hidKeyFromCodeName(code);
    if (!key) return std::nullopt;
    // Other bits are ignored; 5 sets Shift and Alt.
    const KeyModifiers held{(modifierBits & 1) != 0, (modifierBits & 2) != 0, (modifierBits & 4) != 0,
                            (modifierBits & 8) != 0, (modifierBits & 16) != 0};
    return PageKey{*key, held};
}

std::optional<svc::Keystroke> keystrokeFromPage(std::string_view code, int modifierBits) {
    const auto pressed = keyFromPage(code, modifierBits);
    if (!pressed) return std::nullopt;
    return pcKeystroke(pressed->key, pressed->modifiers);
}

}  // namespace host
