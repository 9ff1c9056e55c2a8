// The cartoon's arithmetic: 32-bit values stored, 80-bit extended evaluation.
//
// Every variable and constant of the cartoon is a `Single`. Arithmetic on
// Singles yields `Ext` (x86 extended precision, 64-bit significand, round to
// nearest even); only storing an `Ext` into a `Single` rounds to 32 bits.
// Neither type converts to or from float, double or int implicitly, so a
// formula cannot slip into another precision, and constants are written as
// `_s` literals, which round the decimal text straight to the nearest 32-bit
// value at compile time.
//
// Trapping conditions (overflow, division by zero, invalid operations, square
// root of a negative number, sine or cosine beyond 2^31) are tested after each
// operation and end the program through the failure report, naming the place
// in the calling code where the operation stands.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "services/failure_numbers.h"

namespace num {

// What the extended type needs of `long double`. Nothing here reads its
// bytes: only its values, so its size and layout do not matter. It is one of
// two formats, told apart by the type's own properties:
// - the x87 80-bit extended format itself, 64-bit significand (x86-64);
// - IEEE binary128, 113-bit significand, with the same exponent range
//   (WebAssembly, arm64 Linux). The four basic operations are then rounded to
//   113 bits instead of 64 (sine, cosine, arctangent and square root give
//   64-bit results, see toExtendedPrecision); the cartoon's pages come out
//   identical (the browser tests and the arm64 build's check compare them
//   with the native pages), but single results can differ in their last
//   bits from the x87's.
// A long double that is only a double (or anything else) does not compile.
using ExtendedLimits = std::numeric_limits<long double>;
inline constexpr bool kExtendedIsX87 = ExtendedLimits::digits == 64 && ExtendedLimits::max_exponent == 16384 &&
                                       ExtendedLimits::min_exponent == -16381 &&
                                       ExtendedLimits::has_denorm == std::denorm_present;
inline constexpr bool kExtendedIsBinary128 = ExtendedLimits::is_iec559 && ExtendedLimits::digits == 113 &&
                                             ExtendedLimits::max_exponent == 16384 &&
                                             ExtendedLimits::min_exponent == -16381;
static_assert(kExtendedIsX87 || kExtendedIsBinary128,
              "the extended type needs long double to be the x87 80-bit format or IEEE binary128 with the x87 "
              "exponent range");
static_assert(ExtendedLimits::round_style == std::round_to_nearest, "extended arithmetic rounds to nearest");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24,
              "Single must be IEEE-754 binary32");

// Ends the program with the failure report; the location is the code that
// called this function (after inlining: the formula that trapped). In
// WebAssembly, which has no code addresses, it is the source line of the
// store into a Single that trapped, or else of the check here that did.
#if defined(__wasm__)
[[noreturn, gnu::noinline, gnu::cold]] void trap(int failureNumber, const char* file = __builtin_FILE(),
                                                 unsigned line = __builtin_LINE());
#else
[[noreturn, gnu::noinline, gnu::cold]] void trap(int failureNumber);
#endif

class Ext;

class Single {
public:
    constexpr Single() = default;
    // Storing a formula's value: round to nearest even; too large traps.
#if defined(__wasm__)
    [[gnu::always_inline]] Single(Ext value, const char* file = __builtin_FILE(),  // NOLINT: the implicit store
                                  unsigned line = __builtin_LINE());               // is the point
#else
    [[gnu::always_inline]] Single(Ext value);  // NOLINT: the implicit store is the point
#endif

    Single(float) = delete;
    Single(double) = delete;
    Single(long double) = delete;
    Single(int) = delete;

    static constexpr Single fromBits(std::uint32_t bits) { return Single(__builtin_bit_cast(float, bits), Raw{}); }
    constexpr std::uint32_t bits() const { return __builtin_bit_cast(std::uint32_t, stored); }
    // The stored value, for services that hand it on (pixel conversion, page numbers).
    constexpr long double extended() const { return stored; }

private:
    struct Raw {};
    constexpr Single(float value, Raw) : stored(value) {}
    float stored = 0.0f;
    friend class Ext;
};

