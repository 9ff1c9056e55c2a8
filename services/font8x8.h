// The 8x8 character glyphs, generated at build time from a console font.
#pragma once

#include <array>
#include <cstdint>

namespace svc {
extern const std::array<std::array<std::uint8_t, 8>, 256> kFont8x8;
}
