// Bytes of the text line and of both JSON forms.
#include <gtest/gtest.h>

#include "common/runtime/logger/core.h"
#include "common/runtime/logger/json_format.h"
#include "common/runtime/logger/one_line.h"
#include "common/runtime/logger/text_format.h"

namespace common::runtime::logger {
namespace {

using std::chrono::system_clock;
using namespace std::string_literals;

// The cast is needed because the tick of system_clock differs between platforms and may be coarser
// than a nanosecond, in which case the extra digits are cut off.
system_clock::time_point at(std::int64_t unixSeconds, std::int64_t nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(nanos)));
}

// 2024-03-05T09:08:07Z
constexpr std::int64_t kMarch5 = 1709629687;

TEST(TextFormatTest, TimeIsUtcWithMicroseconds) {
  // Digits below a microsecond are cut, not rounded: 999'999'999 ns prints as .999999 and does not
  // carry into second 08. Adding 18 hours to 09:08:07 passes midnight, so the date must move to
  // the 6th with the time at 03:08:07.
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {at(kMarch5, 5'000), "2024/03/05 09:08:07.000005"},
      {at(kMarch5, 999'999'999), "2024/03/05 09:08:07.999999"},
      {at(kMarch5 + 1, 0), "2024/03/05 09:08:08.000000"},
      {at(0, 0), "1970/01/01 00:00:00.000000"},
      {at(kMarch5 + 18 * 3600, 12'345'000), "2024/03/06 03:08:07.012345"},
  };
  for (const auto& [t, want] : cases) {
    std::string out;
    AppendTextTime(out, t);
    EXPECT_EQ(out, want);
  }
}

TEST(TextFormatTest, SourcePathKeepsTheLastTwoElements) {
  // The path is cut after the second slash from the right. "/a/b" has only two slashes, and the
  // first of them leads the path, so it stays whole, while "/x/a/b" loses its front. In "a//b" the
  // empty element between the slashes counts, which leaves "/b".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b/c/d", "c/d"}, {"dir/file", "dir/file"},
      {"file", "file"},   {"/a/b", "/a/b"},
      {"/x/a/b", "a/b"},  {"/work/main/src/config/cfg.cpp", "config/cfg.cpp"},
      {"a//b", "/b"},     {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ShortFileName(path), want) << path;
  // The one difference from ShortFileName among these paths: the leading slash is dropped as well.
  EXPECT_EQ(CallerFileName("/a/b"), "a/b");
  EXPECT_EQ(CallerFileName("dir/file"), "dir/file");
  EXPECT_EQ(CallerFileName("a/b/c/d"), "c/d");
}

TEST(TextFormatTest, LineLayout) {
  struct Case {
    std::string_view txn, level, message, want;
  };
  // Level names come padded to six characters and one space follows, so "INFO" is followed by
  // three spaces and the six-letter "Custom" by one. A message that already ends with a line feed
  // gets no second one, an empty message still gives a complete line, and an empty transaction
  // leaves two spaces in a row. Line feeds inside the message are kept at this stage.
  const Case cases[] = {
      {"vexmoor-plugin", INFO.name(), "Looking for JSON config file (/etc/x.json)",
       "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI vexmoor-plugin config/cfg.cpp:118: INFO   "
       "Looking for JSON "
       "config file (/etc/x.json)\n"},
      {"t", ERROR.name(), "ends with a line feed\n",
       "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI t config/cfg.cpp:118: ERROR  ends with a "
       "line feed\n"},
      {"t", WARN.name(), "",
       "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI t config/cfg.cpp:118: WARN   \n"},
      {"", DEBUG.name(), "two\nlines",
       "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI  config/cfg.cpp:118: DEBUG  two\nlines\n"},
      {"", "Custom", "x",
       "2024/03/05 09:08:07.000005 edge7 VIDUVUDA-RAVADI  config/cfg.cpp:118: Custom x\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendTextLine(out, at(kMarch5, 5'000), "edge7", "VIDUVUDA-RAVADI", c.txn, "config/cfg.cpp",
                   118, c.level, c.message);
    EXPECT_EQ(out, c.want);
  }
}

TEST(TextFormatTest, ControlCharactersAreEscapedTabAndLineFeedsKept) {
  struct Case {
    std::string in, want, wantOneLine;  // wantOneLine: with lineFeeds set; empty means as want
  };
  // The s suffix on the nul row keeps the text after the zero byte, which a plain literal would
  // lose on conversion to std::string. In UTF-8 the control characters U+0080 to U+009F are two
  // bytes starting with C2, so U+009B is escaped, while U+00A0 shares that lead byte but lies just
  // past the range and stays. A C2 as the last byte has no successor to look at and must pass
  // through unchanged.
  const Case cases[] = {
      {"plain text, tab\tkept, ümlaut €", "plain text, tab\tkept, ümlaut €", ""},
      {"cr\rFAKE.service", "cr\\rFAKE.service", ""},
      {"User=\x1b]0;t\x07", "User=\\x1b]0;t\\a", ""},
      {"nul\0bs\b ff\f vt\v us\x1f del\x7f"s, "nul\\x00bs\\b ff\\f vt\\v us\\x1f del\\x7f", ""},
      {"csi\u009b2J next\u0085 not C1: \u00a0\u00c2",
       "csi\\u009b2J next\\u0085 not C1: \u00a0\u00c2", ""},
      {"stack\n\tframe\n", "stack\n\tframe\n", "stack\\n\tframe\\n"},
      {"lone lead byte at the end \xc2", "lone lead byte at the end \xc2", ""},
  };
  for (const auto& c : cases) {
    // Each text runs in both modes. Only the row with line feeds expects different results, and
    // tabs survive either way.
    for (bool lineFeeds : {false, true}) {
      const std::string& want = lineFeeds && !c.wantOneLine.empty() ? c.wantOneLine : c.want;
      std::string out = "prefix\r " + c.in;  // the prefix is not the escape's to touch
      // 8 is the length of the prefix, counting the carriage return and the space. Escaping starts
      // there, so the raw carriage return before it must still be present afterwards.
      EscapeControls(out, 8, lineFeeds);
      EXPECT_EQ(out, "prefix\r " + want) << c.in << (lineFeeds ? " (line feeds too)" : "");
    }
  }
}

TEST(TextFormatTest, OneLinePrintsAsTheVerbWithLineFeedsEscaped) {
  // The wrapper works on the whole printed value, so line feeds inside the elements of a list are
  // escaped too. Without that, the first name would print as two lines, the second looking like a
  // log record.
  const std::vector<std::string> names = {"x\n2024/03/05 09:08:07.000005 FAKE", "cr\r"};
  EXPECT_EQ(fmt::Sprintf("table %v", OneLine{names}),
            "table [x\\n2024/03/05 09:08:07.000005 FAKE cr\\r]");
  // Only the wrapped argument is escaped; the same string passed bare keeps its line feed.
  const std::string name = "a\nb";
  EXPECT_EQ(fmt::Sprintf("%s|%s", OneLine{name}, name), "a\\nb|a\nb");
}

TEST(JSONFormatTest, StructuredRecord) {
  // 120 ms is written as .12, because trailing zeros of the fraction are dropped.
  const time::Time date = time::Time::FromUnix(kMarch5, 120'000'000);
  Service service{"VIDUVUDA-RAVADI", "1.2", "", "", "abc", "", "prod"};
  struct Case {
    Event event;
    Resource resource;
    std::string_view caller;
    Host host;
    Service service;
    std::string want;
  };
  Event plain;
  // The padding of the level name must not reach the record: Type comes out as "ERROR".
  plain.LogLevel = "ERROR ";
  plain.Message = "Unable to Parse Data bad \"quote\"\tand <tag> & \x01 \xff";
  Event full;
  full.Date = time::Time::FromUnix(1, 0);  // replaced by the record time
  full.Source = "src";
  full.LogLevel = "Audit";
  full.ID = "id-1";
  full.Description = "d";
  full.Duration = 42;
  full.Error = Error{"E1", "boom", "", "stack\n"};
  // The values are JSON text already and are inserted unquoted. In the structured record the
  // entries stand directly inside Event, sorted by key, so "a" precedes "b" although it was added
  // second.
  full.Data = {{"b", R"({"x":1})"}, {"a", "[1,2]"}};
  full.Audit = R"({"who":"me"})";
  Resource correlated;
  correlated.CorrelationID = "vexmoor-plugin";
  // Empty fields are left out of all the rows, including an empty caller, but Host, Service and
  // Resource appear even when they have no content. The fourth Resource value is the request id,
  // which is written last.
  const Case cases[] = {
      {plain,
       correlated,
       "handler/handler.cpp:12",
       {"edge7"},
       service,
       R"({"Caller":"handler/handler.cpp:12","Event":{"Date":"2024-03-05T09:08:07.12Z","Type":"ERROR",)"
       R"("Message":"Unable to Parse Data bad \"quote\"\tand <tag> & \u0001 \ufffd"},"Host":{"HostName":"edge7"},)"
       R"("Service":{"Name":"VIDUVUDA-RAVADI","Version":"1.2","CommitId":"abc","Environment":"prod"},)"
       R"("Resource":{"CorrelationId":"vexmoor-plugin"}})"
       "\n"},
      {full,
       Resource{"c", "p", "t", "r", "u", "co", "s", "a", "e"},
       "",
       {"edge7"},
       service,
       R"({"Event":{"Date":"2024-03-05T09:08:07.12Z","Source":"src","Type":"Audit","Id":"id-1","Description":"d",)"
       R"("Duration":42,"Error":{"ID":"E1","Message":"boom","StackTrace":"stack\n"},"a":[1,2],"b":{"x":1},)"
       R"("Audit":{"who":"me"}},"Host":{"HostName":"edge7"},)"
       R"("Service":{"Name":"VIDUVUDA-RAVADI","Version":"1.2","CommitId":"abc","Environment":"prod"},)"
       R"("Resource":{"ClientId":"c","PartnerId":"p","CorrelationId":"t","UserId":"u","CompanyId":"co",)"
       R"("SiteId":"s","AgentId":"a","EndpointId":"e","RequestId":"r"}})"
       "\n"},
      {Event{},
       Resource{},
       "x.cpp:1",
       {},
       {},
       R"({"Caller":"x.cpp:1","Event":{"Date":"2024-03-05T09:08:07.12Z"},"Host":{},"Service":{},"Resource":{}})"
       "\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONRecord(out, c.caller, c.event, date, c.host, c.service, c.resource);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JSONFormatTest, PlainFormUsesItsOwnKeysAndHtmlEscaping) {
  // The plain form differs from the structured one in several keys: the error has Id, not ID, the
  // resource has CorrelationID, not CorrelationId, and the data sits under its own Data key. It
  // also keeps the event's own date and escapes <, > and &.
  LogContent content;
  content.Event.Date = time::Time::FromUnix(kMarch5, 5'000);
  content.Event.LogLevel = "INFO";
  content.Event.Message = "a<b>&c";
  content.Event.Error = Error{"E1", "", "T", ""};
  content.Event.Data = {{"k", "true"}};
  content.Resource.CorrelationID = "txn";
  content.Resource.RequestID = "req";
  EXPECT_EQ(
      PlainJSON(content),
      R"({"Event":{"Date":"2024-03-05T09:08:07.000005Z","Type":"INFO","Message":"a\u003cb\u003e\u0026c",)"
      R"("Error":{"Id":"E1","Type":"T"},"Data":{"k":true}},"Resource":{"CorrelationID":"txn","RequestID":"req"}})");
  // The date is the one event field written even when unset, as the zero time in year 1.
  EXPECT_EQ(PlainJSON(LogContent{}), R"({"Event":{"Date":"0001-01-01T00:00:00Z"},"Resource":{}})");
}

TEST(ResourceTest, FromContextOrTransaction) {
  // Without a context the resource holds the transaction alone.
  const Resource none = ResourceFromContext(nullptr, "txn");
  EXPECT_EQ(none.CorrelationID, "txn");
  EXPECT_EQ(none.ClientID, "");
  RequestContext ctx;
  ctx.ClientID = "c";
  ctx.RequestID = "r";
  EXPECT_EQ(ResourceFromContext(&ctx, "txn").CorrelationID, "txn")
      << "empty TransactionID: the call's";
  // Once the context has its own transaction, that one wins over the argument of the call.
  ctx.TransactionID = "ctx-txn";
  const Resource r = ResourceFromContext(&ctx, "txn");
  EXPECT_EQ(r.CorrelationID, "ctx-txn");
  EXPECT_EQ(r.ClientID, "c");
  EXPECT_EQ(r.RequestID, "r");
}

TEST(SamplerTest, FirstHundredPerSecondThenEveryHundredth) {
  Sampler s;
  // t0 is a whole number of seconds in nanoseconds, and the loop below adds at most 1000 ns, so
  // its calls share one second.
  const std::int64_t t0 = 1'000'000'000'000;
  int passed = 0;
  std::vector<int> passedAfterFirst;
  for (int i = 1; i <= 1000; ++i) {
    if (s.Allow(Severity::Info, t0 + i)) {
      ++passed;
      if (i > 100) passedAfterFirst.push_back(i);
    }
  }
  // Calls 1 to 100 pass, then 200, 300 and so on up to 1000, which adds 9 and gives 109.
  EXPECT_EQ(passed, 109);
  EXPECT_EQ(passedAfterFirst.front(), 200);
  EXPECT_EQ(passedAfterFirst.back(), 1000);
  EXPECT_TRUE(s.Allow(Severity::Error, t0 + 2000)) << "levels are counted apart";
  // The first call came at t0 + 1. This one is two nanoseconds short of a full second later and
  // still counts as call 1001, which is dropped; the next is exactly one second after the first.
  EXPECT_FALSE(s.Allow(Severity::Info, t0 + 999'999'999));
  EXPECT_TRUE(s.Allow(Severity::Info, t0 + 1'000'000'001)) << "a new second starts a new count";
}

}  // namespace
}  // namespace common::runtime::logger
