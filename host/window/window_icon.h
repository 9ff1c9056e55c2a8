// The window's icon, made from the picture at build time (tools/makeicon):
// square images of several sizes, smallest first, 32-bit ARGB pixels: an
// opaque tile with rounded corners (see-through outside them).
#pragma once

#include <cstdint>
#include <span>

namespace host {

struct WindowIcon {
    int size;                   // width and height in pixels
    const std::uint32_t* argb;  // size * size pixels, rows top to bottom
};

std::span<const WindowIcon> windowIcons();

}  // namespace host
