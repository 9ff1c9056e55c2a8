// The keyboard buffer between the keys pressed and the program's polls. Like
// the PC's it holds 15 keystrokes; a key pressed while it is full is lost.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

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

}  // namespace host
