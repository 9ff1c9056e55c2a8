// Included first in every file of the WebAssembly build (see cmake/web.cmake).
// It fills a gap of that target's library without changing the shared code.
#pragma once

#ifdef __cplusplus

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
