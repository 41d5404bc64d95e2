/*
 * Checks that NewV4 returns lower-case version 4 text, with the version digit 4 and variant digit
 * 8 to b in place, and that two calls differ.
 */
#include "common/uuid/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace common::uuid {
namespace {

TEST(UUID, CanonicalVersion4) {
  const std::regex canonical(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = NewV4(), b = NewV4();
  EXPECT_TRUE(std::regex_match(a, canonical)) << a;
  EXPECT_TRUE(std::regex_match(b, canonical)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace common::uuid
