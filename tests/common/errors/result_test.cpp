/*
 * Checks that a Result carries value and error side by side, that it can start empty, and that it
 * can hold a move-only value.
 */
#include "common/errors/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace common::errors {
namespace {

Result<std::string> readSome(bool fail) {
  if (fail) return {"partial", New("cut short")};
  return {"whole", nullptr};
}

TEST(Result, KeepsTheValueNextToTheError) {
  auto [text, err] = readSome(true);
  EXPECT_EQ(text, "partial") << "what was got before the failure stays readable";
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "cut short");

  auto [whole, none] = readSome(false);
  EXPECT_EQ(whole, "whole");
  EXPECT_EQ(none, nullptr);
}

TEST(Result, EmptyIsAZeroValueAndNoError) {
  Result<int> r;
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.err, nullptr);
  // The inner braces give an empty string, here next to an error that is set.
  Result<std::string> braces = {{}, New("x")};
  EXPECT_EQ(braces.value, "");
}

TEST(Result, MovesAValueThatCannotBeCopied) {
  // unique_ptr cannot be copied, so this compiles only while Result moves its value in.
  auto make = []() -> Result<std::unique_ptr<int>> { return {std::make_unique<int>(7), nullptr}; };
  auto [p, err] = make();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace common::errors
