// The build stamp as an ELF note of the module's own: the loader reads it
// from the file, before the module is loaded, and compares it with the
// program's (host/common/module_check.h). One note, name "cartoon", type
// kBuildNoteType, whose descriptor is the stamp, padded with zero bytes,
// then the seal of the module's contents, which the build writes in once
// the module is linked (zero until then).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr char kBuildNoteName[] = "cartoon";  // with its zero byte: 8 bytes, no padding
inline constexpr std::uint32_t kBuildNoteType = 1;
inline constexpr std::size_t kBuildStampBytes = 48;                             // "1.0.0+" and 16 hex digits, and room
inline constexpr std::size_t kBuildNoteDescriptorBytes = kBuildStampBytes + 8;  // the stamp, the seal

}  // namespace host
