// Keyboard polling and key strings; the start-up's console detection.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "services/lifecycle.h"
#include "services/text.h"

namespace svc {

// What one poll yields: nothing, one character code, or 00h and a scan code.
class KeyString {
public:
    constexpr KeyString() = default;
    static constexpr KeyString ofByte(std::uint8_t b) { return KeyString(1, b, 0); }
    static constexpr KeyString extended(std::uint8_t scan) { return KeyString(2, 0, scan); }
    // A constant of at most two bytes, e.g. keyText("K").
    static constexpr KeyString text(std::string_view bytes) {
        KeyString k;
        k.count = static_cast<std::uint8_t>(bytes.size() > 2 ? 2 : bytes.size());
        for (std::uint8_t i = 0; i < k.count; ++i) k.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
        return k;
    }
    constexpr int length() const { return count; }
    constexpr std::uint8_t at(int index) const { return bytes[static_cast<std::size_t>(index)]; }  // from 0
    constexpr bool operator==(const KeyString& other) const {
        return count == other.count && (count < 1 || bytes[0] == other.bytes[0]) &&
               (count < 2 || bytes[1] == other.bytes[1]);
    }

private:
    constexpr KeyString(std::uint8_t n, std::uint8_t first, std::uint8_t second) : count(n), bytes{first, second} {}
    std::uint8_t count = 0;
    std::array<std::uint8_t, 2> bytes{};
};

constexpr KeyString keyText(std::string_view bytes) { return KeyString::text(bytes); }

// Whether standard input and output are the console, found at start-up.
// The keyboard is always an enhanced (101/102-key) one, so the poll takes
// E0h and F0h as the cursor block's extended keystrokes.
struct ConsoleState {
    bool inputRedirected = false;
    bool outputRedirected = false;
    int outputColumn = 0;  // the column of redirected output, from 1 (set by detectConsole)
};
extern ConsoleState& console;  // part of the run's services record

KeyString pollKey();
KeyString keyFromCode(int code SVC_CALLER_PLACE_PARAMETER);
KeyString keySlice(KeyString text, int start, int count SVC_CALLER_PLACE_PARAMETER);
bool keysEqual(KeyString a, KeyString b);

// Whether a poll keeps an extended keystroke with this scan code.
bool keptScanCode(std::uint8_t scan);

// Start-up: whether standard input and output are the console.
void detectConsole();

}  // namespace svc
