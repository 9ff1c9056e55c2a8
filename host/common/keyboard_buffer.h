// The keyboard buffer between the keys pressed and the program's polls. Like
// the PC's it holds 15 keystrokes; a key pressed while it is full is lost.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "host/common/options.h"
#include "services/host.h"

namespace host {

class KeyboardBuffer {
public:
    static constexpr std::size_t kCapacity = 15;

    bool push(svc::Keystroke key) {
        if (count_ == kCapacity) return false;
        slots_[(first_ + count_) % kCapacity] = key;
        ++count_;
        return true;
    }
    std::optional<svc::Keystroke> take() {
        if (count_ == 0) return std::nullopt;
        const svc::Keystroke key = slots_[first_];
        first_ = (first_ + 1) % kCapacity;
        --count_;
        return key;
    }
    std::optional<svc::Keystroke> peek() const {
        if (count_ == 0) return std::nullopt;
        return slots_[first_];
    }
    void clear() { first_ = count_ = 0; }
    std::size_t size() const { return count_; }

private:
    std::array<svc::Keystroke, kCapacity> slots_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// Keys given on the command line, each put into the buffer just before its poll.
class KeyScript {
public:
    explicit KeyScript(std::vector<ScriptedKey> keys) : keys_(std::move(keys)) {
        std::stable_sort(keys_.begin(), keys_.end(),
                         [](const ScriptedKey& a, const ScriptedKey& b) { return a.poll < b.poll; });
    }
    // Poll number `poll` begins: its keys go into the buffer, in the order given.
    void feed(long long poll, KeyboardBuffer& buffer) {
        for (; next_ < keys_.size() && keys_[next_].poll <= poll; ++next_)
            if (keys_[next_].poll == poll) buffer.push(keys_[next_].keystroke);
    }

private:
    std::vector<ScriptedKey> keys_;
    std::size_t next_ = 0;
};

}  // namespace host
