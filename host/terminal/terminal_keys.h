// The bytes a terminal sends in raw mode, decoded into PC keystrokes (as an
// enhanced keyboard's BIOS gives them, US layout) and into the terminal's
// answers to the program's queries. A key is first named as the PC
// keyboard's key with the modifiers held, and then given the keystroke
// pcKeystroke gives for it, as in the window and on the web page.
//
// A lone Escape and the start of a key's escape sequence begin with the same
// byte: an Escape is only known once nothing follows it for a short while,
// or at once when the terminal speaks kitty's keyboard protocol, which sends
// Escape as "ESC [ 27 u".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/keyboard_front.h"
#include "services/host.h"

namespace host::terminal {

struct TerminalInput {
    enum class Kind {
        Key,               // `key` holds the keystroke
        Pause,             // the Pause key (without Ctrl, which makes it Break): it holds the program
        KittyGraphics,     // an answer to a graphics command: `text` is its message ("OK" or an error)
        DeviceAttributes,  // the primary device attributes: `numbers`
        TerminalType,      // the secondary device attributes: `numbers` (84 first: tmux, 83: screen)
        PixelSize,         // the text area in pixels: numbers {height, width}
        CellSize,          // one cell in pixels: numbers {height, width}
        KittyKeyboard,     // the keyboard protocol's flags: numbers {flags}
        StatusString,      // a setting reported (DECRQSS): `text`, e.g. "0;38:2::1:2:3m"
        Ignored,           // a sequence that is neither a key nor an answer looked for
    };
    Kind kind = Kind::Ignored;
    svc::Keystroke key{};
    std::vector<int> numbers;
    std::string text;
};

class KeyDecoder {
public:
    // The longest sequence decoded, introducer and end included. A longer one
    // (no terminal sends one: its answers are a few dozen bytes) is dropped
    // up to its end, so that the bytes held stay few.
    static constexpr std::size_t kLongestSequence = 4096;

    void feed(std::string_view bytes);
    // The next complete key or answer. With `quiet` (nothing has arrived for
    // the Escape wait) an unfinished sequence is taken as the keys typed: a
    // lone Escape, or Alt with a key.
    std::optional<TerminalInput> next(bool quiet);
    // Bytes wait that may be the start of a longer sequence.
    bool waiting() const { return bufferedBytes() > 0; }
    // The bytes fed and not yet decoded: once next() has found nothing more,
    // less than kLongestSequence.
    std::size_t bufferedBytes() const { return pending_.size() - taken_; }
    void clear();

private:
    // What an overlong sequence is, while the rest of it is dropped.
    enum class Dropping { Nothing, ControlSequence, String };
    TerminalInput take(std::size_t length, TerminalInput input);
    TerminalInput drop(std::size_t length, Dropping what);
    // How many of `bytes` still belong to the sequence being dropped; ends
    // the dropping where the sequence ends.
    std::size_t dropped(std::string_view bytes, bool quiet);

    std::string pending_;
    std::size_t taken_ = 0;    // the bytes of pending_ decoded already
    std::size_t scanned_ = 0;  // how far the unfinished sequence at taken_ has been looked through
    Dropping dropping_ = Dropping::Nothing;
};

// Everything in `bytes` (as if the Escape wait ran out at the end), for tests
// and for the probe.
std::vector<TerminalInput> decodeAll(std::string_view bytes);

// What the terminal sent, pressed into the keyboard front: a key as a key,
// the Pause key as a hold; answers to questions are no keys.
inline void pressInto(KeyboardFront& front, const TerminalInput& input) {
    if (input.kind == TerminalInput::Kind::Pause) front.pausePressed();
    if (input.kind == TerminalInput::Kind::Key) front.press(input.key);  // a full buffer drops the key
}

}  // namespace host::terminal
