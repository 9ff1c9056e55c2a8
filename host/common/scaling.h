// How the window scales the 320x200 picture to its size.
#pragma once

#include <optional>
#include <string_view>

namespace host {

// sharp: whole multiples by repetition, the rest with linear filtering (even
// dots at any size); nearest: each output pixel shows the page pixel under
// its centre; integer: whole multiples only, with black bars.
enum class Scaling { Sharp, Nearest, Integer };

inline std::optional<Scaling> scalingNamed(std::string_view name) {
    if (name == "sharp") return Scaling::Sharp;
    if (name == "nearest") return Scaling::Nearest;
    if (name == "integer") return Scaling::Integer;
    return std::nullopt;
}

}  // namespace host
