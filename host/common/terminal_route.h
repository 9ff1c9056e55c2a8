// How a terminal shows the picture: kitty's graphics protocol, sixel, 24-bit
// colour half blocks (every dot exact), or braille (every dot in its place,
// one colour a cell of 2x4 dots).
#pragma once

namespace host {

enum class TerminalRoute { Kitty, Sixel, Blocks, Braille };

}  // namespace host
