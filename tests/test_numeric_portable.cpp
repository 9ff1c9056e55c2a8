// The numeric helpers behave alike whatever the format of long double: these
// run on x86-64 (x87 extended), and on arm64 Linux and as WebAssembly
// (binary128).
#include <gtest/gtest.h>

#include <cmath>

#include "services/numeric.h"

namespace {

using num::Ext;

long double sineOf(long double x) { return num::sine(Ext::fromExtended(x)).extended(); }
long double cosineOf(long double x) { return num::cosine(Ext::fromExtended(x)).extended(); }

// The sine/cosine table must tell arguments apart by their whole value: two
// arguments one unit in the 64th significand bit apart share their nearest
// double (and so a table slot).
TEST(NumericPortable, TrigTableTellsNeighbouringArgumentsApart) {
    struct Case {
        const char* name;
        long double x;
    };
    const Case cases[] = {
        {"tiny", 1e-10L}, {"small", 0.001L}, {"beyond pi/4", 2.5L}, {"negative", -1e-10L}, {"large", 123456.0L},
    };
    for (const Case& c : cases) {
        // The next value at the extended format's precision (64 bits).
        const long double next = c.x + std::ldexp(1.0L, std::ilogb(c.x) - 63);
        ASSERT_NE(c.x, next);
        // A fresh value for each, then each again after the other.
        const long double sineX = sineOf(c.x), sineNext = sineOf(next);
        const long double cosineX = cosineOf(c.x);
        EXPECT_EQ(sineOf(c.x), sineX) << c.name;
        EXPECT_EQ(sineOf(next), sineNext) << c.name;
        EXPECT_EQ(cosineOf(c.x), cosineX) << c.name;
        // Near zero sine grows as fast as its argument: one unit in the
        // last place further gives another sine.
        if (std::fabs(c.x) < 1e-9L) {
            EXPECT_NE(sineX, sineNext) << c.name;
        }
    }
}

TEST(NumericPortable, SignedZerosKeepTheirSignThroughTheTable) {
    EXPECT_FALSE(std::signbit(sineOf(0.0L)));
    EXPECT_TRUE(std::signbit(sineOf(-0.0L)));
    EXPECT_FALSE(std::signbit(sineOf(0.0L)));
    EXPECT_EQ(cosineOf(-0.0L), 1.0L);
}

// Values that hold in both formats: exact ones, and ones rounded to a Single.
TEST(NumericPortable, ResultsThatBothFormatsGiveAlike) {
    using namespace num;
    EXPECT_EQ(Single(sine(Ext(0_s))).bits(), 0u);
    EXPECT_EQ(Single(cosine(Ext(0_s))).bits(), (1_s).bits());
    EXPECT_EQ(Single(sine(Ext(3.14156_s) / Ext(2_s))).bits(), (1_s).bits());
    EXPECT_EQ(Single(arctangent(Ext(1_s)) * Ext(4_s)).bits(), Single::fromBits(0x40490FDBu).bits());  // pi
    EXPECT_EQ(Single(squareRoot(Ext(2_s))).bits(), Single::fromBits(0x3FB504F3u).bits());
    // At the extended format's precision, whatever long double holds.
    const long double quarterPi = 0xC90FDAA22168C235p-64L;
    EXPECT_EQ(arctangent(Ext(1_s)).extended(), quarterPi);
    EXPECT_EQ(arctangent(Ext(1e30_s)).extended(), 2 * quarterPi);
    EXPECT_EQ(arctangent(-Ext(1e30_s)).extended(), -2 * quarterPi);
    EXPECT_EQ(squareRoot(Ext(2_s)).extended(), 0xB504F333F9DE6484p-63L);
    EXPECT_EQ(roundToInt(Ext(2.5_s)), 2);
    EXPECT_EQ(roundToInt(Ext(3.5_s)), 4);
}

}  // namespace
