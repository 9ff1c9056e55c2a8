#include "services/numeric.h"

#include <cmath>

#include "services/lifecycle.h"

namespace num {

void trap(int failureNumber) { svc::raiseFailureAt(failureNumber, __builtin_return_address(0)); }

namespace detail {
namespace {

// pi/4 rounded to a 64-bit significand: the modulus of the argument reduction.
constexpr long double kQuarterPi = 0xC90FDAA22168C235p-64L;

// sin(o*pi/4 + r) for the octant o and the remainder 0 <= r < pi/4, where pi/4
// is taken to be kQuarterPi. Odd octants work from the complement pi/4 - r.
long double octantSine(unsigned octant, long double r) {
    const bool odd = (octant & 1u) != 0;
    const long double t = odd ? kQuarterPi - r : r;
    long double value = 0.0L;
    switch (octant & 7u) {
        case 0: case 3: value = sinl(t); break;
        case 1: case 2: value = cosl(t); break;
        case 4: case 7: value = -sinl(t); break;
        default: value = -cosl(t); break;  // 5, 6
    }
    return value;
}

struct Reduced {
    unsigned octant;
    long double remainder;
};

// Exact remainder of |x| modulo kQuarterPi, and the octant it falls in.
Reduced reduce(long double magnitude) {
    const long double remainder = fmodl(magnitude, kQuarterPi);
    const long double multiple = nearbyintl((magnitude - remainder) / kQuarterPi);
    const auto octant = static_cast<unsigned>(static_cast<unsigned long long>(multiple) & 7u);
    return {octant, remainder};
}

}  // namespace

long double sineReduced(long double x) {
    const Reduced reduced = reduce(fabsl(x));
    const long double value = octantSine(reduced.octant, reduced.remainder);
    return std::signbit(x) ? -value : value;
}

long double cosineReduced(long double x) {
    const Reduced reduced = reduce(fabsl(x));
    return octantSine(reduced.octant + 2u, reduced.remainder);
}

long double arctangentOf(long double x) {
    const long double magnitude = fabsl(x);
    if (magnitude <= 1.0L) return atanl(x);
    const long double value = 2.0L * kQuarterPi - atanl(1.0L / magnitude);
    return std::signbit(x) ? -value : value;
}

}  // namespace detail
}  // namespace num
