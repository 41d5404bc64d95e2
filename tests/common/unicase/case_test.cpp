#include "common/unicase/case.h"

#include <gtest/gtest.h>

#include <string>

namespace common::unicase {
namespace {

TEST(EqualFold, UnicodeSimpleFolding) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"services", "SERVICES", true},
      {"\u017Fervices", "services", true},  // long s
      {"\u212Aey", "key", true},            // Kelvin sign
      {"\u212Aey", "KEY", true},
      {"\u00df", "\u1e9e", true},  // sharp s and its capital
      {"\u03c3", "\u03c2", true},  // sigma and final sigma
      {"\u0131", "i", false},      // dotless i stays apart
      {"\u0130", "i", false},
      {"key", "keys", false},
      {"", "", true},
      {"\xff", "\xfe", true},  // invalid bytes compare as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ToUpper, UnicodeSimpleUpperCase) {
  EXPECT_EQ(ToUpper("cron.service"), "CRON.SERVICE");
  EXPECT_EQ(ToUpper("stra\u00dfe \u017f \u0131 \u01c6 \u00e9"), "STRA\u00dfE S I \u01c4 \u00c9");
  EXPECT_EQ(ToUpper("a\xff"), "A\ufffd");
}

// One table holds both mappings; a character may have the one and not the other.
TEST(CaseTable, FoldAndUpperAreIndependent) {
  struct Case {
    char32_t rune, fold, upper;
  };
  const Case cases[] = {
      {U'a', U'A', U'A'},
      {U'\u00b5', U'\u00b5', U'\u039c'},  // micro sign: folds with mu as the smallest, uppers to Mu
      {U'\u039c', U'\u00b5', U'\u039c'},
      {U'\u212a', U'K', U'\u212a'},  // Kelvin sign: folds to K, no upper-case form of its own
      {U'\u00df', U'\u00df',
       U'\u00df'},                   // sharp s: its capital folds to it, it has no simple upper
      {U'\u0131', U'\u0131', U'I'},  // dotless i: uppers to I but folds alone
      {U'1', U'1', U'1'},
      {U'\U0010FFFF', U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldRune(c.rune), c.fold) << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(UpperRune(c.rune), c.upper) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

}  // namespace
}  // namespace common::unicase
