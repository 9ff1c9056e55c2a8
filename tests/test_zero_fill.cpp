// Clearing memory by writing only what is not zero already
// (services/zero_fill.h), and the start-up's reset of the services' record
// with it: the record after it is the same whatever a run left in it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cartoon/cartoon.h"
#include "services/lifecycle.h"
#include "services/services_state.h"
#include "services/zero_fill.h"
#include "test_support.h"

namespace {

bool allZero(const unsigned char* bytes, std::size_t length) {
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

std::size_t systemPage() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// `count` pages of memory the program has not touched yet; nullptr if none.
unsigned char* freshPages(std::size_t count) {
    void* memory = ::mmap(nullptr, count * systemPage(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
}

TEST(ZeroFill, ClearsEveryByteOfTheRangeAndNoneAroundIt) {
    constexpr std::size_t kBlock = 4096;
    struct Case {
        const char* name;
        std::size_t first, length;  // the range, from the buffer's start (block aligned)
    };
    const Case cases[] = {
        {"whole blocks", kBlock, 2 * kBlock}, {"from inside a block to inside another", 100, 2 * kBlock + 77},
        {"inside one block", kBlock + 5, 30}, {"fewer bytes than a word", 2 * kBlock - 3, 6},
        {"one byte", 3 * kBlock - 1, 1},
    };
    for (const Case& c : cases) {
        // Every byte set, the range's first and last among them.
        auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(kBlock, 4 * kBlock));
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 0xA5, 4 * kBlock);
        svc::zeroFill(buffer + c.first, c.length);
        EXPECT_TRUE(allZero(buffer + c.first, c.length)) << c.name;
        EXPECT_TRUE(std::all_of(buffer, buffer + c.first, [](unsigned char b) { return b == 0xA5; })) << c.name;
        EXPECT_TRUE(std::all_of(buffer + c.first + c.length, buffer + 4 * kBlock, [](unsigned char b) {
            return b == 0xA5;
        })) << c.name;
        std::free(buffer);
    }
    // One byte that is not zero, anywhere in a block, gets that block cleared.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, kBlock - 9, kBlock - 1}) {
        auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(kBlock, kBlock));
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 0, kBlock);
        buffer[at] = 1;
        svc::zeroFill(buffer, kBlock);
        EXPECT_TRUE(allZero(buffer, kBlock)) << "a byte at " << at;
        std::free(buffer);
    }
}

TEST(ZeroFill, WritesNoBlockThatIsAllZeroAlready) {
    // Three pages of memory, only the middle one writable: clearing all
    // three writes the middle one only (a write to the others would fault).
    EXPECT_EXIT(
        {
            const std::size_t page = systemPage();
            unsigned char* memory = freshPages(3);
            if (memory == nullptr) std::exit(2);
            std::memset(memory + page, 0x5A, page);
            ::mprotect(memory, page, PROT_READ);
            ::mprotect(memory + 2 * page, page, PROT_READ);
            svc::zeroFill(memory, 3 * page);
            std::exit(allZero(memory, 3 * page) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZeroFill, ReadsNoWholePageItNeverTouched) {
    // Reading memory the program never touched costs a page fault for each
    // page, and the start-up clears more than half a megabyte of it: whole
    // pages not in memory are handed back to the system unread. Here the
    // middle one of three pages was never touched and can be neither read
    // nor written; the ones around it were written and are cleared.
    EXPECT_EXIT(
        {
            const std::size_t page = systemPage();
            unsigned char* memory = freshPages(3);
            if (memory == nullptr) std::exit(2);
            std::memset(memory, 0x5A, page);
            std::memset(memory + 2 * page, 0x5A, page);
            ::mprotect(memory + page, page, PROT_NONE);
            constexpr std::size_t kOutside = 100;  // bytes at each end left out of the range
            svc::zeroFill(memory + kOutside, 3 * page - 2 * kOutside);
            ::mprotect(memory + page, page, PROT_READ);
            const bool cleared = allZero(memory + kOutside, 3 * page - 2 * kOutside);
            const bool keptAround =
                std::all_of(memory, memory + kOutside, [](unsigned char b) { return b == 0x5A; }) &&
                std::all_of(memory + 3 * page - kOutside, memory + 3 * page, [](unsigned char b) { return b == 0x5A; });
            std::exit(cleared && keptAround ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZeroFill, ClearsWholePagesOfEveryKind) {
    // Six whole pages: written with dots, written with zeros, never touched,
    // read only (the system's zero page), written again; cleared, each reads
    // zero, and so does the one written after the clear once more.
    const std::size_t page = systemPage();
    unsigned char* memory = freshPages(6);
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0x5A, page);
    std::memset(memory + page, 0, page);
    volatile unsigned char seen = memory[3 * page];
    static_cast<void>(seen);
    memory[4 * page + page / 2] = 7;
    memory[6 * page - 1] = 9;
    svc::zeroFill(memory, 6 * page);
    EXPECT_TRUE(allZero(memory, 6 * page));
    memory[2 * page] = 3;
    svc::zeroFill(memory + page, 5 * page);
    EXPECT_TRUE(allZero(memory, 6 * page));
    ::munmap(memory, 6 * page);
}

TEST(ZeroFill, TheServicesRecordsDefaultIsAllZeroBytes) {
    // What the start-up's reset relies on: a field whose default is not zero
    // would be left zero by it.
    const auto fresh = std::make_unique<svc::ServicesState>();
    EXPECT_TRUE(allZero(reinterpret_cast<const unsigned char*>(fresh.get()), sizeof(svc::ServicesState)));
}

TEST(ZeroFill, TheStartUpLeavesTheSameRecordWhateverARunLeftInIt) {
    testing_support::TestHost host;
    svc::startUp(host, cartoon::programEntry(), nullptr);
    const auto* record = reinterpret_cast<const unsigned char*>(&svc::services);
    const std::vector<unsigned char> started(record, record + sizeof(svc::ServicesState));
    // Every byte of the record changed, as no run would leave it.
    std::memset(static_cast<void*>(&svc::services), 0x5A, sizeof(svc::ServicesState));
    svc::startUp(host, cartoon::programEntry(), nullptr);
    EXPECT_TRUE(std::equal(started.begin(), started.end(), record));
}

}  // namespace
