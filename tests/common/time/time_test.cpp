/*
 * Checks the conversions between instants, calendar fields and text, and the offset of the local
 * zone. Most tests run a table of inputs against exact results, and failed inputs are expected to
 * come back as an error beside the time. The last test changes TZ for the whole process, so it
 * saves the variable first and puts it back at the end.
 */
#include "common/time/time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/time/format.h"
#include "common/time/parse.h"

namespace common::time {
namespace {

TEST(Time, ZeroValueAndConversions) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // The zero value is the first instant of year 1, not the Unix epoch, so FromUnix(0) is a
  // different time.
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(String(zero), "0001-01-01 00:00:00 +0000 UTC");

  auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(1714558830) +
                                                  std::chrono::microseconds(250));
  Time t = Time::FromSys(tp);
  EXPECT_FALSE(t.IsZero());
  EXPECT_EQ(t.Sys(), tp);
  // A negative nanosecond count borrows from the seconds: 10s less 1ns is second 9 with
  // 999'999'999ns, which keeps the fraction non-negative.
  EXPECT_EQ(Time::FromUnix(10, -1).Unix(), 9);
  EXPECT_EQ(Time::FromUnix(10, -1).Nanosecond(), 999'999'999);
  // Equal compares the instant alone, while == also wants the same offset.
  EXPECT_TRUE(t.In(3600).Equal(t));
  EXPECT_FALSE(t.In(3600) == t);

  Civil c = ToCivil(Time::FromUnix(-1));  // 1969-12-31 23:59:59, a Wednesday
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.day, 31u);
  EXPECT_EQ(c.second, 59u);
  EXPECT_EQ(c.weekday, 3u);
}

