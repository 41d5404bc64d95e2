/*
 * Drives the configuration loader from files in a temporary directory to the holder that publishes
 * the result. LoadConfig reads a main file within a size limit, decodes its JSON, adds the events
 * of included files, fills in a polling default and puts the result in the holder; on failure it
 * returns an error with a null configuration and leaves the holder as it was. ReloadConfig does
 * the same for the path loaded first, so a load has to come before it. Outcomes are read from the
 * returned pair, the holder and the log file, and a final test runs the holder alone under
 * concurrent readers.
 */
#include "config/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/logger/logger.h"
#include "support/temp_dir.h"

namespace config {
namespace {

namespace logger = common::runtime::logger;
using support::TempDir;
using ::testing::HasSubstr;

constexpr char kSource[] = "loader-test";

// A loader over its own holder, logging at debug level into a file of the test's directory.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    logger::Config settings;
    // The running number is static because gtest builds a new fixture object for each test; it
    // gives every fixture in the process a logger name of its own.
    settings.Name = "loader-test-" + std::to_string(++instances_);
    settings.FileName = dir_ / "test.log";
    settings.LogLevel = logger::DEBUG;
    settings.Destination = logger::FILE;
    auto [log, err] = logger::Create(settings);
    EXPECT_EQ(err, nullptr);
    log_ = log;
  }

  Loader makeLoader() {
    // The lambda captures the fixture and the loader publishes into holder_, so a loader made here
    // must not outlive the fixture.
    return Loader(holder_, [this]() -> logger::Log& { return *log_; });
  }

  // Loads the given main file content (with files written beside it first).
  LoadResult load(const std::string& content) {
    return makeLoader().LoadConfig(dir_.Write("main.json", content), kSource);
  }

  // An unreadable log counts as empty text, so a search for an expected line fails instead of an
  // empty optional being dereferenced.
  std::string logText() { return support::ReadFile(dir_ / "test.log").value_or(""); }

  static inline int instances_ = 0;
  TempDir dir_;
  SConfig holder_;
  logger::Log* log_ = nullptr;
};

