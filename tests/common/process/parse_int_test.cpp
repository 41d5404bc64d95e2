/*
 * Checks ParseInt and ParseUint against tables of text, bit width and expected number, where
 * nullopt means the text is refused. Both want decimal digits from start to end and refuse a value
 * beyond the width instead of clamping it. ParseInt takes a leading '+' or '-', ParseUint neither.
 */
#include "common/process/parse_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace common::process {
namespace {

TEST(ParseInt, DecimalTextOnlyWithinRange) {
  struct Case {
    std::string text;
    int bits;
    std::optional<int64_t> want;
  };
  // The limits come in pairs: 2147483647 fits 32 bits, 2147483648 does not. Twenty nines exceed
  // even 64 unsigned bits, so overflow has to be noticed while digits are added up.
  const Case cases[] = {
      {"42", 32, 42},
      {"+5", 32, 5},
      {"-7", 32, -7},
      {"007", 32, 7},
      {"2147483647", 32, 2147483647},
      {"-2147483648", 32, INT32_MIN},
      {"2147483648", 32, std::nullopt},
      {"-2147483649", 32, std::nullopt},
      {"9223372036854775807", 64, INT64_MAX},
      {"-9223372036854775808", 64, INT64_MIN},
      {"9223372036854775808", 64, std::nullopt},
      {"99999999999999999999", 64, std::nullopt},
      {"", 32, std::nullopt},
      {"+", 32, std::nullopt},
      {" 1", 32, std::nullopt},
      {"1 ", 32, std::nullopt},
      {"1_000", 32, std::nullopt},
      {"1a", 32, std::nullopt},
      {"self", 32, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text, c.bits), c.want) << '"' << c.text << '"';
}

TEST(ParseUint, NoSignAndTheFullUnsignedRange) {
  struct Case {
    std::string text;
    int bits;
    std::optional<uint64_t> want;
  };
  // 2147483648 is too large for ParseInt at 32 bits but fits here, where no bit is spent on a
  // sign.
  const Case cases[] = {
      {"4294967295", 32, 4294967295u},
      {"2147483648", 32, 2147483648u},
      {"4294967296", 32, std::nullopt},
      {"18446744073709551615", 64, UINT64_MAX},
      {"18446744073709551616", 64, std::nullopt},
      {"+1", 32, std::nullopt},
      {"-1", 32, std::nullopt},
      {"", 64, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUint(c.text, c.bits), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace common::process
