/*
 * Pins down the arithmetic of Single and Ext: how constants round, that formulas keep extended
 * precision until they are stored in a Single, which conditions end a computation, and how
 * rounding to an integer and the trigonometric functions behave. A computation that may fail runs
 * through runEnding on a TestHost, which gives back the failure number and leaves the printed
 * report in the host's output. Results are compared as bit patterns or as long double, because a
 * comparison in double would hide differences in the last places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "services/numeric.h"
#include "test_support.h"

using namespace num;
using testing_support::runEnding;
using testing_support::TestHost;

namespace {

// Pi/4 with a full 64-bit significand, written in hexadecimal so that no decimal conversion can
// round it.
constexpr long double kQuarterPi = 0xC90FDAA22168C235p-64L;

// The failure number a computation ends with, or -1 if it completes.
int failureOf(const std::function<void()>& computation) {
    // A fresh host for each computation, so one failure leaves nothing behind for the next row of
    // a table.
    TestHost host;
    return runEnding(host, computation);
}

TEST(SingleConstants, BitsAreKeptExactly) {
    EXPECT_EQ(Single::fromBits(0x40490F4Fu).bits(), 0x40490F4Fu);
    // Three units in the last place above the pattern before it: a constant given by its bits
    // cannot be swapped for the short decimal text.
    EXPECT_EQ((3.14156_s).bits(), 0x40490F52u);  // the nearest Single to the decimal text
}

TEST(SingleConstants, LiteralsRoundLikeTheCLibrary) {
    struct Case {
        Single value;
        const char* text;
    };
    const Case cases[] = {
        {0.1_s, "0.1"},
        {0.3_s, "0.3"},
        {0.7_s, "0.7"},
        {0.8_s, "0.8"},
        {0.01_s, "0.01"},
        {0.25_s, "0.25"},
        {150_s, "150"},
        {400_s, "400"},
        {199.9_s, "199.9"},
        {1e30_s, "1e30"},
        {1e10_s, "1e10"},
        {1e-30_s, "1e-30"},
        {16777217_s, "16777217"},  // a tie: rounds to even, 16777216
        {1e37_s, "1e37"},
        {0.000123456789_s, "0.000123456789"},
        {2147483904_s, "2147483904"},
    };
    for (const Case& c : cases) {
        // strtof is the reference, and bits are compared so that a difference of one unit shows.
        const float expected = std::strtof(c.text, nullptr);
        EXPECT_EQ(c.value.bits(), std::bit_cast<std::uint32_t>(expected)) << c.text;
    }
}

// The Single 0.1 is about 0.1000000015, so three times it is 0.3000000045, while the Single 0.3 is
// about 0.3000000119. Storing the product rounds it to the nearest Single, which is that same 0.3.
TEST(Evaluation, FormulasStayExtendedUntilStored) {
    // Compared directly, the extended product is below the Single 0.3 ...
    EXPECT_TRUE(0.1_s * 3_s < 0.3_s);
    EXPECT_TRUE(0.7_s * 10_s < 7_s);
    // ... stored first, it rounds onto it.
    const Single stored = 0.1_s * 3_s;
    EXPECT_TRUE(stored == 0.3_s);
    const Single seven = 0.7_s * 10_s;
    EXPECT_TRUE(seven == 7_s);
    EXPECT_TRUE(-0.0_s == 0_s);
}

// The same product can pass or fail depending on where it is kept: 1e30 times 1e10 is 1e40, well
// inside the extended range but above the largest Single, about 3.4e38, so only the store fails.
// Division separates two cases: 1/0 ends with 11, 0/0 with 6. For sine and cosine the limit 2^31
// itself is accepted, and 2147483904, the very next Single, is refused.
TEST(Evaluation, TrappingConditionsEndWithTheirFailure) {
    struct Case {
        const char* name;
        std::function<void()> computation;
        int failure;
    };
    const Single zero = 0_s;
    const Case cases[] = {
        {"1/0",
         [&] {
             Ext r = 1_s / zero;
             (void)r;
         },
         11},
        {"0/0",
         [&] {
             Ext r = zero / zero;
             (void)r;
         },
         6},
        {"1e30*1e10 stays extended",
         [] {
             Ext r = 1e30_s * 1e10_s;
             (void)r;
         },
         -1},
        {"1e30*1e10 stored",
         [] {
             Single r = 1e30_s * 1e10_s;
             (void)r;
         },
         6},
        {"extended range exceeded",
         [] {
             Ext r = 1e37_s;
             // Each turn adds 30 to the decimal exponent, starting at 37. The extended range ends
             // near 1e4932, so the 164th product exceeds it and 200 turns are enough.
             for (int i = 0; i < 200; ++i) r = r * 1e30_s;
         },
         6},
        {"root of -1",
         [] {
             Ext r = squareRoot(-1_s);
             (void)r;
         },
         5},
        {"sine of 2^31",
         [] {
             Ext r = sine(2147483648_s);
             (void)r;
         },
         -1},
        {"sine above 2^31",
         [] {
             Ext r = sine(2147483904_s);
             (void)r;
         },
         5},
        {"cosine below -2^31",
         [] {
             Ext r = cosine(-2147483904_s);
             (void)r;
         },
         5},
        {"arctangent of 1e30",
         [] {
             Ext r = arctangent(1e30_s);
             (void)r;
         },
         -1},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.computation), c.failure) << c.name;
}

// The range is checked after rounding. -32768.5 is a tie that goes to the even -32768 and fits,
// whereas 32767.5 goes to 32768 and overflows.
TEST(RoundToInt, NearestWithTiesToEvenInSixteenBits) {
    struct Case {
        Single value;
        // The marker lies outside the 16-bit range, so it cannot be mistaken for a result.
        int expected;  // -1000000: fails with Overflow
    };
    const Case cases[] = {
        {2.5_s, 2},
        {3.5_s, 4},
        {-2.5_s, -2},
        {-0.5_s, 0},
        {0.49_s, 0},
        {32767.49_s, 32767},
        {-32768.5_s, -32768},
        {32767.5_s, -1000000},
        {-32768.52_s, -1000000},
        {1e30_s, -1000000},
        {6_s, 6},
    };
    for (const Case& c : cases) {
        int result = 0;
        const int failure = failureOf([&] { result = roundToInt(c.value); });
        if (c.expected == -1000000) {
            EXPECT_EQ(failure, 6) << static_cast<double>(c.value.extended());
        } else {
            EXPECT_EQ(failure, -1);
            EXPECT_EQ(result, c.expected) << static_cast<double>(c.value.extended());
        }
    }
}

TEST(Trigonometry, SineAndCosineFollowTheReductionRules) {
    EXPECT_EQ(sine(0_s).extended(), 0.0L);
    EXPECT_TRUE(std::signbit(sine(-0.0_s).extended()));
    EXPECT_EQ(cosine(0_s).extended(), 1.0L);
    EXPECT_EQ(cosine(-2147483648_s).extended(), cosine(2147483648_s).extended());
    // Within a few units of the last place of the library's extended functions
    // over the angles the figures use, in every octant.
    for (int i = -800; i <= 800; ++i) {
        // From -8 to 8 in steps of 0.01, which is more than a full turn in either direction.
        const long double x = i / 100.0L;
        const Ext e = Ext::fromExtended(x);
        // Compared in extended precision: EXPECT_NEAR would round both to double.
        EXPECT_LE(fabsl(sine(e).extended() - sinl(x)), 1e-18L) << x;
        EXPECT_LE(fabsl(cosine(e).extended() - cosl(x)), 1e-18L) << x;
    }
}

TEST(Trigonometry, ArctangentAndSquareRoot) {
    // Exact equality with atanl holds where long double itself has a 64-bit significand.
    EXPECT_EQ(arctangent(1_s).extended(), atanl(1.0L));
    // One unit in the last place is about 5.4e-20 here, so the bound allows one unit of error but
    // not two.
    EXPECT_LE(fabsl(arctangent(1_s).extended() - kQuarterPi), 1e-19L);
    EXPECT_EQ(arctangent(-1_s).extended(), -atanl(1.0L));
    EXPECT_EQ(arctangent(1e30_s).extended(), 2 * kQuarterPi);
    // Zeros of either sign compare equal, so the sign needs a check of its own beside the
    // comparison with 0.0L.
    EXPECT_TRUE(std::signbit(arctangent(-0.0_s).extended()));
    EXPECT_EQ(arctangent(-0.0_s).extended(), 0.0L);
    EXPECT_EQ(squareRoot(160000_s).extended(), 400.0L);
    EXPECT_TRUE(std::signbit(squareRoot(-0.0_s).extended()));
}

TEST(Failures, ReportNamesTheModuleAndAStableLocation) {
    // The two lambdas fail alike but at different places in the code. Running the first twice
    // shows that the location depends on the place, not on the run.
    const auto overflowingStore = [] {
        Single r = 1e30_s * 1e10_s;
        (void)r;
    };
    const auto otherPlace = [] {
        Single r = 1e30_s * 1e20_s;
        (void)r;
    };
    TestHost first, second, third;
    EXPECT_EQ(runEnding(first, overflowingStore), 6);
    EXPECT_EQ(runEnding(second, overflowingStore), 6);
    EXPECT_EQ(runEnding(third, otherPlace), 6);
    EXPECT_NE(first.output, third.output);
    const std::string prefix = "\nOverflow in module KESO     at address ";
    // ASSERT rather than EXPECT, because the substr below relies on the prefix and the length
    // being right.
    ASSERT_EQ(first.output.substr(0, prefix.size()), prefix);
    ASSERT_EQ(first.output.size(), prefix.size() + 10);
    EXPECT_EQ(first.output, second.output);
    const std::string location = first.output.substr(prefix.size(), 9);
    // The location has the form XXXX:XXXX with upper-case hexadecimal digits, so the colon is at
    // index 4.
    for (std::size_t i = 0; i < location.size(); ++i) {
        if (i == 4) {
            EXPECT_EQ(location[i], ':');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(location[i])) &&
                        !std::islower(static_cast<unsigned char>(location[i])))
                << location;
        }
    }
}

}  // namespace
