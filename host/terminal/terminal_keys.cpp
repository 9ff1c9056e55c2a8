#include "host/terminal/terminal_keys.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>

namespace host::terminal {

namespace {

using Kind = TerminalInput::Kind;

constexpr int kNone = -1;
constexpr int extended(int scan) { return 0x100 | scan; }
constexpr int cursorBlock(int scan) { return 0x200 | scan; }

// Modifier bits as terminals number them, less one.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

std::optional<svc::Keystroke> keystroke(int value, int scan) {
    if (value == kNone) return std::nullopt;
    if (value & 0x200) return svc::Keystroke{0xE0, static_cast<std::uint8_t>(value & 0xFF)};
    if (value & 0x100) return svc::Keystroke{0x00, static_cast<std::uint8_t>(value & 0xFF)};
    return svc::Keystroke{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(scan)};
}

constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                          0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The keys of the main block other than letters: the character alone and
// with Shift, the scan code, and what Alt gives.
struct CharacterKey {
    char normal, shifted;
    int scan, alt;
};
constexpr CharacterKey kCharacterKeys[] = {
    {'1', '!', 0x02, extended(0x78)}, {'2', '@', 0x03, extended(0x79)},
    {'3', '#', 0x04, extended(0x7A)}, {'4', '$', 0x05, extended(0x7B)},
    {'5', '%', 0x06, extended(0x7C)}, {'6', '^', 0x07, extended(0x7D)},
    {'7', '&', 0x08, extended(0x7E)}, {'8', '*', 0x09, extended(0x7F)},
    {'9', '(', 0x0A, extended(0x80)}, {'0', ')', 0x0B, extended(0x81)},
    {'-', '_', 0x0C, extended(0x82)}, {'=', '+', 0x0D, extended(0x83)},
    {'[', '{', 0x1A, extended(0x1A)}, {']', '}', 0x1B, extended(0x1B)},
    {';', ':', 0x27, extended(0x27)}, {'\'', '"', 0x28, extended(0x28)},
    {'`', '~', 0x29, extended(0x29)}, {'\\', '|', 0x2B, extended(0x2B)},
    {',', '<', 0x33, extended(0x33)}, {'.', '>', 0x34, extended(0x34)},
    {'/', '?', 0x35, extended(0x35)}, {' ', ' ', 0x39, ' '},
};

// A printable character or control code typed, with the modifiers that
// the terminal could not fold into it (Alt, and Ctrl in kitty's protocol).
std::optional<svc::Keystroke> characterKey(int code, int modifiers) {
    const bool alt = modifiers & kAlt, ctrl = modifiers & kCtrl;
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A', modifiers |= 0x100;  // remember: lower case
    if (code >= 'A' && code <= 'Z') {
        const int index = code - 'A';
        const std::uint8_t scan = kLetterScan[index];
        if (alt) return svc::Keystroke{0x00, scan};
        if (ctrl) return svc::Keystroke{static_cast<std::uint8_t>(index + 1), scan};
        const bool lower = (modifiers & 0x100) != 0;
        return svc::Keystroke{static_cast<std::uint8_t>((lower ? 'a' : 'A') + index), scan};
    }
    switch (code) {
        case 0x0D: return keystroke(alt ? extended(0x1C) : ctrl ? 0x0A : 0x0D, 0x1C);
        case 0x0A: return svc::Keystroke{0x0A, 0x1C};  // Ctrl with Enter
        case 0x09:
            return keystroke(alt                    ? extended(0xA5)
                             : ctrl                 ? extended(0x94)
                             : (modifiers & kShift) ? extended(0x0F)
                                                    : 0x09,
                             0x0F);
        case 0x7F:
        case 0x08: return keystroke(alt ? extended(0x0E) : ctrl ? 0x7F : 0x08, 0x0E);
        case 0x1B: return keystroke(alt ? extended(0x01) : 0x1B, 0x01);
        case 0x00: return svc::Keystroke{0x00, 0x03};  // Ctrl with 2 (or Space): the NUL key
        case 0x1C: return svc::Keystroke{0x1C, 0x2B};
        case 0x1D: return svc::Keystroke{0x1D, 0x1B};
        case 0x1E: return svc::Keystroke{0x1E, 0x07};
        case 0x1F: return svc::Keystroke{0x1F, 0x0C};
        default: break;
    }
    if (code >= 0x01 && code <= 0x1A) return characterKey(code + 'a' - 1, modifiers | kCtrl);
    for (const CharacterKey& key : kCharacterKeys) {
        if (code != key.normal && code != key.shifted) continue;
        if (alt) return keystroke(key.alt, key.scan);
        if (ctrl && key.normal == '2') return svc::Keystroke{0x00, 0x03};
        if (ctrl && key.normal == '6') return svc::Keystroke{0x1E, 0x07};
        if (ctrl && key.normal == '-') return svc::Keystroke{0x1F, 0x0C};
        if (ctrl && key.normal == '[') return svc::Keystroke{0x1B, 0x1A};
        if (ctrl && key.normal == ']') return svc::Keystroke{0x1D, 0x1B};
        if (ctrl && key.normal == '\\') return svc::Keystroke{0x1C, 0x2B};
        if (ctrl && key.normal != ' ') return std::nullopt;
        return svc::Keystroke{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(key.scan)};
    }
    return std::nullopt;  // not on a US PC keyboard
}

// Keys that have no character: the cursor block and the function keys.
enum class Named { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete, F1 };
struct NamedRow {
    Named key;
    int normal, ctrl, alt;
};
constexpr NamedRow kNamedRows[] = {
    {Named::Up, cursorBlock(0x48), cursorBlock(0x8D), extended(0x98)},
    {Named::Down, cursorBlock(0x50), cursorBlock(0x91), extended(0xA0)},
    {Named::Right, cursorBlock(0x4D), cursorBlock(0x74), extended(0x9D)},
    {Named::Left, cursorBlock(0x4B), cursorBlock(0x73), extended(0x9B)},
    {Named::Home, cursorBlock(0x47), cursorBlock(0x77), extended(0x97)},
    {Named::End, cursorBlock(0x4F), cursorBlock(0x75), extended(0x9F)},
    {Named::PageUp, cursorBlock(0x49), cursorBlock(0x84), extended(0x99)},
    {Named::PageDown, cursorBlock(0x51), cursorBlock(0x76), extended(0xA1)},
    {Named::Insert, cursorBlock(0x52), cursorBlock(0x92), extended(0xA2)},
    {Named::Delete, cursorBlock(0x53), cursorBlock(0x93), extended(0xA3)},
};

std::optional<svc::Keystroke> namedKey(Named key, int modifiers) {
    for (const NamedRow& row : kNamedRows)
        if (row.key == key)
            return keystroke((modifiers & kAlt) ? row.alt : (modifiers & kCtrl) ? row.ctrl : row.normal, 0);
    return std::nullopt;
}

// F1 to F12 (number 1 to 12).
std::optional<svc::Keystroke> functionKey(int number, int modifiers) {
    int first = 0x3B;
    if (number >= 11) {
        const int f11[4] = {0x85, 0x87, 0x89, 0x8B};
        const int which = (modifiers & kAlt) ? 3 : (modifiers & kCtrl) ? 2 : (modifiers & kShift) ? 1 : 0;
        return svc::Keystroke{0x00, static_cast<std::uint8_t>(f11[which] + (number - 11))};
    }
    if (modifiers & kAlt)
        first = 0x68;
    else if (modifiers & kCtrl)
        first = 0x5E;
    else if (modifiers & kShift)
        first = 0x54;
    return svc::Keystroke{0x00, static_cast<std::uint8_t>(first + number - 1)};
}

TerminalInput keyInput(std::optional<svc::Keystroke> key) {
    TerminalInput input;
    if (key) {
        input.kind = Kind::Key;
        input.key = *key;
    }
    return input;
}

// "1;5" into {1, 5}; sub-parameters after ':' are dropped; empty ones are 0.
std::vector<int> numbersOf(std::string_view text) {
    std::vector<int> numbers;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        // Digits only, and at most what an int holds: the bytes come from outside.
        const std::string_view digits = part.substr(0, part.find(':'));
        int number = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') break;
            number = std::min(number * 10 + (c - '0'), 1'000'000);
        }
        numbers.push_back(number);
        at = end + 1;
    }
    return numbers;
}

