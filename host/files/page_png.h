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

// page0.png ... page7.png in `directory`, which is created if missing.
[[nodiscard]] bool writeAllPages(const std::string& directory, const std::array<svc::Page, svc::kPageCount>& pages,
                                 const svc::RgbPalette& palette, std::string& error);

}  // namespace host
