#include "host/terminal/terminal_keys.h"

#include <algorithm>
#include <cstdint>

#include "host/common/pc_keyboard.h"

namespace host::terminal {

namespace {

using Kind = TerminalInput::Kind;
using K = HidKey;

// The most bytes an unfinished sequence has when it is keys typed: an
// Escape, or Alt with a key, and what is typed at once after it.
constexpr std::size_t kLongestTyped = 8;

// A key of the PC keyboard and the modifiers held with it.
struct PressedKey {
    HidKey key;
    KeyModifiers modifiers;
};

constexpr KeyModifiers kNoModifiers{};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kCtrl{.ctrl = true};
constexpr KeyModifiers kAlt{.alt = true};

KeyModifiers together(KeyModifiers a, KeyModifiers b) {
    return {.shift = a.shift || b.shift, .ctrl = a.ctrl || b.ctrl, .alt = a.alt || b.alt};
}

HidKey offset(HidKey first, int by) { return static_cast<HidKey>(static_cast<int>(first) + by); }

// The keys of the main block other than letters, with the character each
// types alone and with Shift (US layout).
struct CharacterKey {
    char normal, shifted;
    HidKey key;
};
constexpr CharacterKey kCharacterKeys[] = {
    {'1', '!', K::DIGIT_1},     {'2', '@', K::DIGIT_2},      {'3', '#', K::DIGIT_3},   {'4', '$', K::DIGIT_4},
    {'5', '%', K::DIGIT_5},     {'6', '^', K::DIGIT_6},      {'7', '&', K::DIGIT_7},   {'8', '*', K::DIGIT_8},
    {'9', '(', K::DIGIT_9},     {'0', ')', K::DIGIT_0},      {'-', '_', K::MINUS},     {'=', '+', K::EQUALS},
    {'[', '{', K::LEFTBRACKET}, {']', '}', K::RIGHTBRACKET}, {';', ':', K::SEMICOLON}, {'\'', '"', K::APOSTROPHE},
    {'`', '~', K::GRAVE},       {'\\', '|', K::BACKSLASH},   {',', '<', K::COMMA},     {'.', '>', K::PERIOD},
    {'/', '?', K::SLASH},       {' ', ' ', K::SPACE},
};

// The control codes that are keys of their own or Ctrl with a key other
// than a letter. DEL is what terminals send for Backspace, and a line feed
// is Ctrl with Enter.
struct ControlCode {
    int code;
    PressedKey pressed;
};
constexpr ControlCode kControlCodes[] = {
    {0x00, {K::DIGIT_2, kCtrl}},   {0x08, {K::BACKSPACE, kNoModifiers}}, {0x09, {K::TAB, kNoModifiers}},
    {0x0A, {K::RETURN, kCtrl}},    {0x0D, {K::RETURN, kNoModifiers}},    {0x1B, {K::ESCAPE, kNoModifiers}},
    {0x1C, {K::BACKSLASH, kCtrl}}, {0x1D, {K::RIGHTBRACKET, kCtrl}},     {0x1E, {K::DIGIT_6, kCtrl}},
    {0x1F, {K::MINUS, kCtrl}},     {0x7F, {K::BACKSPACE, kNoModifiers}},
};

// The key that types `code` (a character or a control code) on a US PC
// keyboard, with Shift or Ctrl where the character needs them.
std::optional<PressedKey> keyTyping(int code) {
    for (const ControlCode& control : kControlCodes)
        if (control.code == code) return control.pressed;
    if (code >= 0x01 && code <= 0x1A) return PressedKey{offset(K::A, code - 0x01), kCtrl};
    if (code >= 'a' && code <= 'z') return PressedKey{offset(K::A, code - 'a'), kNoModifiers};
    if (code >= 'A' && code <= 'Z') return PressedKey{offset(K::A, code - 'A'), kShift};
    for (const CharacterKey& key : kCharacterKeys) {
        if (code == key.normal) return PressedKey{key.key, kNoModifiers};
        if (code == key.shifted) return PressedKey{key.key, kShift};
    }
    return std::nullopt;  // not on a US PC keyboard
}

// The keystroke for a character or control code typed, with the modifiers
// the terminal reports beside it (Alt as an Escape before it; Shift, Alt
// and Ctrl in kitty's keyboard protocol).
std::optional<svc::Keystroke> characterKey(int code, KeyModifiers held) {
    const std::optional<PressedKey> pressed = keyTyping(code);
    if (!pressed) return std::nullopt;
    return pcKeystroke(pressed->key, together(pressed->modifiers, held));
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

// The code kitty's keyboard protocol gives the Pause key (no other
// terminal reports it: it sends nothing for Pause).
constexpr int kKittyPause = 57362;

// The modifiers of "code;modifiers": the number less one holds Shift (1),
// Alt (2) and Ctrl (4).
KeyModifiers modifiersOf(const std::vector<int>& numbers) {
    const int bits = numbers.size() >= 2 && numbers[1] > 0 ? numbers[1] - 1 : 0;
    return {.shift = (bits & 1) != 0, .ctrl = (bits & 4) != 0, .alt = (bits & 2) != 0};
}

TerminalInput pressedInput(HidKey key, KeyModifiers modifiers) { return keyInput(pcKeystroke(key, modifiers)); }

// The keys a final letter names, in CSI and SS3 sequences alike. F3's R
// counts only after SS3: after CSI it ends a cursor position report.
struct LetterKey {
    char final;
    HidKey key;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', K::UP},  {'B', K::DOWN}, {'C', K::RIGHT}, {'D', K::LEFT}, {'H', K::HOME},
    {'F', K::END}, {'P', K::F1},   {'Q', K::F2},    {'S', K::F4},
};

std::optional<HidKey> letterKey(char final) {
    for (const LetterKey& letter : kLetterKeys)
        if (letter.final == final) return letter.key;
    return std::nullopt;
}

// The keys of "ESC [ number ~".
struct NumberedKey {
    int number;
    HidKey key;
};
constexpr NumberedKey kNumberedKeys[] = {
    {1, K::HOME}, {2, K::INSERT}, {3, K::DELETE_FORWARD},
    {4, K::END},  {5, K::PAGEUP}, {6, K::PAGEDOWN},
    {7, K::HOME}, {8, K::END},    {11, K::F1},
    {12, K::F2},  {13, K::F3},    {14, K::F4},
    {15, K::F5},  {17, K::F6},    {18, K::F7},
    {19, K::F8},  {20, K::F9},    {21, K::F10},
    {23, K::F11}, {24, K::F12},
};

std::optional<HidKey> numberedKey(int number) {
    for (const NumberedKey& numbered : kNumberedKeys)
        if (numbered.number == number) return numbered.key;
    return std::nullopt;
}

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
    if (final == 'c' && parameters.substr(0, 1) == ">") {
        input.kind = Kind::TerminalType;
        input.numbers = numbersOf(parameters.substr(1));
        return input;
    }
    if (private_) return input;
    const KeyModifiers modifiers = modifiersOf(numbers);
    if (const auto key = letterKey(final)) return pressedInput(*key, modifiers);
    switch (final) {
        case 'Z': return pressedInput(K::TAB, kShift);  // Shift with Tab
        case 't':
            if (numbers.size() == 3 && (numbers[0] == 4 || numbers[0] == 6)) {
                input.kind = numbers[0] == 4 ? Kind::PixelSize : Kind::CellSize;
                input.numbers = {numbers[1], numbers[2]};
            }
            return input;
        case 'u':  // kitty's keyboard protocol: the key's code point (unshifted) and the modifiers
            if (numbers.empty()) return input;
            if (numbers[0] == kKittyPause) {
                if (isPauseKey(K::PAUSE, modifiers))
                    input.kind = Kind::Pause;
                else
                    return pressedInput(K::PAUSE, modifiers);  // Ctrl+Pause: Break
                return input;
            }
            return keyInput(characterKey(numbers[0], modifiers));
        case '~':
            if (const auto key = numberedKey(numbers.empty() ? 0 : numbers[0])) return pressedInput(*key, modifiers);
            return input;
        default: return input;
    }
}

// ESC O x: the cursor keys, F1 to F4 and the keypad's Enter in the
// terminal's application modes.
TerminalInput singleShift(char final) {
    if (final == 'M') return pressedInput(K::KP_ENTER, kNoModifiers);
    if (final == 'R') return pressedInput(K::F3, kNoModifiers);
    if (const auto key = letterKey(final)) return pressedInput(*key, kNoModifiers);
    return {};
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

void KeyDecoder::feed(std::string_view bytes) {
    // The rest of a sequence being dropped goes at once, never into the buffer.
    if (dropping_ != Dropping::Nothing && bufferedBytes() == 0) bytes.remove_prefix(dropped(bytes, false));
    if (taken_ == pending_.size()) {
        // A large buffer left from a flood is given back.
        if (pending_.capacity() > 16 * kLongestSequence) pending_ = std::string();
        pending_.clear();
        taken_ = 0;
    } else if (taken_ >= kLongestSequence && taken_ * 2 >= pending_.size()) {
        // The bytes decoded go once they are most of the buffer, so that each
        // byte is moved only a few times, however many keys come at once.
        pending_.erase(0, taken_);
        taken_ = 0;
    }
    pending_.append(bytes);
}

void KeyDecoder::clear() {
    pending_.clear();
    taken_ = 0;
    scanned_ = 0;
    dropping_ = Dropping::Nothing;
}

TerminalInput KeyDecoder::take(std::size_t length, TerminalInput input) {
    taken_ += length;
    scanned_ = 0;
    return input;
}

TerminalInput KeyDecoder::drop(std::size_t length, Dropping what) {
    dropping_ = what;
    return take(length, TerminalInput{});
}

std::size_t KeyDecoder::dropped(std::string_view bytes, bool quiet) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (dropping_ == Dropping::ControlSequence) {
            if (byte >= 0x20 && byte <= 0x3F) continue;  // parameters
            dropping_ = Dropping::Nothing;
            // A final byte ends the sequence and goes with it; anything else is decoded.
            return byte >= 0x40 && byte <= 0x7E ? at + 1 : at;
        }
        // A string ends at its terminator, ESC \ or BEL; any other control
        // code (an Escape that starts a key, Enter...) shows that it ended
        // unseen, and is decoded.
        if (byte >= 0x20) continue;
        if (byte == 0x1B && at + 1 == bytes.size() && !quiet) return at;  // what follows it decides
        dropping_ = Dropping::Nothing;
        if (byte == '\a') return at + 1;
        if (byte == 0x1B && at + 1 < bytes.size() && bytes[at + 1] == '\\') return at + 2;
        return at;
    }
    return bytes.size();
}

std::optional<TerminalInput> KeyDecoder::next(bool quiet) {
    if (dropping_ != Dropping::Nothing) {
        taken_ += dropped(std::string_view(pending_).substr(taken_), quiet);
        scanned_ = 0;
        if (dropping_ != Dropping::Nothing) return std::nullopt;  // everything held was dropped
    }
    const std::string_view bytes = std::string_view(pending_).substr(taken_);
    if (bytes.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    if (first != 0x1B) {
        if (first < 0x80) return take(1, keyInput(characterKey(first, kNoModifiers)));
        // A character beyond ASCII: no key of a US PC keyboard.
        const std::size_t length = utf8Length(first);
        if (bytes.size() < length && !quiet) return std::nullopt;
        return take(std::min(length, bytes.size()), TerminalInput{});
    }
    // An escape: a sequence, Alt with a key, or Escape itself.
    const auto lone = [&] { return take(1, keyInput(characterKey(0x1B, kNoModifiers))); };
    // An unfinished sequence when the wait runs out: the keys typed (an
    // Escape, Alt with a key, and what followed at once), unless its text
    // (the bytes after the introducer up to a control code) is longer than
    // keys are typed in that time; then it is the start of an answer whose
    // rest comes late, and is dropped up to its end.
    const auto unfinished = [&](std::size_t scanned, Dropping what) -> std::optional<TerminalInput> {
        scanned_ = scanned;
        if (!quiet) return std::nullopt;
        std::size_t text = 2;
        while (text < bytes.size() && static_cast<unsigned char>(bytes[text]) >= 0x20) ++text;
        if (text > kLongestTyped) return drop(text, what);
        return lone();
    };
    if (bytes.size() == 1) {
        if (!quiet) return std::nullopt;
        return lone();
    }
    const char second = bytes[1];
    if (second == '[') {
        std::size_t at = std::max<std::size_t>(2, scanned_);
        while (at < bytes.size() && at < kLongestSequence && static_cast<unsigned char>(bytes[at]) >= 0x20 &&
               static_cast<unsigned char>(bytes[at]) <= 0x3F)
            ++at;
        // Parameters up to the bound leave no room for the final byte.
        if (at == kLongestSequence) return drop(at, Dropping::ControlSequence);
        if (at >= bytes.size()) return unfinished(at, Dropping::ControlSequence);
        const unsigned char final = static_cast<unsigned char>(bytes[at]);
        // Not a sequence after all: the keys typed, or when longer the start
        // of a broken answer, passed over up to the byte that broke it.
        if (final < 0x40 || final > 0x7E) return at > kLongestTyped ? take(at, TerminalInput{}) : lone();
        return take(at + 1, controlSequence(bytes.substr(2, at - 2), static_cast<char>(final)));
    }
    if (second == 'O') {
        if (bytes.size() < 3) return quiet ? std::optional(lone()) : std::nullopt;
        return take(3, singleShift(bytes[2]));
    }
    if (second == '_' || second == 'P' || second == ']' || second == '^' || second == 'X') {
        // A string up to ESC \ (or BEL after OSC): an answer, never a key.
        std::size_t at = std::max<std::size_t>(2, scanned_);
        for (; at < bytes.size(); ++at) {
            if (at >= kLongestSequence) return drop(at, Dropping::String);
            if (bytes[at] == '\a' && second == ']') return take(at + 1, TerminalInput{});
            if (bytes[at] != 0x1B) continue;
            // An ESC \ here would end the string beyond the bound: it goes with the rest.
            if (at + 2 > kLongestSequence) return drop(at, Dropping::String);
            if (at + 1 == bytes.size()) break;  // an ESC \ perhaps: looked at again with the byte after it
            if (bytes[at + 1] == '\\') return take(at + 2, stringAnswer(second, bytes.substr(2, at - 2)));
        }
        if (at >= kLongestSequence) return drop(at, Dropping::String);  // no room left for the end
        return unfinished(at, Dropping::String);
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
