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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/host.h"

namespace host::terminal {

struct TerminalInput {
    enum class Kind {
        Key,               // `key` holds the keystroke
        KittyGraphics,     // an answer to a graphics command: `text` is its message ("OK" or an error)
        DeviceAttributes,  // the primary device attributes: `numbers`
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
    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next complete key or answer. With `quiet` (nothing has arrived for
    // the Escape wait) an unfinished sequence is taken as the keys typed: a
    // lone Escape, or Alt with a key.
    std::optional<TerminalInput> next(bool quiet);
    // Bytes wait that may be the start of a longer sequence.
    bool waiting() const { return !pending_.empty(); }
    void clear() { pending_.clear(); }

private:
    std::string pending_;
};

// Everything in `bytes` (as if the Escape wait ran out at the end), for tests
// and for the probe.
std::vector<TerminalInput> decodeAll(std::string_view bytes);

}  // namespace host::terminal
