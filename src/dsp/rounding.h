// The one rounding rule of the product: round to N decimals, an exact half of the double
// value going to the even neighbour (0.125 -> 0.12, but 2.675 -> 2.67 because that double
// lies below the half). Pure functions; any thread.
#pragma once

#include <string>

namespace sorvana::dsp {

// Rounds the exact binary value of x to `decimals` places (decimals >= 0), ties to even.
double round_half_even(double x, int decimals = 0);

// x as text with exactly `decimals` places (decimals >= 0), rounded as round_half_even rounds
// it: fixed_decimal(0.125, 2) == "0.12", fixed_decimal(127.5, 2) == "127.50".
std::string fixed_decimal(double x, int decimals);

// round_half_even(x, 0) as an integer (x must fit in a long long).
long long round_to_int(double x);

// Shortest decimal text that reads back to x, with ".0" for whole numbers (120.0, 119.87).
std::string shortest_decimal(double x);

}  // namespace sorvana::dsp
