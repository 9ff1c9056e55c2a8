// Clearing memory without writing what is zero already. Memory the program
// never wrote (most of the services' record, the pages that are not drawn
// on) is the system's shared zero page until its first write: leaving it
// untouched keeps it so. The start-up clears the record and the pages more
// than once (the record whole, the screen, the pages at the change to
// graphics); written every time, that is more than half a megabyte of memory
// each run holds and writes for nothing, and even reading it to see that it
// is zero costs a page fault for every page of it.
#pragma once

#include <cstddef>
#include <type_traits>

namespace svc {

// Sets the `size` bytes at `memory` to zero. Of the whole pages of memory
// inside the range, where the system says which the program holds (Linux),
// those it does not hold are handed back to it unread and come back as
// zero pages when next touched; the others, the parts of pages at the
// range's ends, and every page elsewhere are written only if not all zero
// already. `memory` must be the program's own private memory: the stack,
// the heap, or static storage that starts as zero (the services' record);
// never a static with other start values, a mapped file or shared memory,
// whose pages would come back as the file's or stay as they are.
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
