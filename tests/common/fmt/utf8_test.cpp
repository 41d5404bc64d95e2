#include "common/fmt/utf8.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace common::fmt {
namespace {

// Each byte the JSON writer escapes as \ufffd becomes U+FFFD, so the text equals what a JSON
// round trip gives back; valid text stays as it is.
TEST(ToValidUTF8, ReplacesEachInvalidByteAsTheJSONRoundTripDoes) {
  const std::string cases[] = {
      "",
      "plain /bin/x --opt",
      "caf\xC3\xA9 \xE2\x97\x8F \xF0\x9F\x98\x80 \xEF\xBF\xBD",
      "/bin/x \xFF",
      "a\xFF\xFE"
      "b",
      "\xC3",              // cut sequence at the end
      "\xE2\x97",          // a longer cut one: two bytes, two replacements
      "\xC0\xAF",          // overlong form
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\x80x\xBF",
  };
  for (const auto& s : cases) {
    std::string roundTrip;
    ASSERT_EQ(json::Unmarshal(json::Marshal(s), roundTrip), nullptr);
    EXPECT_EQ(ToValidUTF8(s), roundTrip) << json::Marshal(s);
  }
  EXPECT_EQ(ToValidUTF8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ToValidUTF8("\xE2\x97"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace common::fmt