class Ext {
public:
    constexpr Ext() = default;
    [[gnu::always_inline]] constexpr Ext(Single s) : v(s.stored) {}  // NOLINT: loading is exact

    Ext(float) = delete;
    Ext(double) = delete;
    Ext(long double) = delete;
    Ext(int) = delete;

    // For services whose formulas are not the cartoon's (pixel mapping, pacing).
    static constexpr Ext fromExtended(long double value) { return Ext(value, Raw{}); }
    constexpr long double extended() const { return v; }

private:
    struct Raw {};
    constexpr Ext(long double value, Raw) : v(value) {}
    long double v = 0.0L;
    friend class Single;
    friend Ext operator+(Ext, Ext);
    friend Ext operator-(Ext, Ext);
    friend Ext operator*(Ext, Ext);
    friend Ext operator/(Ext, Ext);
    friend Ext operator-(Ext);
};

#if defined(__wasm__)
[[gnu::always_inline]] inline Single::Single(Ext value, const char* file, unsigned line) {
    const float rounded = static_cast<float>(value.v);
    if (__builtin_isinf(rounded)) [[unlikely]]
        trap(svc::kFailureOverflow, file, line);
    stored = rounded;
}
#else
[[gnu::always_inline]] inline Single::Single(Ext value) {
    const float rounded = static_cast<float>(value.v);
    if (__builtin_isinf(rounded)) [[unlikely]]
        trap(svc::kFailureOverflow);
    stored = rounded;
}
#endif

namespace detail {
[[gnu::always_inline]] inline long double checked(long double result) {
    // Inputs are always finite (every trap stops the program), so an infinite
    // result is an overflow of the extended range.
    if (__builtin_isinf(result)) [[unlikely]]
        trap(svc::kFailureOverflow);
    return result;
}
}  // namespace detail

[[gnu::always_inline]] inline Ext operator+(Ext a, Ext b) { return Ext(detail::checked(a.v + b.v), Ext::Raw{}); }
[[gnu::always_inline]] inline Ext operator-(Ext a, Ext b) { return Ext(detail::checked(a.v - b.v), Ext::Raw{}); }
[[gnu::always_inline]] inline Ext operator*(Ext a, Ext b) { return Ext(detail::checked(a.v * b.v), Ext::Raw{}); }
[[gnu::always_inline]] inline Ext operator/(Ext a, Ext b) {
    if (b.v == 0.0L) [[unlikely]]
        trap(a.v == 0.0L ? svc::kFailureOverflow : svc::kFailureDivisionByZero);  // 0/0 is an invalid operation
    return Ext(detail::checked(a.v / b.v), Ext::Raw{});
}
[[gnu::always_inline]] inline Ext operator-(Ext a) { return Ext(-a.v, Ext::Raw{}); }

// Exact comparison of the unrounded values; -0 equals +0.
[[gnu::always_inline]] inline bool operator==(Ext a, Ext b) { return a.extended() == b.extended(); }
[[gnu::always_inline]] inline bool operator<(Ext a, Ext b) { return a.extended() < b.extended(); }
[[gnu::always_inline]] inline bool operator>(Ext a, Ext b) { return a.extended() > b.extended(); }
[[gnu::always_inline]] inline bool operator<=(Ext a, Ext b) { return a.extended() <= b.extended(); }
[[gnu::always_inline]] inline bool operator>=(Ext a, Ext b) { return a.extended() >= b.extended(); }

// |x|.
[[gnu::always_inline]] inline Ext absolute(Ext x) { return Ext::fromExtended(__builtin_fabsl(x.extended())); }

