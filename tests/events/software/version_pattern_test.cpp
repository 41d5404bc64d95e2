#include "events/software/version_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace events::software {
namespace {

TEST(VersionPattern, LeftmostGreedyMatchWithUnescapedDots) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"2.0.105.1234", "2.0.105"},
      {"v10.2.3-rc", "10.2.3"},
      {"release 1-2-3 build 7.8.9", "1-2-3"},
      {"12345", "12345"},  // the dots take digits when nothing else is there
      {"1234", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.", std::nullopt},
      {"no digits here", std::nullopt},
      {"", std::nullopt},
      {"1é2é3", "1é2é3"},              // one character, not one byte
      {"1\3772\3763", "1\3772\3763"},  // an invalid byte counts as one
      {"1\r2\r3", "1\r2\r3"},
      {"1\n2.3.4", "2.3.4"},  // a line feed is no match for a dot
      {"1.2\n3.4", std::nullopt},
      {"99.88.77\n", "99.88.77"},
      {"x1..2.3.4", "2.3.4"},
      {"123.4", "123.4"},  // shorter first runs are tried until the rest fits
  };
  for (const auto& c : cases) {
    auto got = FindVersion(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.version) << c.text;
  }
}

}  // namespace
}  // namespace events::software
