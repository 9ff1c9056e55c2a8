/*
 * Turns a host keystroke, or a byte of redirected input, into a key string of zero, one or two
 * bytes. Each poll picks its source by what detectConsole recorded, so that runs first. The
 * remaining functions build, cut and compare such strings.
 */
#include "services/keyboard.h"

#include <algorithm>

#include "services/lifecycle.h"

namespace svc {

bool keptScanCode(std::uint8_t s) {
    return s == 0x03 || (s >= 0x0F && s <= 0x19) || (s >= 0x1E && s <= 0x26) || (s >= 0x2C && s <= 0x32) ||
           (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) || s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x8C);
}

KeyString pollKey() {
    Host& h = platform();
    if (console.inputRedirected) {
        const int byte = h.readInputByte();
        if (byte < 0) endProgram();
        return KeyString::ofByte(static_cast<std::uint8_t>(byte));
    }
    h.pollStarted();
    if (h.endRequested()) endProgram();
    for (;;) {
        const auto keystroke = h.takeKeystroke();
        if (!keystroke) return {};
        const std::uint8_t character = keystroke->character;
        const std::uint8_t scan = keystroke->scan;
        // Skipped, not returned, so a key waiting behind it is still found in this poll.
        if (character == 0 && scan == 0) continue;  // Ctrl-Break's null keystroke
        const bool extended = character == 0 || character == 0xE0 || character == 0xF0;
        if (!extended) return character == 0xFD ? KeyString{} : KeyString::ofByte(character);
        // Scan 48h gives 00h 48h whether the character was 0 or E0h; a code not kept is used up
        // and yields nothing.
        return keptScanCode(scan) ? KeyString::extended(scan) : KeyString{};
    }
}

KeyString keyFromCode(int code SVC_CALLER_PLACE_DEFINITION) {
    // Checked before the cast, which would turn 256 into 0.
    if (code < 0 || code > 255) raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    return KeyString::ofByte(static_cast<std::uint8_t>(code));
}

KeyString keySlice(KeyString text, int start, int count SVC_CALLER_PLACE_DEFINITION) {
    if (count < 0 || start < 1) raiseFailureAt(kFailureIllegalFunctionCall, SVC_CALLER_ADDRESS);
    if (count == 0 || start > text.length()) return {};
    // Start 2, count 5 on two bytes gives min(5, 1) = 1, the second byte.
    const int n = std::min(count, text.length() - start + 1);
    if (n == 1) return KeyString::ofByte(text.at(start - 1));
    return text;  // both bytes of a two-byte string
}

bool keysEqual(KeyString a, KeyString b) { return a == b; }

void detectConsole() {
    Host& h = platform();
    console.outputRedirected = !h.outputIsConsole();
    console.inputRedirected = !h.inputIsConsole();
    console.outputColumn = 1;
}

}  // namespace svc
