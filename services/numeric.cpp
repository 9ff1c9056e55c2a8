#include "services/numeric.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "services/lifecycle.h"

namespace num {

void trap(int failureNumber) { svc::raiseFailureAt(failureNumber, __builtin_return_address(0)); }

namespace detail {
namespace {

// pi/4 rounded to a 64-bit significand: the modulus of the argument reduction.
constexpr long double kQuarterPi = 0xC90FDAA22168C235p-64L;

struct SineCosine {
    long double sine, cosine;
};

// sin and cos of o*pi/4 + r for the octant o and the remainder
// 0 <= r < pi/4, where pi/4 is taken to be kQuarterPi. Odd octants work from
// the complement pi/4 - r.
SineCosine octantSineCosine(unsigned octant, long double r) {
    const bool odd = (octant & 1u) != 0;
    long double s = 0.0L, c = 0.0L;
    sincosl(odd ? kQuarterPi - r : r, &s, &c);
    switch (octant & 7u) {
        case 0: return {s, c};
        case 1: return {c, s};
        case 2: return {c, -s};
        case 3: return {s, -c};
        case 4: return {-s, -c};
        case 5: return {-c, -s};
        case 6: return {-c, s};
        default: return {-s, c};  // 7
    }
}

// Sine and cosine of x: the exact remainder of |x| modulo kQuarterPi and the
// octant it falls in; the sine takes the argument's sign.
SineCosine sineCosineOf(long double x) {
    const long double magnitude = fabsl(x);
    unsigned octant = 0;
    long double remainder = magnitude;
    if (magnitude >= kQuarterPi) {
        remainder = fmodl(magnitude, kQuarterPi);
        const long double multiple = roundToNearest((magnitude - remainder) / kQuarterPi);
        octant = static_cast<unsigned>(static_cast<unsigned long long>(multiple) & 7u);
    }
    SineCosine result = octantSineCosine(octant, remainder);
    if (std::signbit(x)) result.sine = -result.sine;
    return result;
}

// The figures take sine and cosine of the same angles again and again: a
// leaf's direction for every dot, each dot's angle for both coordinates, a
// ring's sixteen spoke angles at every radius, a barb's few curl angles. The
// results are kept in a small table indexed by the argument's bits. The
// functions are pure, so this changes nothing but the time.
class TrigCache {
public:
    SineCosine lookUp(long double x) {
        Key key{};
        std::memcpy(&key.significand, &x, sizeof key.significand);
        std::memcpy(&key.signAndExponent, reinterpret_cast<const char*>(&x) + 8, sizeof key.signAndExponent);
        const std::uint64_t mixed = (key.significand ^ (std::uint64_t{key.signAndExponent} << 48)) * 0x9E3779B97F4A7C15ull;
        Entry& entry = entries_[mixed >> (64 - kIndexBits)];
        if (!entry.filled || !(entry.key == key)) entry = {key, sineCosineOf(x), true};
        return entry.value;
    }

private:
    static constexpr int kIndexBits = 8;
    // The argument's bits (64-bit significand, sign and exponent), so that
    // -0 and +0 stay apart.
    struct Key {
        std::uint64_t significand;
        std::uint16_t signAndExponent;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key{};
        SineCosine value{};
        bool filled = false;
    };
    std::array<Entry, std::size_t{1} << kIndexBits> entries_{};
};

TrigCache trigCache;

}  // namespace

long double sineReduced(long double x) { return trigCache.lookUp(x).sine; }

long double cosineReduced(long double x) { return trigCache.lookUp(x).cosine; }

long double arctangentOf(long double x) {
    const long double magnitude = fabsl(x);
    if (magnitude <= 1.0L) return atanl(x);
    const long double value = 2.0L * kQuarterPi - atanl(1.0L / magnitude);
    return std::signbit(x) ? -value : value;
}

}  // namespace detail
}  // namespace num
