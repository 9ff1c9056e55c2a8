// Fuzz target: what a keyboard poll makes of keystrokes. The input is a
// script of records of three bytes: push a keystroke (character, scan code)
// into the 15-key buffer, poll, or both; with the first byte odd, standard
// input is redirected and every poll reads one byte of the rest instead.
// Each poll's key string is checked against the decoding rules, written
// out here once more on their own, and the keys it consumed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>

#include "host/common/keyboard_buffer.h"
#include "services/host.h"
#include "services/keyboard.h"
#include "services/lifecycle.h"

namespace {

struct ScriptHost final : svc::Host {
    bool openDisplay() override { return true; }
    void showPage(const svc::Page&, const svc::RgbPalette&) override {}
    void closeDisplay() override {}
    void pollStarted() override {}
    std::optional<svc::Keystroke> takeKeystroke() override { return buffer.take(); }
    void pauseBeforeFrame() override {}
    void pausePasses(long double) override {}
    bool inputIsConsole() override { return !redirected; }
    bool outputIsConsole() override { return false; }
    int readInputByte() override { return position < size ? data[position++] : -1; }
    void writeOutput(std::string_view) override {}
    void waitForAnyKey() override {}
    bool endRequested() override { return false; }

    host::KeyboardBuffer buffer;
    bool redirected = false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, position = 0;
};

void resetNothing() {}
void runNothing() {}
const svc::ProgramEntry kNoProgram{resetNothing, runNothing};

void check(bool condition) {
    if (!condition) std::abort();
}

// The scan codes an extended keystroke keeps, as the rules list them; a poll
// discards every other one.
struct ScanRange {
    std::uint8_t first, last;
};
constexpr ScanRange kKeptScanCodes[] = {
    {0x03, 0x03}, {0x0F, 0x19}, {0x1E, 0x26}, {0x2C, 0x32}, {0x3B, 0x44},
    {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x8C},
};

bool kept(std::uint8_t scan) {
    return std::any_of(std::begin(kKeptScanCodes), std::end(kKeptScanCodes),
                       [scan](const ScanRange& range) { return scan >= range.first && scan <= range.last; });
}

// What the next poll yields from the keys waiting (which it consumes).
svc::KeyString expected(std::deque<svc::Keystroke>& waiting) {
    while (!waiting.empty()) {
        const svc::Keystroke k = waiting.front();
        waiting.pop_front();
        if (k.character == 0 && k.scan == 0) continue;  // Ctrl-Break's null keystroke
        if (k.character == 0 || k.character == 0xE0 || k.character == 0xF0)
            return kept(k.scan) ? svc::KeyString::extended(k.scan) : svc::KeyString{};
        if (k.character == 0xFD) return {};
        return svc::KeyString::ofByte(k.character);
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ScriptHost host;
    host.redirected = (data[0] & 1) != 0;
    svc::startUp(host, kNoProgram, nullptr);
    if (host.redirected) {
        host.data = data + 1;
        host.size = size - 1;
        try {
            for (std::size_t poll = 0; poll <= host.size; ++poll) {
                const svc::KeyString key = svc::pollKey();
                check(key == svc::KeyString::ofByte(data[1 + poll]));  // any byte, as it is
            }
            check(false);  // the end of input must have ended the program
        } catch (const svc::ProgramEnd& end) {
            check(end.exitCode == 0 && host.position == host.size);
        }
        return 0;
    }
    std::deque<svc::Keystroke> waiting;
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        const std::uint8_t op = data[i] % 3;
        const svc::Keystroke key{data[i + 1], data[i + 2]};
        if (op != 1 && host.buffer.push(key)) waiting.push_back(key);
        if (op != 0) {
            const svc::KeyString got = svc::pollKey();
            check(got == expected(waiting));
            check(host.buffer.size() == waiting.size());
            check(got.length() <= 2);
        }
    }
    return 0;
}