TEST_F(LoaderTest, DecodingRules) {
  struct Case {
    std::string name;
    std::string content;
    bool ok;
    // Called only after a successful load; the empty default lets the failing cases leave it out.
    std::function<void(const model::Config&)> check = [](const model::Config&) {};
  };
  // Only the first JSON value of the main file counts. Keys match in any letter case, and of
  // several spellings the last in the text wins: 1, 2, 3 gives 3. A null or an unknown key leaves
  // the defaults in place. Integer fields take plain whole numbers only, so 5.0 and 1e2 fail like
  // 5.5, and 2147483648 is one more than a signed 32-bit field can hold.
  const Case cases[] = {
      {"empty object", "{}", true, [](const model::Config& c) { EXPECT_EQ(c, model::Config{}); }},
      {"top-level null", "null", true,
       [](const model::Config& c) { EXPECT_EQ(c, model::Config{}); }},
      {"logLevel absent stays unset, not ERROR", R"({"maxLogFileSizeInMB":3})", true,
       [](const model::Config& c) {
         EXPECT_EQ(c.LogLevel, logger::LogLevel{});
         EXPECT_EQ(c.MaxLogFileSizeInMB, 3);
       }},
      {"trailing text after the first value",
       R"({"oldLogFileToKeep":4} {"oldLogFileToKeep":5} junk)", true,
       [](const model::Config& c) { EXPECT_EQ(c.OldLogFileToKeep, 4); }},
      {"keys in other letter case",
       R"({"LOGLEVEL":"debug","Events":[{"NAME":"e"}],"AGENTPATH":{"DATA":"/d"}})", true,
       [](const model::Config& c) {
         EXPECT_EQ(c.LogLevel, logger::DEBUG);
         ASSERT_EQ(c.Events.size(), 1u);
         EXPECT_EQ(c.Events[0].Name, "e");
         EXPECT_EQ(c.AgentPath.Data, "/d");
       }},
      {"exact key wins over a folded one",
       R"({"OldLogFileToKeep":1,"oldLogFileToKeep":2,"OLDLOGFILETOKEEP":3})", true,
       [](const model::Config& c) { EXPECT_EQ(c.OldLogFileToKeep, 3); }},
      {"null leaves zero", R"({"serviceLimit":null,"events":null,"pluginPath":null})", true,
       [](const model::Config& c) { EXPECT_EQ(c, model::Config{}); }},
      {"a null event is an empty event", R"({"events":[null]})", true,
       [](const model::Config& c) {
         ASSERT_EQ(c.Events.size(), 1u);
         EXPECT_EQ(c.Events[0], model::Event{});
       }},
      {"64-bit size", R"({"maxLogFileSizeInMB":4294967296})", true,
       [](const model::Config& c) { EXPECT_EQ(c.MaxLogFileSizeInMB, 4294967296); }},
      {"unknown keys ignored", R"({"whatever":{"a":[1,2]},"serviceLimit":7})", true,
       [](const model::Config& c) { EXPECT_EQ(c.ServiceLimit, 7); }},
      {"every field",
       R"({"pluginPath":{"shutdown":"/s","wmi":"/w","reloadConfig":"/r"},"agentPath":{"data":"/d"},
          "logLevel":"WARN","maxLogFileSizeInMB":2,"oldLogFileToKeep":3,"thresholdServiceInSec":4,
          "thresholdFreqServiceInMultiples":5,"shutdownTimeout":"1m","filesystemColdstartDelaySec":6,
          "registryColdstartDelaySec":7,"registryPluginAPIpath":"/reg","missedKeysPollIntervalMilSec":8,
          "coldStartPartLen":9,"filesystemPluginAPIpath":"/fs","filesystemPollingIntervalMilSec":10,
          "EnableSecDescOnNamedPipe":true,"serviceLimit":11,"snapshotDiffThreshold":12,"maxRetryAttempt":13,
          "enablePluginDataPersist":true,"performPluginSync":true,"assetSnapshotMaxAgeSec":14,
          "events":[{"name":"n","pluginPaths":["/p1","/p2"],"brokerPath":"/b","type":"disk",
            "wmi":{"eventType":"et","class":"c","targetInstance":"t","condition":"co","pollingIntervalInSec":15,"namespace":"ns"},
            "api":{"path":"/x","valueNames":["v"],"notificationType":"nt","watchForChild":16,"pollingIntervalInSec":17,
              "sendFullSnapshotInSeconds":18,"thresholdServiceInSec":19,"thresholdDelayedServiceInSec":20,
              "thresholdFreqServiceInMultiples":21,"discardServices":["d"],"alertServices":["a"],"delayedServices":["l"]},
            "sendSnapShotOnStartUp":true,"delayInSecToSendEvent":22}]})",
       true,
       [](const model::Config& c) {
         // The numbers run from 2 to 22 without a repeat, so a value decoded into the wrong
         // numeric field shows up as a mismatch.
         model::Config want;
         want.PluginPath = {"/s", "/w", "/r"};
         want.AgentPath = {"/d"};
         want.LogLevel = logger::WARN;
         want.MaxLogFileSizeInMB = 2;
         want.OldLogFileToKeep = 3;
         want.ThresholdServiceInSec = 4;
         want.ThresholdFreqServiceInMultiples = 5;
         want.ShutdownTimeout = "1m";
         want.FilesystemColdstartDelaySec = 6;
         want.RegistryColdstartDelaySec = 7;
         want.RegistryPluginAPIpath = "/reg";
         want.MissedKeysPollIntervalMilSec = 8;
         want.ColdStartPartLen = 9;
         want.FilesystemPluginAPIpath = "/fs";
         want.FilesystemPollingIntervalMilSec = 10;
         want.EnableSecDescOnNamedPipe = true;
         want.ServiceLimit = 11;
         want.SnapshotDiffThreshold = 12;
         want.MaxRetryAttempt = 13;
         want.EnablePluginDataPersist = true;
         want.PerformPluginSync = true;
         want.AssetSnapshotMaxAgeSec = 14;
         model::Event e;
         e.Name = "n";
         e.PluginPaths = {"/p1", "/p2"};
         e.BrokerPath = "/b";
         e.Type = "disk";
         // WMI and API are filled by position: reordering the members of those structs changes
         // which field each value here stands for.
         e.WMI = {"et", "c", "t", "co", 15, "ns"};
         e.API = {"/x", {"v"}, "nt", 16, 17, 18, 19, 20, 21, {"d"}, {"a"}, {"l"}};
         e.SendSnapShotOnStartUp = true;
         e.DelayInSecToSendEvent = 22;
         want.Events = {e};
         EXPECT_EQ(c, want);
       }},
      {"empty file", "", false},
      {"white space only", " \n\t", false},
      {"truncated", R"({"events":[{"name":"x")", false},
      {"fraction into an integer", R"({"events":[{"api":{"pollingIntervalInSec":5.5}}]})", false},
      {"whole number with a fraction part", R"({"serviceLimit":5.0})", false},
      {"exponent into an integer", R"({"serviceLimit":1e2})", false},
      {"text into an integer", R"({"events":[{"api":{"pollingIntervalInSec":"5"}}]})", false},
      {"beyond 32 bits", R"({"oldLogFileToKeep":2147483648})", false},
      {"wrong type in a field nothing reads", R"({"shutdownTimeout":60})", false},
      {"number into a boolean", R"({"performPluginSync":1})", false},
      {"object for a list", R"({"includes":{"a":"b"}})", false},
      {"top-level array", "[]", false},
      {"malformed", R"({"serviceLimit":})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new holder for each case, so a null from Get() proves that this very load published
    // nothing.
    SConfig holder;
    Loader loader(holder, [this]() -> logger::Log& { return *log_; });
    auto [cfg, err] = loader.LoadConfig(dir_.Write("case.json", c.content), kSource);
    if (!c.ok) {
      EXPECT_NE(err, nullptr);
      EXPECT_EQ(cfg, nullptr);
      EXPECT_EQ(holder.Get(), nullptr) << "a failed load must not touch the holder";
      continue;
    }
    // The message is evaluated only when the assertion fails, so a null err is not dereferenced.
    ASSERT_EQ(err, nullptr) << err->Error();
    ASSERT_NE(cfg, nullptr);
    // This compares pointers: the caller receives the same object that was published, not an equal
    // copy.
    EXPECT_EQ(cfg, holder.Get());
    c.check(*cfg);
  }
}

