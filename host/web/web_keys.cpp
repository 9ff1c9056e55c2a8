#include "host/web/web_keys.h"

#include "host/common/pc_keyboard.h"

namespace host {

std::optional<svc::Keystroke> keystrokeFromPage(std::string_view code, int modifierBits) {
    const auto key = hidKeyFromCodeName(code);
    if (!key) return std::nullopt;
    const KeyModifiers held{(modifierBits & 1) != 0, (modifierBits & 2) != 0, (modifierBits & 4) != 0,
                            (modifierBits & 8) != 0, (modifierBits & 16) != 0};
    return pcKeystroke(*key, held);
}

}  // namespace host
