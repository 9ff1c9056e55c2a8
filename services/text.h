// Text output: the start-up line, and the console's report written where
// the display shows it; on the text screen, on a graphics page in 8x8
// character cells, or to a redirected standard output.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace svc {

void printLine(std::string_view text);

// Writes through the console as the failure report does: to standard output,
// and onto the shown screen when standard output is the console.
void consoleOutput(std::string_view bytes);

// Where text output starts on the text screen (line, column from 1).
void placeTextCursor(int line, int column);

// The 8x8 glyph of a character code: one byte per row, bit 7 leftmost.
const std::array<std::uint8_t, 8>& glyphOf(std::uint8_t code);

}  // namespace svc