TEST_F(LoaderTest, PerfProcessPollingDefault) {
  auto [cfg, err] = load(R"({"events":[
      {"name":"perfProcess"},
      {"name":"perfProcess","api":{"pollingIntervalInSec":-4}},
      {"name":"perfProcess","api":{"pollingIntervalInSec":3}},
      {"name":"PerfProcess"},
      {"name":"perfProcess "},
      {"name":"disk"}]})");
  ASSERT_EQ(err, nullptr);
  std::vector<int32_t> intervals;
  for (const auto& e : cfg->Events) intervals.push_back(e.API.PollingIntervalInSec);
  // An event named exactly perfProcess gets 10 when its interval is missing or negative, and keeps
  // a positive one such as 3. Another letter case or a trailing space makes it a different name,
  // so the last three stay at 0.
  EXPECT_EQ(intervals, (std::vector<int32_t>{10, 10, 3, 0, 0, 0}));
}

TEST_F(LoaderTest, LogsTheLoadAndItsFailure) {
  const std::string path = dir_ / "missing.json";
  auto [cfg, err] = makeLoader().LoadConfig(path, kSource);
  ASSERT_NE(err, nullptr);
  const std::string log = logText();
  // The source text passed by the caller stands in front of the source file that wrote the line.
  EXPECT_THAT(log, HasSubstr(" loader-test config/loader.cpp:"));
  // Level names are padded to five characters and followed by two spaces, which is why INFO has
  // three blanks after it and ERROR two.
  EXPECT_THAT(log, HasSubstr("INFO   Looking for JSON config file (" + path + ")\n"));
  EXPECT_THAT(log, HasSubstr("ERROR  Unable to Parse Data Reading configuration from JSON (" +
                             path + ") failed: " + err->Error() + "\n"));
}

