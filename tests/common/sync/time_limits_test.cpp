/*
 * Pins the default time limits, the text that overrides them and the scaling of whole seconds to
 * shorter units. ParseTimeLimits starts from the limits it is given, replaces those named in a
 * comma-separated list of name=duration entries and hands back the entries it passed over through
 * an optional out parameter.
 */
#include "common/sync/time_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace common::sync {
namespace {

using namespace std::chrono_literals;

TEST(TimeLimits, ProductionValuesWithoutOverrides) {
  TimeLimits production;
  EXPECT_EQ(production.CommandConnection, 60s);
  EXPECT_EQ(production.AgentDial, 60s);
  EXPECT_EQ(production.AgentExchange, 60s);
  EXPECT_EQ(production.ShutdownGrace, 2s);
  EXPECT_EQ(production.DiskSecond, 1s);
  EXPECT_EQ(production.ServiceListing, 60s);
  EXPECT_EQ(production.StackResolution, 10s);
  EXPECT_EQ(ParseTimeLimits("", production), production);
}

TEST(TimeLimits, OverridesApplyAndBadEntriesAreSkipped) {
  struct Case {
    std::string text;
    TimeLimits want;
    // Rejected entries as written, joined by commas in input order; empty pieces between commas
    // are not reported.
    std::string skipped;
  } cases[] = {
      {"connection=2s,shutdownGrace=150ms", {.CommandConnection = 2s, .ShutdownGrace = 150ms}, ""},
      {"dial=1s,exchange=3s,diskSecond=50ms",
       {.AgentDial = 1s, .AgentExchange = 3s, .DiskSecond = 50ms},
       ""},
      {"serviceListing=300ms,serviceRefresh=2s",
       {.ServiceListing = 300ms, .ServiceRefresh = 2s},
       ""},
      {"stackResolution=1ms", {.StackResolution = 1ms}, ""},
      {",connection=5s,,", {.CommandConnection = 5s}, ""},
      // The unit is required; zero, negative, over an hour, unknown names and junk are skipped.
      {"connection=5", {}, "connection=5"},
      {"connection=0s,dial=-1s,exchange=3601s", {}, "connection=0s,dial=-1s,exchange=3601s"},
      {"Connection=1s,speed=1s,connection", {}, "Connection=1s,speed=1s,connection"},
      {"connection=1s2,dial= 1s", {}, "connection=1s2,dial= 1s"},
      {"exchange=3600s,connection=3600000ms",
       {.CommandConnection = 3600s, .AgentExchange = 3600s},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string skipped;
    EXPECT_EQ(ParseTimeLimits(c.text, TimeLimits{}, &skipped), c.want);
    EXPECT_EQ(skipped, c.skipped);
  }
}

TEST(TimeLimits, SecondsInShorterUnitsSaturate) {
  // The second argument is what one second becomes: 3s at 100ms each gives 300ms, and the sign is
  // kept.
  EXPECT_EQ(InUnits(3s, 1s), 3s);
  EXPECT_EQ(InUnits(3s, 100ms), 300ms);
  EXPECT_EQ(InUnits(-2s, 50ms), -100ms);
  // This many seconds cannot be held in 64-bit nanoseconds, so the result stops at the end of the
  // range on its side instead of overflowing.
  EXPECT_EQ(InUnits(std::chrono::seconds::max(), 1s), std::chrono::nanoseconds::max());
  EXPECT_EQ(InUnits(std::chrono::seconds::min(), 1s), std::chrono::nanoseconds::min());
}

}  // namespace
}  // namespace common::sync
