/*
 * Checks the level and destination values: how they are read from raw JSON tokens, written back,
 * printed, and mapped to severities of the structured core. Reading never fails for the tokens
 * tried here; an unknown one gives INFO or FILE. Writing is stricter and refuses a
 * default-constructed value.
 */
#include "common/runtime/logger/level.h"

#include <gtest/gtest.h>

namespace common::runtime::logger {
namespace {

TEST(LogLevelTest, ReadsTheRawTokenAndFallsBackToInfo) {
  const std::pair<std::string_view, LogLevel> cases[] = {
      {R"("debug")", DEBUG},
      {R"("DeBuG")", DEBUG},
      {" \"trace\"\n", TRACE},
      {R"("off")", OFF},
      {R"("fatal")", FATAL},
      {R"("error")", ERROR},
      {R"("warn")", WARN},
      {R"("INFO")", INFO},
      {R"("Warning")", INFO},
      {"5", INFO},
      {"null", INFO},
      {R"(" info")", INFO},
      {R"("\u0044EBUG")", INFO},
      {R"({"a":1})", INFO},
      {"\"\xC4\xB1nfo\"", INFO},
  };
  for (const auto& [raw, want] : cases) {
    // The target starts at a value other than the fallback, so a reader that left it untouched
    // would be caught.
    LogLevel got = ERROR;
    EXPECT_EQ(got.UnmarshalJSON(raw), nullptr);
    EXPECT_EQ(got, want) << raw << " read as " << got.name();
  }
}

TEST(DestinationTest, ReadsTheRawTokenAndFallsBackToFile) {
  // C4 B1 is the dotless i, whose upper case is a plain I. That is why the last row matches
  // DISCARD.
  const std::pair<std::string_view, Destination> cases[] = {
      {R"("stdout")", STDOUT},
      {R"("Stderr")", STDERR},
      {R"("discard")", DISCARD},
      {R"("file")", FILE},
      {R"("MEMORY")", FILE},
      {"null", FILE},
      {"2", FILE},
      {"\"\xC4\xB1nvalid\"", FILE},
      {"\"d\xC4\xB1scard\"", DISCARD},
  };
  for (const auto& [raw, want] : cases) {
    Destination got = STDERR;
    EXPECT_EQ(got.UnmarshalJSON(raw), nullptr);
    EXPECT_EQ(got, want) << raw << " read as " << got.value();
  }
  EXPECT_NE(MEMORY, STDOUT) << "same order, told apart by value";
  EXPECT_FALSE(Destination(7, "\"X\"").Valid());
}

TEST(LogLevelTest, WritesTheQuotedWordAndRefusesAnUnsetLevel) {
  std::string out;
  EXPECT_EQ(INFO.MarshalJSON(out), nullptr);
  // Writing appends to the string, so the second word follows the first with no separator.
  EXPECT_EQ(DISCARD.MarshalJSON(out), nullptr);
  EXPECT_EQ(out, R"("INFO""DISCARD")");
  std::string empty;
  EXPECT_NE(LogLevel{}.MarshalJSON(empty), nullptr);
  EXPECT_NE(Destination{}.MarshalJSON(empty), nullptr);
  EXPECT_EQ(empty, "");
}

TEST(LogLevelTest, PrintsItsFields) {
  // The padding belongs to the name and the quotes to the value, hence three spaces after INFO.
  // The flag adds the field names.
  EXPECT_EQ(INFO.Format('v', false), R"({40 INFO   "INFO"})");
  EXPECT_EQ(ERROR.Format('v', true), R"({order:20 name:ERROR  value:"ERROR"})");
  EXPECT_EQ(STDOUT.Format('v', false), R"({2 "STDOUT"})");
}

TEST(SeverityTest, CoreSeverityOfEachLevel) {
  EXPECT_EQ(SeverityOf(FATAL), Severity::DPanic);
  EXPECT_EQ(SeverityOf(ERROR), Severity::Error);
  EXPECT_EQ(SeverityOf(WARN), Severity::Warn);
  EXPECT_EQ(SeverityOf(INFO), Severity::Info);
  EXPECT_EQ(SeverityOf(DEBUG), Severity::Debug);
  EXPECT_EQ(SeverityOf(TRACE), Severity::Debug);
  EXPECT_EQ(SeverityOf(OFF), Severity::Info);
}

}  // namespace
}  // namespace common::runtime::logger
