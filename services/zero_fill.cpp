#include "services/zero_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace svc {

namespace {

// Every byte equal to the one after it, and the first zero: the C library's
// comparison looks at many bytes at a time, and the start-up looks at more
// than a megabyte.
bool allZero(const unsigned char* bytes, std::size_t length) {
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

}  // namespace

void zeroFill(void* memory, std::size_t size) {
    constexpr std::uintptr_t kBlock = 4096;
    auto* at = static_cast<unsigned char*>(memory);
    unsigned char* const end = at + size;
    while (at < end) {
        // Up to the next block boundary of the address: within one page of memory.
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(at);
        const std::size_t length = std::min<std::size_t>(kBlock - address % kBlock, end - at);
        if (!allZero(at, length)) std::memset(at, 0, length);
        at += length;
    }
}

}  // namespace svc