// The file errors reach standard output at start-up and the reload answer, so they read like the
// platform's own: operation, path, and the reason in lower case. Only regular files within the
// size limit are read, and nothing else blocks or is read without bound.
TEST_F(LoaderTest, FileErrorTexts) {
  const std::string missing = dir_ / "missing.json";
  // Writing sub/x creates the directory as well; the returned path is then cut back to the length
  // of the directory's own path.
  const std::string directory = dir_.Write("sub/x", "").substr(0, (dir_ / "sub").size());
  const std::string fifo = dir_ / "fifo.json";  // nobody ever writes it
  // A plain open for reading would block on a FIFO without a writer, so a loader that did not turn
  // it away would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: one byte over the limit costs no disk space.
  const std::string oversized = dir_.Write("oversized.json", "");
  ASSERT_EQ(::truncate(oversized.c_str(), static_cast<off_t>(kMaxConfigFileBytes) + 1), 0);
  // These 100 blanks test both sides of the limit: 99 refuses them and 100 accepts them, so a file
  // of exactly the limit is allowed.
  const std::string atLimit = dir_.Write("small.json", std::string(100, ' '));
  struct Case {
    std::string path;
    std::size_t limit;
    // The whole message, in which the limit appears in MiB for the production value and in bytes
    // for the small ones.
    std::string text;
  };
  const Case cases[] = {
      {missing, kMaxConfigFileBytes, "open " + missing + ": no such file or directory"},
      {"", kMaxConfigFileBytes, "open : no such file or directory"},
      {directory, kMaxConfigFileBytes, "read " + directory + ": is a directory"},
      {fifo, kMaxConfigFileBytes, "open " + fifo + ": not a regular file"},
      {"/dev/zero", kMaxConfigFileBytes, "open /dev/zero: not a regular file"},
      {oversized, kMaxConfigFileBytes,
       "read " + oversized + ": file is larger than the limit of 64 MiB"},
      {atLimit, 99, "read " + atLimit + ": file is larger than the limit of 99 bytes"},
      // Its size reads as 0; the limit holds while reading.
      {"/proc/self/status", 16,
       "read /proc/self/status: file is larger than the limit of 16 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [content, err] = readCfgFile(c.path, c.limit);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), c.text);
  }
  // readCfgFile returns raw content without decoding it, so a file of blanks succeeds here
  // although LoadConfig would reject it.
  auto [content, err] = readCfgFile(atLimit, 100);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(content.size(), 100u);
}

TEST_F(LoaderTest, IncludesAppendTheirEventsInOrder) {
  // Members in file order (not sorted); a repeated member replaces the earlier list in its place.
  const std::string first = dir_.Write(
      "inc/first.json",
      R"({"z":[{"name":"z0"}],"b":[{"name":"b1"},{"name":"b2"}],"a":[{"name":"a1"}],"z":[{"name":"z1"}]})");
  // The null list under y adds no events and does not spoil the list beside it.
  const std::string second =
      dir_.Write("inc/second.json", R"({"x":[{"name":"perfProcess"}],"y":null})");
  const std::string empty = dir_.Write("inc/null.json", "null");
  // Includes are stricter than the main file: a second value after the first makes the whole
  // include fail, so t1 must not appear.
  const std::string trailing = dir_.Write("inc/trailing.json", R"({"t":[{"name":"t1"}]} {})");
  const std::string texts = dir_.Write("inc/texts.json", R"({"t":["not","events"]})");
  // An include is an object whose members are event lists. Here "includes" is just one more
  // member, and its strings are not events, so includes do not nest.
  const std::string nested = dir_.Write("inc/nested.json", R"({"includes":[")" + first + R"("]})");
  const std::string array = dir_.Write("inc/array.json", R"([{"name":"arr"}])");
  const std::string missing = dir_ / "inc/missing.json";
  const std::string fifo = dir_ / "inc/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An include that cannot be opened or decoded is logged and skipped, and the load as a whole
  // still succeeds. The good files are mixed with bad ones to show that those after a failure are
  // still read.
  auto [cfg, err] =
      load(R"({"events":[{"name":"main"}],"includes":[")" + first + R"(",")" + missing + R"(",")" +
           fifo + R"(",")" + trailing + R"(",")" + second + R"(",")" + texts + R"(",")" + nested +
           R"(",")" + array + R"(",")" + empty + R"(",")" + first + R"("]})");
  ASSERT_EQ(err, nullptr) << err->Error();
  // main comes from the main file. first.json then gives z1 in the place of z0, followed by b1, b2
  // and a1; second.json gives perfProcess, at index 5; the repeated first.json gives its four
  // names again. That makes ten in all.
  std::vector<std::string> names;
  for (const auto& e : cfg->Events) names.push_back(e.Name);
  // A file's members in file order; a file listed twice counts twice.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "z1", "b1", "b2", "a1", "perfProcess", "z1",
                                             "b1", "b2", "a1"}));
  EXPECT_EQ(cfg->Events[5].API.PollingIntervalInSec, 10)
      << "the polling default applies to included events";

  const std::string log = logText();
  EXPECT_THAT(log, HasSubstr("DEBUG  Couldn't open config include file " + missing + ", error: "));
  EXPECT_THAT(log, HasSubstr("DEBUG  Couldn't open config include file " + fifo + ", error: open " +
                             fifo + ": not a regular file\n"));
  for (const auto& skipped : {trailing, texts, nested, array}) {
    EXPECT_THAT(
        log, HasSubstr("DEBUG  Couldn't unmarshal config include file " + skipped + " , error: "));
  }
  // A file holding just null is a valid include without events, so it leaves no complaint in the
  // log.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("include file " + empty)));
}

