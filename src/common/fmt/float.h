// Float to text with shortest round-trip digits, as the JSON writer and %v need them.
#pragma once

#include <string>

namespace common::fmt {

// fmt 'e', 'f' or 'g' (upper case for 'E', 'G'); prec -1 means the fewest digits that read back
// to the same value. 'g' with prec -1 switches to exponent form when the decimal exponent is
// below -4 or at least 6 ("1e+06", "0.0001"). Exponents have at least two digits.
// NaN prints as "NaN", infinities as "+Inf" / "-Inf". bitSize 32 takes the shortest digits
// that read back to the same float.
std::string FormatFloat(double v, char fmt, int prec, int bitSize = 64);

}  // namespace common::fmt
