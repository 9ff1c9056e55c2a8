// Pictures as PNG in memory, through libpng: indexed (the pages, the
// terminal's pictures), RGB (the window's screenshots) and RGBA (the icon).
// On failure `error` is the reason alone; the caller says what it was making.
#pragma once

#include <cstdint>
#include <string>

#include "services/host.h"

namespace host {

// One colour number 0 to 15 a byte, rows top to bottom, as a PNG of
// `bitDepth` 8 or 4 bits a pixel with the 16 colours as its palette.
[[nodiscard]] bool encodeIndexedPng(const std::uint8_t* pixels, int width, int height, int bitDepth,
                                    const svc::RgbPalette& palette, std::string& png, std::string& error);

// 3 bytes a pixel (red, green, blue), rows top to bottom; marked as sRGB.
[[nodiscard]] bool encodeRgbPng(const std::uint8_t* rgb, int width, int height, std::string& png, std::string& error);

// 4 bytes a pixel (red, green, blue, then alpha, not premultiplied), rows top
// to bottom; marked as sRGB.
[[nodiscard]] bool encodeRgbaPng(const std::uint8_t* rgba, int width, int height, std::string& png, std::string& error);

}  // namespace host
