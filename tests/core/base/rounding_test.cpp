/*
 * Checks the rounding helpers and the number texts built on them. A value exactly halfway goes to
 * the even neighbour, judged on the stored double rather than on the decimal written in the
 * source. The text functions have to agree with the numeric ones, so a value reads the same
 * wherever it is shown.
 */
#include "dsp/rounding.h"

#include <cmath>
#include <string>
#include <gtest/gtest.h>

using sorvana::dsp::round_half_even;
using sorvana::dsp::round_to_int;
using sorvana::dsp::shortest_decimal;

TEST(Rounding, ExactHalvesOfTheDoubleGoToEven) {
    struct Case {
        double x;
        int decimals;
        double expected;
    };
    // 0.125 and 0.375 are exact in binary, so they are true halves and go to the even digits 0.12
    // and 0.38. 1e20 has no fraction to round and must come back unchanged.
    const Case cases[] = {
        {0.125, 2, 0.12},   {0.375, 2, 0.38},   {124.5, 0, 124.0}, {125.5, 0, 126.0},
        {2.675, 2, 2.67},  // the double lies just below the half
        {6.500000000000001, 0, 7.0}, {-2.5, 0, -2.0}, {-0.5, 0, 0.0},  {119.999, 2, 120.0},
        {0.1 + 0.2, 1, 0.3}, {128.125, 2, 128.12}, {1e20, 2, 1e20}, {0.0, 3, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_even(c.x, c.decimals), c.expected) << c.x << " to " << c.decimals;
    }
    // A small negative value rounds to plain zero; with the sign kept it could be printed as
    // -0.00.
    EXPECT_FALSE(std::signbit(round_half_even(-0.001, 2)));
}

TEST(Rounding, IntegersAndKbps) {
    EXPECT_EQ(round_to_int(128.5), 128);
    // 321.5 goes up and 128.5 goes down, since 322 and 128 are the even neighbours.
    EXPECT_EQ(round_to_int(321.5), 322);
    EXPECT_EQ(round_to_int(319.999), 320);
}

TEST(Rounding, ShortestDecimalKeepsAPointForWholeNumbers) {
    EXPECT_EQ(shortest_decimal(120.0), "120.0");
    EXPECT_EQ(shortest_decimal(119.87), "119.87");
    // These 17 digits are the shortest text that reads back as the same double; 0.3 is a different
    // one.
    EXPECT_EQ(shortest_decimal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortest_decimal(-3.0), "-3.0");
}

TEST(Rounding, FixedDecimalTextRoundsAsTheValueDoes) {
    struct Case {
        double x;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.125, 2, "0.12"}, {2.675, 2, "2.67"}, {127.5, 2, "127.50"}, {128.0, 1, "128.0"},
        {0.4567, 3, "0.457"}, {125.5, 0, "126"}, {1e20, 2, "100000000000000000000.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorvana::dsp::fixed_decimal(c.x, c.decimals), c.text) << c.x;
        // The text and the rounded value agree.
        EXPECT_EQ(std::stod(sorvana::dsp::fixed_decimal(c.x, c.decimals)), round_half_even(c.x, c.decimals)) << c.x;
    }
}