namespace detail {
// A result of the helpers at the extended format's precision, a 64-bit
// significand: where long double carries more bits (binary128), the
// functions' results are rounded to it, as the x87 gives them.
long double roundTo64BitSignificand(long double x);
[[gnu::always_inline]] inline long double toExtendedPrecision(long double x) {
    if constexpr (kExtendedIsBinary128)
        return roundTo64BitSignificand(x);
    else
        return x;
}

struct SineCosine {
    long double sine, cosine;
};

// The figures take sine and cosine of the same angles again and again: a
// leaf's direction for every dot, a ring's sixteen spoke angles at every
// radius, a barb's few curl angles. Both results are kept in a table indexed
// by the argument, looked up here so that a hit costs no call (an extended
// argument handed to a function goes through memory). With 2,048 slots
// (96 KB) the whole run computes about 2,900 of its 130,000 look-ups; with
// 256 it computed 11,700. The functions are pure, so this changes nothing
// but the time.
//
// An entry is found by the argument's value (and its sign, so that -0 and +0
// stay apart), never by the bytes of the long double: those differ from one
// format to another and hold padding on x86-64.
//
// 48 bytes a slot; whether a slot is filled, and the sign of its argument,
// are kept apart in a byte of their own so that a slot needs no padding.
struct TrigEntry {
    long double argument;
    SineCosine value;
};
inline constexpr int kTrigIndexBits = 11;
inline constexpr std::uint8_t kTrigFilled = 1, kTrigNegative = 2;
extern TrigEntry trigTable[1 << kTrigIndexBits];
extern std::uint8_t trigFlags[1 << kTrigIndexBits];

// Any mix of the value will do for the index; the nearest double keeps all
// but the lowest bits, and arguments that differ only there share a slot
// without being taken for each other.
[[gnu::always_inline]] inline std::size_t trigIndex(long double x) {
    const auto bits = __builtin_bit_cast(std::uint64_t, static_cast<double>(x));
    return static_cast<std::size_t>(((bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull) >> (64 - kTrigIndexBits));
}

// Sine and cosine of any |x| <= 2^31, reduced exactly modulo the 64-bit
// pi/4, made and stored in the table's slot `index`.
const SineCosine& fillTrigEntry(long double x, std::size_t index);

[[gnu::always_inline]] inline const SineCosine& sineCosineOf(long double x) {
    const std::size_t index = trigIndex(x);
    const std::uint8_t expected = std::signbit(x) ? kTrigFilled | kTrigNegative : kTrigFilled;
    if (trigFlags[index] == expected && trigTable[index].argument == x) return trigTable[index].value;
    return fillTrigEntry(x, index);
}

long double arctangentOf(long double x);
}  // namespace detail

inline constexpr long double kTrigLimit = 2147483648.0L;  // 2^31

[[gnu::always_inline]] inline Ext sine(Ext x) {
    if (__builtin_fabsl(x.extended()) > kTrigLimit) [[unlikely]]
        trap(svc::kFailureIllegalFunctionCall);
    return Ext::fromExtended(detail::sineCosineOf(x.extended()).sine);
}
[[gnu::always_inline]] inline Ext cosine(Ext x) {
    if (__builtin_fabsl(x.extended()) > kTrigLimit) [[unlikely]]
        trap(svc::kFailureIllegalFunctionCall);
    return Ext::fromExtended(detail::sineCosineOf(x.extended()).cosine);
}
// Both of one angle, looked up once: the same values as sine(x) and cosine(x).
struct SineAndCosine {
    Ext sine, cosine;
};
[[gnu::always_inline]] inline SineAndCosine sineAndCosine(Ext x) {
    if (__builtin_fabsl(x.extended()) > kTrigLimit) [[unlikely]]
        trap(svc::kFailureIllegalFunctionCall);
    const detail::SineCosine& both = detail::sineCosineOf(x.extended());
    return {Ext::fromExtended(both.sine), Ext::fromExtended(both.cosine)};
}
[[gnu::always_inline]] inline Ext arctangent(Ext x) { return Ext::fromExtended(detail::arctangentOf(x.extended())); }
[[gnu::always_inline]] inline Ext squareRoot(Ext x) {
    if (x.extended() < 0.0L) [[unlikely]]
        trap(svc::kFailureIllegalFunctionCall);
    return Ext::fromExtended(detail::toExtendedPrecision(__builtin_sqrtl(x.extended())));
}

// The nearest integer in the environment's rounding (to nearest, ties to
// even, never changed). rintl is one instruction; nearbyintl would save and
// restore the whole floating-point environment around it.
[[gnu::always_inline]] inline long double roundToNearest(long double x) { return __builtin_rintl(x); }

// Nearest integer, ties to even; outside the signed 16-bit range is an
// invalid operation.
[[gnu::always_inline]] inline std::int16_t roundToInt(Ext x) {
    const long double r = roundToNearest(x.extended());
    if (!(r >= -32768.0L && r <= 32767.0L)) [[unlikely]]
        trap(svc::kFailureOverflow);
    return static_cast<std::int16_t>(r);
}

// ---- Constants --------------------------------------------------------------

namespace detail {

// Rounds a decimal literal (digits, optional point, optional exponent) to the
// nearest binary32 value, ties to even, exactly. Only normal, finite results
// are accepted: anything else does not compile.
consteval std::uint32_t decimalToSingleBits(const char* text) {
    using U128 = unsigned __int128;
    U128 mantissa = 0;
    int decimalExponent = 0;
    int digits = 0;
    bool afterPoint = false;
    const char* p = text;
    for (; *p && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '\'') continue;
        if (*p == '.') {
            if (afterPoint) throw "two decimal points";
            afterPoint = true;
            continue;
        }
        if (*p < '0' || *p > '9') throw "not a decimal literal";
        if (mantissa == 0 && *p == '0') {
            if (afterPoint) --decimalExponent;
            continue;
        }
        if (++digits > 19) throw "too many significant digits";
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        if (afterPoint) --decimalExponent;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = (*p++ == '-');
        int e = 0;
        if (!*p) throw "empty exponent";
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') throw "bad exponent";
            e = e * 10 + (*p - '0');
            if (e > 60) throw "exponent out of range";
        }
        decimalExponent += negative ? -e : e;
    }
    if (mantissa == 0) return 0;

