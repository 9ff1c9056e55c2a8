// Keys given on the command line (--keys) or in the page's address, each put
// into the keyboard buffer just before the poll it names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/common/keyboard_buffer.h"
#include "services/host.h"

namespace host {

// A key put into the keyboard buffer just before poll number `poll` (from 1).
struct ScriptedKey {
    long long poll;
    svc::Keystroke keystroke;
    bool operator==(const ScriptedKey&) const = default;
};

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
