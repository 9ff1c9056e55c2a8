// How a terminal shows the picture: kitty's graphics protocol, sixel, or
// 24-bit colour half blocks.
#pragma once

namespace host {

enum class TerminalRoute { Kitty, Sixel, Blocks };

}  // namespace host
