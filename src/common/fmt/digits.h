// Decimal digits two at a time, for the printers that place numbers straight into a buffer.
#pragma once

namespace common::fmt {

namespace detail {
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}  // namespace detail

// Writes v % 100 as two digits at p.
inline void PutTwoDigits(char* p, unsigned v) {
  const unsigned pair = 2 * (v % 100);
  p[0] = detail::kDigitPairs[pair];
  p[1] = detail::kDigitPairs[pair + 1];
}

}  // namespace common::fmt
