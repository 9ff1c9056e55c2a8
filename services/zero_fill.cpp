#include "services/zero_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace svc {

namespace {

// Every byte equal to the one after it, and the first zero: the C library's
// comparison looks at many bytes at a time.
bool allZero(const unsigned char* bytes, std::size_t length) {
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

// Clears the bytes of one block of memory that is not all zero already.
void zeroPart(unsigned char* at, std::size_t length) {
    if (!allZero(at, length)) std::memset(at, 0, length);
}

// Hands the whole pages of memory from `first` to `end` back to the system,
// which gives them again as zero pages when they are next touched; false
// when it cannot.
bool discardPages(unsigned char* first, unsigned char* end) {
#if defined(__linux__)
    return first == end || ::madvise(first, static_cast<std::size_t>(end - first), MADV_DONTNEED) == 0;
#else
    static_cast<void>(first);
    static_cast<void>(end);
    return false;
#endif
}

// Which of `count` whole pages from `first` the program holds in memory now
// (bit 0 of each entry); false when the system cannot say.
bool residentPages(unsigned char* first, std::size_t count, unsigned char* resident, std::uintptr_t page) {
#if defined(__linux__)
    return ::mincore(first, count * page, resident) == 0;
#else
    static_cast<void>(first);
    static_cast<void>(count);
    static_cast<void>(resident);
    static_cast<void>(page);
    return false;
#endif
}

std::uintptr_t systemPageSize() {
#if defined(__linux__)
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
#else
    return 4096;
#endif
}

// Clears whole pages: a page the program holds is looked at and written
// only if not all zero; one it does not hold (never touched since the
// system handed it out, or put aside by the system) is handed back unread,
// since even a read would make the system map it. False when the system
// cannot say which pages are held.
bool zeroWholePages(unsigned char* first, unsigned char* end, std::uintptr_t page) {
    constexpr std::size_t kPagesAtOnce = 256;
    unsigned char resident[kPagesAtOnce];
    for (unsigned char* at = first; at < end;) {
        const std::size_t count = std::min<std::size_t>(kPagesAtOnce, static_cast<std::size_t>(end - at) / page);
        if (!residentPages(at, count, resident, page)) {
            if (at == first) return false;
            for (; at < end; at += page) zeroPart(at, page);
            return true;
        }
        std::size_t i = 0;
        while (i < count) {
            std::size_t j = i;
            const bool held = (resident[i] & 1) != 0;
            while (j < count && ((resident[j] & 1) != 0) == held) ++j;
            unsigned char* const from = at + i * page;
            unsigned char* const to = at + j * page;
            if (held || !discardPages(from, to)) {
                for (unsigned char* p = from; p < to; p += page) zeroPart(p, page);
            }
            i = j;
        }
        at += count * page;
    }
    return true;
}

}  // namespace

void zeroFill(void* memory, std::size_t size) {
    auto* const start = static_cast<unsigned char*>(memory);
    unsigned char* const end = start + size;
    const std::uintptr_t page = systemPageSize();
    // The whole pages inside the range, and the parts of pages at its ends.
    const std::uintptr_t startAddress = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t endAddress = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t firstWhole = (startAddress + page - 1) / page * page;
    const std::uintptr_t endWhole = endAddress / page * page;
    if (firstWhole < endWhole) {
        auto* const wholeStart = start + (firstWhole - startAddress);
        auto* const wholeEnd = start + (endWhole - startAddress);
        if (zeroWholePages(wholeStart, wholeEnd, page)) {
            zeroPart(start, static_cast<std::size_t>(wholeStart - start));
            zeroPart(wholeEnd, static_cast<std::size_t>(end - wholeEnd));
            return;
        }
    }
    // Page by page, writing only those that are not all zero.
    unsigned char* at = start;
    while (at < end) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(at);
        const std::size_t length = std::min<std::size_t>(page - address % page, static_cast<std::size_t>(end - at));
        zeroPart(at, length);
        at += length;
    }
}

}  // namespace svc