TEST(Format, RFC3339AndDefaultForms) {
  struct Case {
    Time t;
    std::string rfc, str;
  };
  // Trailing zeros of the fraction are dropped, so 500'000'000ns prints as .5 and a whole second
  // has no point at all. The offset is in seconds: 19800 is 5h30m, which moves 10:20:30 to
  // 15:50:30. With no zone name to show, the default form prints the offset twice.
  const Case cases[] = {
      {Time::FromUnix(1714558830, 500'000'000), "2024-05-01T10:20:30.5Z",
       "2024-05-01 10:20:30.5 +0000 UTC"},
      {Time::FromUnix(1714558830, 1), "2024-05-01T10:20:30.000000001Z",
       "2024-05-01 10:20:30.000000001 +0000 UTC"},
      {Time::FromUnix(1714558830, 0, 19800), "2024-05-01T15:50:30+05:30",
       "2024-05-01 15:50:30 +0530 +0530"},
      {Time::FromUnix(1714558830, 0, -3600), "2024-05-01T09:20:30-01:00",
       "2024-05-01 09:20:30 -0100 -0100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.rfc);
    EXPECT_EQ(String(c.t), c.str);
  }
  EXPECT_EQ(FormatRFC3339Nano(Time::FromUnix(1714558830).Sys(), 7200), "2024-05-01T12:20:30+02:00");
  // 253402300799 is 9999-12-31T23:59:59Z, the last second whose year fits in four digits; one
  // second later the year is 10000.
  EXPECT_TRUE(HasRFC3339Year(Time::FromUnix(253402300799)));
  EXPECT_FALSE(HasRFC3339Year(Time::FromUnix(253402300800)));
}

TEST(Format, Durations) {
  using namespace std::chrono;
  EXPECT_EQ(FormatDuration(nanoseconds(0)), "0s");
  EXPECT_EQ(FormatDuration(nanoseconds(10)), "10ns");
  EXPECT_EQ(FormatDuration(microseconds(250)), "250\u00b5s");
  EXPECT_EQ(FormatDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(FormatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(FormatDuration(seconds(90)), "1m30s");
  // Once hours are printed, minutes and seconds follow even when they are zero.
  EXPECT_EQ(FormatDuration(hours(2)), "2h0m0s");
  EXPECT_EQ(FormatDuration(-seconds(61)), "-1m1s");
}

TEST(Parse, RFC1123WithNumericZone) {
  struct Case {
    std::string in;
    bool ok;
    int64_t unix;
    int offset;
  };
  // The expected Unix time is in UTC, so the offset is taken off the written time: 10:26:33 +0200
  // is 08:26:33 UTC, and -0130 adds 5400s.
  const Case cases[] = {
      {"Wed, 01 Apr 2026 08:26:33 +0000", true, 1775031993, 0},
      {"wed, 01 APR 2026 08:26:33 +0000", true, 1775031993, 0},
      {"Mon, 01 Apr 2026 08:26:33 +0000", true, 1775031993, 0},  // weekday not checked
      {"Wed, 01 Apr 2026 10:26:33 +0200", true, 1775031993, 7200},
      {"Wed, 01 Apr 2026 8:26:33 +0000", true, 1775031993, 0},  // one-digit hour is read
      {"Wed, 01 Apr 2026 08:26:33.25 -0130", true, 1775031993 + 5400, -5400},
      {"Wed, 1 Apr 2026 08:26:33 +0000", false, 0, 0},  // two-digit day required
      {"Wed, 01 Apx 2026 08:26:33 +0000", false, 0, 0},
      {"Wed, 31 Apr 2026 08:26:33 +0000", false, 0, 0},  // no such day
      {"Wed, 01 Apr 2026 24:00:00 +0000", false, 0, 0},
      {"Wed, 01 Apr 2026 08:26:33 UTC", false, 0, 0},
      {"Wed, 01 Apr 2026 08:26:33 +0000 ", false, 0, 0},
      {"Wed, 01 Apr 26 08:26:33 +0000", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto [t, err] = ParseRFC1123Z(c.in);
    EXPECT_EQ(err == nullptr, c.ok) << c.in << ": " << errors::Text(err);
    // The fields are compared only after a successful parse; a wrong verdict has already been
    // reported above.
    if (c.ok && !err) {
      EXPECT_EQ(t.Unix(), c.unix) << c.in;
      EXPECT_EQ(t.Offset(), c.offset) << c.in;
    }
  }
  auto [t, err] = ParseRFC1123Z("Wed, 01 Apr 2026 08:26:33 +0000");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(FormatRFC3339Nano(t), "2026-04-01T08:26:33Z");
}

TEST(Parse, RFC3339) {
  auto [t, err] = ParseRFC3339("2024-05-01T10:20:30.123456789123-07:00");
  ASSERT_EQ(err, nullptr);
  // A zone seven hours behind UTC puts the instant seven hours later than the same digits with Z.
  EXPECT_EQ(t.Unix(), 1714558830 + 7 * 3600);
  // Twelve fraction digits are accepted and the first nine kept.
  EXPECT_EQ(t.Nanosecond(), 123456789);
  EXPECT_EQ(t.Offset(), -7 * 3600);
  // In turn: a space for the T, no zone, a one-digit month, a day February lacks, and a point with
  // no digits after it.
  for (const char* bad : {"2024-05-01 10:20:30Z", "2024-05-01T10:20:30", "2024-5-01T10:20:30Z",
                          "2024-02-30T10:20:30Z", "2024-05-01T10:20:30.Z"}) {
    EXPECT_NE(ParseRFC3339(bad).err, nullptr) << bad;
  }
  auto [zero, zerr] = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_EQ(zerr, nullptr);
  EXPECT_TRUE(zero.IsZero());
}

// The local zone follows TZ as this program's users expect: a zone name or file, UTC when TZ is
// empty, and UTC as well when TZ names no zone file (not a POSIX rule read by the C library).
TEST(Time, LocalOffsetFollowsTZ) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const int64_t instant = 1'700'000'000;  // 2023-11-14, no daylight saving in the zones below
  struct Case {
    const char* tz;
    int offset;
  };
  // Without the zone database the name leads to no file, and the expected offset falls to 0.
  const bool haveKolkata = ::access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) == 0;
  // Read as a POSIX rule, XYZ-3 would be three hours east of UTC, or 10800; the 0 shows that no
  // such rule is applied.
  const Case cases[] = {
      {"", 0},
      {"UTC", 0},
      {"XYZ-3", 0},
      {":XYZ-3", 0},
      {"/nonexistent/zone", 0},
      {"Asia/Kolkata", haveKolkata ? 5 * 3600 + 1800 : 0},
      {":Asia/Kolkata", haveKolkata ? 5 * 3600 + 1800 : 0},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // An expectation rather than an assertion, so that a failure still reaches the code that
    // restores TZ.
    EXPECT_EQ(LocalOffset(instant), c.offset) << "TZ=" << c.tz;
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed again.
  if (before) {
    ::setenv("TZ", before->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace common::time