// The modifiers of "code;modifiers", as bits (shift 1, alt 2, ctrl 4).
int modifiersOf(const std::vector<int>& numbers) { return numbers.size() >= 2 && numbers[1] > 0 ? numbers[1] - 1 : 0; }

TerminalInput controlSequence(std::string_view parameters, char final) {
    const bool question = !parameters.empty() && parameters.front() == '?';
    const bool private_ = !parameters.empty() && (parameters.front() < '0' || parameters.front() > ';');
    const std::vector<int> numbers = numbersOf(question ? parameters.substr(1) : parameters);
    TerminalInput input;
    if (question && final == 'c') {
        input.kind = Kind::DeviceAttributes;
        input.numbers = numbers;
        return input;
    }
    if (question && final == 'u') {
        input.kind = Kind::KittyKeyboard;
        input.numbers = numbers;
        return input;
    }
    if (private_) return input;
    const int modifiers = modifiersOf(numbers);
    switch (final) {
        case 'A': return keyInput(namedKey(Named::Up, modifiers));
        case 'B': return keyInput(namedKey(Named::Down, modifiers));
        case 'C': return keyInput(namedKey(Named::Right, modifiers));
        case 'D': return keyInput(namedKey(Named::Left, modifiers));
        case 'H': return keyInput(namedKey(Named::Home, modifiers));
        case 'F': return keyInput(namedKey(Named::End, modifiers));
        case 'P': return keyInput(functionKey(1, modifiers));
        case 'Q': return keyInput(functionKey(2, modifiers));
        case 'S': return keyInput(functionKey(4, modifiers));
        case 'Z': return keyInput(characterKey(0x09, kShift));  // Shift with Tab
        case 't':
            if (numbers.size() == 3 && (numbers[0] == 4 || numbers[0] == 6)) {
                input.kind = numbers[0] == 4 ? Kind::PixelSize : Kind::CellSize;
                input.numbers = {numbers[1], numbers[2]};
            }
            return input;
        case 'u':  // kitty's keyboard protocol: the key's code point and the modifiers
            if (numbers.empty()) return input;
            return keyInput(characterKey(numbers[0], modifiers));
        case '~':
            switch (numbers.empty() ? 0 : numbers[0]) {
                case 1:
                case 7: return keyInput(namedKey(Named::Home, modifiers));
                case 4:
                case 8: return keyInput(namedKey(Named::End, modifiers));
                case 2: return keyInput(namedKey(Named::Insert, modifiers));
                case 3: return keyInput(namedKey(Named::Delete, modifiers));
                case 5: return keyInput(namedKey(Named::PageUp, modifiers));
                case 6: return keyInput(namedKey(Named::PageDown, modifiers));
                case 11:
                case 12:
                case 13:
                case 14:
                case 15: return keyInput(functionKey(numbers[0] - 10, modifiers));
                case 17:
                case 18:
                case 19:
                case 20:
                case 21: return keyInput(functionKey(numbers[0] - 11, modifiers));
                case 23:
                case 24: return keyInput(functionKey(numbers[0] - 12, modifiers));
                default: return input;
            }
        default: return input;
    }
}

