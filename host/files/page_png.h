// Pages as 8-bit indexed PNG files: the index is the colour number, the
// palette the 16 standard colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "services/host.h"

namespace host {

[[nodiscard]] bool writePagePng(const std::string& path, const svc::Page& page, const svc::RgbPalette& palette,
                  std::string& error);
[[nodiscard]] bool readPagePng(const std::string& path, svc::Page& page, svc::RgbPalette& palette, std::string& error);

// An indexed picture of any size (one colour number 0 to 15 a byte, rows top
// to bottom) as a 4-bit PNG in memory, with the 16 colours as its palette
// (png.h's encoder at 4 bits a pixel; the message begins "cannot make a PNG").
bool encodeIndexedPng(const std::uint8_t* pixels, int width, int height, const svc::RgbPalette& palette,
                      std::string& png, std::string& error);

// page0.png ... page7.png in `directory`, which is created if missing.
[[nodiscard]] bool writeAllPages(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                   const svc::RgbPalette& palette, std::string& error);

}  // namespace host
