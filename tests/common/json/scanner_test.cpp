// The syntax check against an independent parser, on mutations of a valid document. The
// mutation alphabet leaves out \u escapes, byte order marks and invalid UTF-8, where the two
// are meant to differ (those cases are pinned in decode_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "common/json/json.h"

namespace common::json {
namespace {

TEST(Scanner, AgreesWithAnIndependentParserOnMutatedDocuments) {
  const std::string seed =
      R"({"items":[{"key":"a\n\"b","n":-5,"kids":[{"n":1.5e3},null,true,false]}],)"
      R"("m":{"x":[1,2.5e-3,{"y":"z"}],"w":null},"d":0})";
  const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\/\t\n\x01x";
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s = seed;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      size_t pos = rng() % (s.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        case 1:
          s.insert(pos, 1, c);
          break;
        default:
          if (pos < s.size()) s[pos] = c;
      }
    }
    bool valid = detail::ValidateWhole(s) == nullptr;
    ASSERT_EQ(valid, nlohmann::json::accept(s)) << s;

    RawMessage whole, first;
    ASSERT_EQ(Unmarshal(s, whole) == nullptr, valid) << s;
    errors::Error firstErr = DecodeFirst(s, first);
    if (valid) {
      ASSERT_EQ(firstErr, nullptr) << s;
      ASSERT_EQ(first, whole) << s;
    }
  }
}

}  // namespace
}  // namespace common::json
