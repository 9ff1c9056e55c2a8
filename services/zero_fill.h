// Clearing memory without writing what is zero already. Memory the program
// never wrote (most of the services' record, the pages that are not drawn
// on) is the system's shared zero page until its first write: reading it
// costs no memory, and leaving it unwritten keeps it so. The start-up clears
// the record and the pages more than once (the record whole, the screen,
// the pages at the change to graphics); written every time, that is more
// than half a megabyte of memory each run holds and writes for nothing.
#pragma once

#include <cstddef>
#include <type_traits>

namespace svc {

// Sets the `size` bytes at `memory` to zero, writing only the blocks of
// memory (4 KB, as the system maps it) that are not all zero already.
void zeroFill(void* memory, std::size_t size);

// Resets `record` to its default: its fields' defaults must all be zero
// bytes, as the services' records are (services_state.h).
template <typename Record>
void resetToZero(Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_destructible_v<Record>,
                  "a record reset byte by byte must be plain data");
    zeroFill(&record, sizeof record);
}

}  // namespace svc
