// Included first in every file of the WebAssembly build (see cmake/web.cmake).
// It fills two gaps of that target without changing a line of the shared code.
#pragma once

#ifdef __cplusplus

#include <cstdint>

// WebAssembly has no code addresses to report a failure at, and the
// toolchain's __builtin_return_address needs a JavaScript stack trace on
// every call (the services take it on each screen-mode call). Each place in
// the source that asks for its caller's address gets instead a fixed number
// of its own: a hash of its file's name in the high half, its line in the
// low half. It costs nothing, and no optimisation can merge two places.
namespace cartoon_wasm {
constexpr std::uint32_t placeNumber(const char* file, unsigned line) {
    std::uint32_t hash = 2166136261u;
    for (; *file; ++file) hash = (hash ^ static_cast<unsigned char>(*file)) * 16777619u;
    return ((hash ^ (hash >> 16)) << 16) | (line & 0xFFFFu);
}
}  // namespace cartoon_wasm
#define __builtin_return_address(level) \
    (reinterpret_cast<const void*>(static_cast<std::uintptr_t>(::cartoon_wasm::placeNumber(__FILE_NAME__, __LINE__))))

// Its libc++ has no std::bit_cast; the compiler's builtin is the same thing.
#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#endif  // __cplusplus