// ESC O x: the cursor keys and F1 to F4 in the terminal's application mode.
TerminalInput singleShift(char final) {
    switch (final) {
        case 'A': return keyInput(namedKey(Named::Up, 0));
        case 'B': return keyInput(namedKey(Named::Down, 0));
        case 'C': return keyInput(namedKey(Named::Right, 0));
        case 'D': return keyInput(namedKey(Named::Left, 0));
        case 'H': return keyInput(namedKey(Named::Home, 0));
        case 'F': return keyInput(namedKey(Named::End, 0));
        case 'M': return keyInput(svc::Keystroke{0x0D, 0xE0});  // keypad Enter
        case 'P':
        case 'Q':
        case 'R':
        case 'S': return keyInput(functionKey(final - 'P' + 1, 0));
        default: return {};
    }
}

// An answer to a kitty graphics command ("Gi=31;OK"), or a setting reported.
TerminalInput stringAnswer(char introducer, std::string_view body) {
    TerminalInput input;
    if (introducer == 'P' && body.substr(0, 3) == "1$r") {
        input.kind = Kind::StatusString;
        input.text = std::string(body.substr(3));
        return input;
    }
    if (introducer == '_' && !body.empty() && body.front() == 'G') {
        input.kind = Kind::KittyGraphics;
        const std::size_t semicolon = body.find(';');
        if (semicolon != std::string_view::npos) input.text = std::string(body.substr(semicolon + 1));
    }
    return input;
}

