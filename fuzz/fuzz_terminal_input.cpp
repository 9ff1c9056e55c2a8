// Fuzz target: what the terminal host makes of the bytes a terminal sends.
// The input is a header of 9 bytes, then the bytes themselves:
//   byte 0     how they come: bits 0-5 the piece's length less one; bit 6:
//              the Escape wait runs out after every piece; bit 7: the pieces'
//              lengths vary, from 1 to twice that length
//   bytes 1-8  the driver's size: columns, rows, pixel width and height,
//              16 bits each, low byte first (as a winsize holds them)
// The bytes are fed to a key decoder in those pieces, as the host reads them,
// and every answer is given to the probe's ProbeAnswers. Checked: the decoder
// holds less than its bound after each piece, and decodes everything at the
// end; each key is a keystroke of the PC keyboard; the answers' numbers are
// within what the decoder reads; without the wait running out, the pieces
// make no difference; the size from the answers is within kLargestPixels,
// and the picture's layout at it within kLargestScale and the terminal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/pc_keyboard.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_picture.h"
#include "host/terminal/terminal_probe.h"

namespace {

using host::terminal::TerminalInput;
using host::terminal::TerminalSize;

void check(bool condition) {
    if (!condition) std::abort();
}

// Every keystroke a key of the PC keyboard gives, with any of Shift, Ctrl and Alt.
const std::set<std::pair<int, int>>& pcKeystrokes() {
    static const std::set<std::pair<int, int>> keystrokes = [] {
        std::set<std::pair<int, int>> all;
        for (int code = 0; code < 256; ++code)
            for (int held = 0; held < 8; ++held) {
                const host::KeyModifiers modifiers{
                    .shift = (held & 1) != 0, .ctrl = (held & 2) != 0, .alt = (held & 4) != 0};
                if (const auto key = host::pcKeystroke(static_cast<host::HidKey>(code), modifiers))
                    all.emplace(key->character, key->scan);
            }
        return all;
    }();
    return keystrokes;
}

// The most a number in a sequence is read as.
constexpr int kLargestNumber = 1'000'000;

void checkInput(const TerminalInput& input) {
    using Kind = TerminalInput::Kind;
    if (input.kind == Kind::Key) check(pcKeystrokes().count({input.key.character, input.key.scan}) == 1);
    if (input.kind == Kind::PixelSize || input.kind == Kind::CellSize) check(input.numbers.size() == 2);
    for (const int number : input.numbers) check(number >= 0 && number <= kLargestNumber);
}

bool same(const TerminalInput& a, const TerminalInput& b) {
    return a.kind == b.kind && a.key == b.key && a.numbers == b.numbers && a.text == b.text;
}

void checkLayout(host::terminal::Route route, const TerminalSize& size, bool aspect) {
    const auto layout = host::terminal::fitPicture(route, size, aspect);
    if (!layout) return;
    check(layout->scaleX >= 1 && layout->scaleX <= host::terminal::kLargestScale);
    check(layout->scaleY >= layout->scaleX && layout->scaleY <= host::terminal::kLargestScale * 2);
    check(layout->column >= 0 && layout->row >= 0 && layout->offsetX >= 0 && layout->offsetY >= 0);
    if (route == host::terminal::Route::Blocks) {
        check(layout->column + svc::kPageWidth * layout->scaleX <= size.columns);
        check(layout->row + svc::kPageHeight * layout->scaleY / 2 <= size.rows);
    } else if (route == host::terminal::Route::Braille) {
        check(layout->column + svc::kPageWidth * layout->scaleX / 2 <= size.columns);
        check(layout->row + svc::kPageHeight * layout->scaleY / 4 <= size.rows);
    } else {
        const long long right = static_cast<long long>(layout->column) * size.cellWidth() + layout->offsetX +
                                static_cast<long long>(svc::kPageWidth) * layout->scaleX;
        const long long bottom = static_cast<long long>(layout->row) * size.cellHeight() + layout->offsetY +
                                 static_cast<long long>(svc::kPageHeight) * layout->scaleY;
        check(right <= size.pixelWidth && bottom <= size.pixelHeight - size.cellHeight());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 9;
    if (size < kHeader) return 0;
    const std::size_t piece = (data[0] & 0x3F) + 1u;
    const bool quietAfterPieces = (data[0] & 0x40) != 0;
    const bool varying = (data[0] & 0x80) != 0;
    const auto word = [&](std::size_t at) { return data[at] | data[at + 1] << 8; };
    const TerminalSize driver{word(1), word(3), word(5), word(7)};
    const std::string_view bytes(reinterpret_cast<const char*>(data + kHeader), size - kHeader);

    host::terminal::KeyDecoder decoder;
    host::terminal::ProbeAnswers answers;
    std::vector<TerminalInput> inputs;
    const auto drain = [&](bool quiet) {
        while (auto input = decoder.next(quiet)) {
            checkInput(*input);
            answers.take(*input);
            inputs.push_back(std::move(*input));
            check(inputs.size() <= bytes.size());  // every input takes a byte at least
        }
        check(decoder.bufferedBytes() < host::terminal::KeyDecoder::kLongestSequence);
    };
    unsigned state = data[0];
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = piece;
        if (varying) {
            state = state * 1103515245u + 12345u;
            length = 1 + (state >> 16) % (2 * piece);
        }
        decoder.feed(bytes.substr(at, length));
        at += std::min(length, bytes.size() - at);
        drain(quietAfterPieces);
    }
    drain(true);
    check(!decoder.waiting());

    if (!quietAfterPieces) {
        // In one piece: the same keys and answers.
        const std::vector<TerminalInput> whole = host::terminal::decodeAll(bytes);
        check(whole.size() == inputs.size());
        for (std::size_t i = 0; i < whole.size(); ++i) check(same(whole[i], inputs[i]));
    }

    const TerminalSize found = answers.finish(driver);
    check(found.columns == driver.columns && found.rows == driver.rows);
    check(found.pixelWidth >= 0 && found.pixelWidth <= host::terminal::kLargestPixels);
    check(found.pixelHeight >= 0 && found.pixelHeight <= host::terminal::kLargestPixels);
    check((found.pixelWidth == 0) == (found.pixelHeight == 0));
    for (const auto route : {host::terminal::Route::Kitty, host::terminal::Route::Sixel, host::terminal::Route::Blocks,
                             host::terminal::Route::Braille})
        for (const bool aspect : {true, false}) checkLayout(route, found, aspect);
    return 0;
}
