/*
 * Follows a logger Config from JSON text, through the accessors that fill in defaults, to the
 * CoreConfig of the structured core. Fields and accessors differ in more than case: c.MaxSize is
 * the raw setting, while c.maxSize() replaces an unusable value and writes the result back.
 * Decoding is lenient about odd levels and destinations, whereas encoding refuses a level that was
 * not set.
 */
#include "common/runtime/logger/config.h"

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/runtime/logger/core.h"

namespace common::runtime::logger {
namespace {

TEST(ConfigTest, DecodesItsKeysAndCustomFields) {
  Config c;
  ASSERT_EQ(
      json::Unmarshal(R"({"name":"n","filename":"/x.log","maxsize":3,"maxage":4,"maxbackups":2,
      "servicename":"S","serviceversion":"v","serviceowner":"o","commitid":"c","buildnumber":"b",
      "buildversion":"bv","environment":"e","filler":"f","logLevel":"debug","destination":"stdout",
      "format":"JSON","RelativeCallDepth":2})",
                      c),
      nullptr);
  EXPECT_EQ(c.Name, "n");
  EXPECT_EQ(c.FileName, "/x.log");
  EXPECT_EQ(c.MaxSize, 3);
  EXPECT_EQ(c.MaxAge, 4);
  EXPECT_EQ(c.MaxBackups, 2);
  EXPECT_EQ(c.ServiceName, "S");
  EXPECT_EQ(c.CommitSHA, "c");
  EXPECT_EQ(c.CurrentEnvironment, "e");
  EXPECT_EQ(c.LogLevel, DEBUG);
  EXPECT_EQ(c.Destination, STDOUT);
  EXPECT_TRUE(c.jsonFormat());
  EXPECT_EQ(c.RelativeCallDepth, 2);

  Config odd;
  // A level of the wrong type and a destination not accepted from JSON fall back to INFO and FILE
  // without failing the decode. MEMORY can therefore be set in code but not in a settings file.
  ASSERT_EQ(json::Unmarshal(R"({"logLevel":7,"destination":"MEMORY"})", odd), nullptr);
  EXPECT_EQ(odd.LogLevel, INFO);
  EXPECT_EQ(odd.Destination, FILE);
}

TEST(ConfigTest, EncodingNeedsSetLevelAndDestination) {
  Config c;
  EXPECT_NE(json::TryMarshal(c).err, nullptr) << "an unset level has no JSON value";
  c.LogLevel = WARN;
  c.Destination = DISCARD;
  auto [text, err] = json::TryMarshal(c);
  ASSERT_EQ(err, nullptr);
  EXPECT_NE(text.find(R"("logLevel":"WARN","destination":"DISCARD","format":"")"),
            std::string::npos)
      << text;
}

TEST(ConfigTest, AccessorsApplyAndStoreDefaults) {
  Config c;
  c.MaxSize = -3;
  c.MaxAge = 0;
  c.MaxBackups = 7;
  c.Destination = Destination(0, "");
  // Zero and negative values count as unset, so -3 becomes 20 and 0 becomes 30, while 7 is kept.
  // These calls must precede Clone() below, which sees the defaults only because they were stored.
  EXPECT_EQ(c.maxSize(), 20);
  EXPECT_EQ(c.maxAge(), 30);
  EXPECT_EQ(c.maxBackups(), 7);
  EXPECT_EQ(c.destination(), FILE);
  EXPECT_EQ(c.logLevel(), INFO);
  EXPECT_EQ(c.LogLevel, LogLevel{}) << "the level default is not stored";
  EXPECT_EQ(c.calldepth(), 0);
  const Config stored = c.Clone();
  EXPECT_EQ(stored.MaxSize, 20);
  EXPECT_EQ(stored.Destination, FILE);
}

TEST(CoreConfigTest, LevelAndOutputsOfTheStructuredCore) {
  struct Case {
    LogLevel level;
    Destination destination;
    Severity severity;
    std::vector<std::string> outputs;
  };
  const Case cases[] = {
      {LogLevel{}, FILE, Severity::Info, {}},
      {OFF, STDOUT, Severity::Info, {"stdout"}},
      {TRACE, STDERR, Severity::Debug, {"stderr"}},
      {FATAL, DISCARD, Severity::DPanic, {}},
      {WARN, MEMORY, Severity::Warn, {"memory://"}},
      {ERROR, Destination(9, ""), Severity::Error, {}},
  };
  // OFF maps to Info because the core has no level for silence; TRACE and FATAL take the nearest
  // severity. FILE, DISCARD and the unknown number 9 name no output.
  for (const auto& c : cases) {
    Config cfg;
    cfg.LogLevel = c.level;
    cfg.Destination = c.destination;
    const CoreConfig cc = GetCoreConfig(cfg);
    EXPECT_EQ(cc.level, c.severity);
    EXPECT_EQ(cc.outputs, c.outputs);
    EXPECT_TRUE(cc.sampling);
  }
  CoreConfig memory;
  memory.outputs = {"memory://"};
  EXPECT_EQ(Core::FromConfig(memory), nullptr) << "no such output";
}

}  // namespace
}  // namespace common::runtime::logger