// The length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

}  // namespace

std::optional<TerminalInput> KeyDecoder::next(bool quiet) {
    if (pending_.empty()) return std::nullopt;
    const auto take = [this](std::size_t length, TerminalInput input) {
        pending_.erase(0, length);
        return input;
    };
    const unsigned char first = static_cast<unsigned char>(pending_[0]);
    if (first != 0x1B) {
        if (first < 0x80) return take(1, keyInput(characterKey(first, 0)));
        // A character beyond ASCII: no key of a US PC keyboard.
        const std::size_t length = utf8Length(first);
        if (pending_.size() < length && !quiet) return std::nullopt;
        return take(std::min(length, pending_.size()), TerminalInput{});
    }
    // An escape: a sequence, Alt with a key, or Escape itself.
    const auto lone = [&] { return take(1, keyInput(characterKey(0x1B, 0))); };
    if (pending_.size() == 1) {
        if (!quiet) return std::nullopt;
        return lone();
    }
    const char second = pending_[1];
    if (second == '[') {
        std::size_t at = 2;
        while (at < pending_.size() && static_cast<unsigned char>(pending_[at]) >= 0x20 &&
               static_cast<unsigned char>(pending_[at]) <= 0x3F)
            ++at;
        if (at >= pending_.size()) return quiet ? std::optional(lone()) : std::nullopt;
        const unsigned char final = static_cast<unsigned char>(pending_[at]);
        if (final < 0x40 || final > 0x7E) return lone();  // not a sequence after all
        return take(at + 1, controlSequence(std::string_view(pending_).substr(2, at - 2), static_cast<char>(final)));
    }
    if (second == 'O') {
        if (pending_.size() < 3) return quiet ? std::optional(lone()) : std::nullopt;
        return take(3, singleShift(pending_[2]));
    }
    if (second == '_' || second == 'P' || second == ']' || second == '^' || second == 'X') {
        // A string up to ESC \ (or BEL after OSC): an answer, never a key.
        for (std::size_t at = 2; at < pending_.size(); ++at) {
            if (pending_[at] == '\a' && second == ']') return take(at + 1, TerminalInput{});
            if (pending_[at] == 0x1B && at + 1 < pending_.size() && pending_[at + 1] == '\\')
                return take(at + 2, stringAnswer(second, std::string_view(pending_).substr(2, at - 2)));
        }
        return quiet ? std::optional(lone()) : std::nullopt;
    }
    if (second == 0x1B) return lone();
    // Alt with a key: the terminal sends ESC and the key.
    const unsigned char code = static_cast<unsigned char>(second);
    if (code >= 0x80) return lone();
    TerminalInput input = keyInput(characterKey(code, kAlt));
    return take(2, input);
}

std::vector<TerminalInput> decodeAll(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.feed(bytes);
    std::vector<TerminalInput> inputs;
    while (auto input = decoder.next(true)) inputs.push_back(*input);
    return inputs;
}

}  // namespace host::terminal