TEST_F(LoaderTest, ReloadReadsTheFirstPathAndKeepsTheOldConfigurationOnFailure) {
  // One loader is used throughout, because ReloadConfig takes no path and depends on an earlier
  // LoadConfig.
  Loader loader = makeLoader();
  auto [none, noPathErr] = loader.ReloadConfig(kSource);
  EXPECT_NE(noPathErr, nullptr) << "nothing to reload before the first load";

  const std::string path = dir_.Write("reload.json", R"({"serviceLimit":1})");
  auto [first, err] = loader.LoadConfig(path, kSource);
  ASSERT_EQ(err, nullptr);

  // Valid JSON with text in an integer field, so the reload gets as far as decoding and fails
  // there.
  dir_.Write("reload.json", R"({"serviceLimit":"broken"})");
  auto [failed, reloadErr] = loader.ReloadConfig(kSource);
  EXPECT_NE(reloadErr, nullptr);
  EXPECT_EQ(failed, nullptr);
  // Still the pointer from the first load: the holder changes only after a load has succeeded.
  EXPECT_EQ(holder_.Get(), first);

  // A later load of another file does not change what a reload reads.
  auto [other, otherErr] =
      loader.LoadConfig(dir_.Write("other.json", R"({"serviceLimit":9})"), kSource);
  ASSERT_EQ(otherErr, nullptr);
  dir_.Write("reload.json", R"({"serviceLimit":2})");
  auto [second, secondErr] = loader.ReloadConfig(kSource);
  ASSERT_EQ(secondErr, nullptr);
  // The 2 comes from reload.json; a 9 would mean that the path of the later load had been taken
  // over.
  EXPECT_EQ(second->ServiceLimit, 2);
  EXPECT_EQ(holder_.Get(), second);
  // A reload publishes a new object and leaves the old one as it was, so code that still holds the
  // earlier pointer keeps reading consistent values.
  EXPECT_EQ(first->ServiceLimit, 1) << "a published configuration never changes";
}

TEST(SConfig, ReadersSeeWholeConfigurationsWhileOneIsReplaced) {
  SConfig holder;
  // Three parts are derived from i so that a reader can recognise a mixture: 10 gives a limit of
  // 10, a keep count of 10 and 10 % 7 = 3 events.
  auto make = [](int32_t i) {
    auto cfg = std::make_shared<model::Config>();
    cfg->ServiceLimit = i;
    cfg->OldLogFileToKeep = i;
    cfg->Events.resize(static_cast<std::size_t>(i % 7));
    return std::shared_ptr<const model::Config>(cfg);
  };
  // Needed before the readers start, since they dereference Get() without a null check and an
  // unfilled holder returns null.
  holder.ReplaceConfig(make(0));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Taken once for each pass. Calling Get() anew for each field could mix two configurations
        // and count a tear that never happened. The pointer also keeps the object alive if it is
        // replaced during the checks.
        auto cfg = holder.Get();
        if (cfg->ServiceLimit != cfg->OldLogFileToKeep ||
            cfg->Events.size() != static_cast<std::size_t>(cfg->ServiceLimit % 7)) {
          ++torn;
        }
      }
    });
  }
  for (int32_t i = 1; i <= 2000; ++i) holder.ReplaceConfig(make(i));
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(holder.Get()->ServiceLimit, 2000);
}

}  // namespace
}  // namespace config
