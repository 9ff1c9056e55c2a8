#include "services/numeric.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "services/lifecycle.h"

namespace num {

#if defined(__wasm__)
void trap(int failureNumber, const char* file, unsigned line) {
    svc::raiseFailureAt(failureNumber, svc::placeAddress({file, line}));
}
#else
void trap(int failureNumber) { svc::raiseFailureAt(failureNumber, __builtin_return_address(0)); }
#endif

namespace detail {
namespace {

// pi/4 rounded to a 64-bit significand: the modulus of the argument reduction.
constexpr long double kQuarterPi = 0xC90FDAA22168C235p-64L;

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
SineCosine computeSineCosine(long double x) {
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
    return {toExtendedPrecision(result.sine), toExtendedPrecision(result.cosine)};
}

}  // namespace

long double roundTo64BitSignificand(long double x) {
    if (x == 0.0L || !std::isfinite(x)) return x;
    int exponent = 0;
    const long double significand = frexpl(x, &exponent);  // [0.5, 1)
    return ldexpl(rintl(ldexpl(significand, 64)), exponent - 64);
}

TrigEntry trigTable[1 << kTrigIndexBits];
std::uint8_t trigFlags[1 << kTrigIndexBits];

const SineCosine& fillTrigEntry(long double x, std::size_t index) {
    trigTable[index] = {x, computeSineCosine(x)};
    trigFlags[index] = std::signbit(x) ? kTrigFilled | kTrigNegative : kTrigFilled;
    return trigTable[index].value;
}

long double arctangentOf(long double x) {
    const long double magnitude = fabsl(x);
    if (magnitude <= 1.0L) return toExtendedPrecision(atanl(x));
    const long double value = toExtendedPrecision(2.0L * kQuarterPi - atanl(1.0L / magnitude));
    return std::signbit(x) ? -value : value;
}

}  // namespace detail
}  // namespace num