    U128 numerator = mantissa;
    U128 denominator = 1;
    for (int i = 0; i < decimalExponent; ++i) {
        if ((numerator >> 122) != 0) throw "literal too large";
        numerator *= 10;
    }
    for (int i = 0; i > decimalExponent; --i) {
        if ((denominator >> 99) != 0) throw "literal too small";
        denominator *= 10;
    }

    // value = numerator / denominator * 2^binaryExponent, normalised so the
    // quotient lies in [2^24, 2^25): 24 bits plus one guard bit.
    int binaryExponent = 0;
    while (numerator >= (denominator << 25)) {
        denominator <<= 1;
        ++binaryExponent;
    }
    while (numerator < (denominator << 24)) {
        numerator <<= 1;
        --binaryExponent;
    }
    U128 quotient = numerator / denominator;
    const bool sticky = (numerator % denominator) != 0;
    const bool guard = (quotient & 1) != 0;
    quotient >>= 1;
    ++binaryExponent;
    if (guard && (sticky || (quotient & 1))) ++quotient;
    if (quotient == (U128(1) << 24)) {
        quotient >>= 1;
        ++binaryExponent;
    }
    const int biased = binaryExponent + 23 + 127;
    if (biased < 1 || biased > 254) throw "not a normal Single";
    return (static_cast<std::uint32_t>(biased) << 23) | (static_cast<std::uint32_t>(quotient) & 0x7FFFFFu);
}

}  // namespace detail

// `3.14156_s`, `400_s`: the 32-bit value nearest the decimal text.
consteval Single operator""_s(const char* text) { return Single::fromBits(detail::decimalToSingleBits(text)); }

}  // namespace num
