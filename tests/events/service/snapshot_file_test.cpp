/*
 * Checks how a service listing turns into JSON, where that JSON is kept on disk and what comes
 * back when it is read. getFilePath derives the snapshot's place from the configuration path,
 * dumpSnapshotIntoFile writes there, readSnapshotFromFile gives the map back, and
 * SnapshotFileIsAsWritten tells whether the file on disk is still the last one written. A failed
 * read shows as an empty map and a failed write as false, each with an "Unable to" log line, so
 * the file tests capture the log as well as looking at results. The tests that set the umask put
 * it back, since it belongs to the whole process.
 */
#include "events/service/snapshot_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "events/service/asset_collection.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

using support::LogCapture;

// The path holds <, > and & on purpose, so each test that encodes this service also passes through
// the escaping of those characters. LogOnAs stays empty, which keeps it out of the JSON until a
// test sets it.
Service cron() {
  Service s;
  s.Name = "cron.service";
  s.DisplayName = "cron";
  s.ExecutablePath = "/usr/sbin/cron -f <x> & y";
  s.StartupType = "simple";
  s.ServiceStatus = "running";
  return s;
}

TEST(ServiceJSON, EmptyTextsLeftOutBooleansAndNumbersAlwaysWritten) {
  EXPECT_EQ(common::json::Marshal(Service{}),
            R"({"isNewService":false,"stopEnableAction":false,"delayedAutoStart":false,)"
            R"("win32ExitCode":0,"serviceSpecificExitCode":0,"winServiceType":0})");
  Service s = cron();
  s.LogOnAs = "root";
  // Whole strings are compared, so the order of the members is checked too: isNewService comes
  // between startupType and serviceStatus.
  EXPECT_EQ(common::json::Marshal(s),
            R"({"serviceName":"cron.service","displayName":"cron",)"
            R"("executablePath":"/usr/sbin/cron -f \u003cx\u003e \u0026 y","startupType":"simple",)"
            R"("isNewService":false,"serviceStatus":"running","logOnAs":"root",)"
            R"("stopEnableAction":false,"delayedAutoStart":false,"win32ExitCode":0,)"
            R"("serviceSpecificExitCode":0,"winServiceType":0})");
}

TEST(AssetCollectionJSON, TheMembersTheAgentExpects) {
  AssetCollection c;
  // The second argument is in nanoseconds: 120000000 is 0.12 s, written as ".12" with the trailing
  // zeros dropped. The install time is left unset and comes out as year 1.
  c.CreateTimeUTC = common::time::Time::FromUnix(1767225600, 120000000);
  c.CreatedBy = kCreatedBy;
  Service s;
  s.Name = "a.service";
  // Unlike in a Service, empty texts of the collection are written ("friendlyName":""), and lists
  // that were never set are written as null.
  c.Services = {s};
  EXPECT_EQ(
      common::json::Marshal(c),
      R"({"createTimeUTC":"2026-01-01T00:00:00.12Z","agentInstalledUTC":"0001-01-01T00:00:00Z",)"
      R"("createdBy":"/agent/plugin/vexmoors","friendlyName":"","rolesFeatures":null,)"
      R"("services":[{"serviceName":"a.service","isNewService":false,"stopEnableAction":false,)"
      R"("delayedAutoStart":false,"win32ExitCode":0,"serviceSpecificExitCode":0,)"
      R"("winServiceType":0}],"gatewayStatus":"","virtualType":"","references":null})");
}

TEST(SnapshotFilePath, BesideTheConfigurationFileNeverOverIt) {
  struct Case {
    std::string config;
    std::string want;
  };
  // Three rules are at work on the last path component. Where it contains the usual configuration
  // name, that part alone is swapped, so "my-" and ".bak" survive. Any other name, or none as in
  // "conf/", gives way to service_snapshot.json as a whole. If the result would equal the
  // configuration path itself, ".snapshot" is appended so that the snapshot cannot overwrite it.
  const Case cases[] = {
      {"", "service_snapshot.json"},
      {"vexmoors_agent_plugin_cfg.json", "service_snapshot.json"},
      {"/opt/agent/config/vexmoors_agent_plugin_cfg.json",
       "/opt/agent/config/service_snapshot.json"},
      // Only the file name is looked at, never a directory of the same name.
      {"/x/vexmoors_agent_plugin_cfg.json.d/vexmoors_agent_plugin_cfg.json",
       "/x/vexmoors_agent_plugin_cfg.json.d/service_snapshot.json"},
      {"D/vexmoors_agent_plugin_cfg.json.d/c.json",
       "D/vexmoors_agent_plugin_cfg.json.d/service_snapshot.json"},
      {"/opt/vexmoors_agent_plugin_cfg.json/my-vexmoors_agent_plugin_cfg.json.bak",
       "/opt/vexmoors_agent_plugin_cfg.json/my-service_snapshot.json.bak"},
      {"/etc/plugin/settings.json", "/etc/plugin/service_snapshot.json"},
      {"settings.json", "service_snapshot.json"},
      {"conf/", "conf/service_snapshot.json"},
      {"/etc/plugin/service_snapshot.json", "/etc/plugin/service_snapshot.json.snapshot"},
      {"service_snapshot.json", "service_snapshot.json.snapshot"},
  };
  for (const auto& c : cases) EXPECT_EQ(getFilePath(c.config), c.want) << c.config;
}

TEST(SnapshotFile, WrittenSortedWithMode0644AndReadBack) {
  support::TempDir dir;
  LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  Service b = cron();
  b.Name = "b.service";
  // b is given before a, so a file that starts with a.service shows sorting and not the order of
  // insertion.
  ServiceSnapshot snapshot{{"b.service", b}, {"a.service", Service{}}};
  snapshot["a.service"].Name = "a.service";
  dumpSnapshotIntoFile("txn", path, snapshot);
  auto content = support::ReadFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->find(R"({"a.service":{"serviceName":"a.service",)"), 0u) << *content;
  EXPECT_LT(content->find("\"a.service\""), content->find("\"b.service\""));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(readSnapshotFromFile("txn", path), snapshot);

  // No snapshot and an empty one are different texts, "null" and "{}". Reading "null" is no error:
  // it gives an empty map, and the log check below finds no complaint.
  dumpSnapshotIntoFile("txn", path, std::nullopt);
  EXPECT_EQ(support::ReadFile(path), "null");
  EXPECT_TRUE(readSnapshotFromFile("txn", path).empty());
  dumpSnapshotIntoFile("txn", path, ServiceSnapshot{});
  EXPECT_EQ(support::ReadFile(path), "{}");
  EXPECT_FALSE(log.Contains("Unable"));
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A new file is made as any file of the process (0644 less the umask); a replaced one keeps the
// mode its owner gave it.
// A poll that takes the last listing again writes the file only when it is no longer the one
// written last: removed, replaced, or changed in place by someone else.
TEST(SnapshotFile, KnowsWhetherItIsStillTheFileWrittenLast) {
  LogCapture log;
  support::TempDir dir;
  const std::string path = dir / "service_snapshot.json";
  ServiceSnapshot snapshot;
  snapshot["a.service"].Name = "a.service";
  EXPECT_FALSE(SnapshotFileIsAsWritten(path));  // never written
  const struct {
    const char* what;
    std::function<void()> act;
  } others[] = {
      {"removed", [&] { std::filesystem::remove(path); }},
      {"replaced by a copy",
       [&] {
         std::filesystem::copy_file(path, dir / "copy");
         // The copy has the same bytes, so comparing contents would not notice it; only the
         // identity of the file differs.
         std::filesystem::rename(dir / "copy", path);
       }},
      {"appended to", [&] { std::ofstream(path, std::ios::app) << " "; }},
      {"changed in place, the same size",
       [&] {
         // Within the file times' resolution the new time is set, not waited for.
         const auto before = std::filesystem::last_write_time(path);
         // Opened for both reading and writing, the file is not truncated, so "[" overwrites the
         // first byte and the size stays the same. The temporary stream closes at the end of this
         // statement, before the time is set; a later write would replace that time.
         std::fstream(path, std::ios::in | std::ios::out) << "[";
         std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
       }},
      {"emptied", [&] { std::ofstream(path, std::ios::trunc).flush(); }},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    // Each round starts with a new write, which undoes the previous round's change, so every kind
    // of change is judged alone.
    ASSERT_TRUE(dumpSnapshotIntoFile("t", path, snapshot));
    EXPECT_TRUE(SnapshotFileIsAsWritten(path));
    // Another writer in this process (a second service event) is no stranger.
    ASSERT_TRUE(dumpSnapshotIntoFile("t", path, snapshot));
    EXPECT_TRUE(SnapshotFileIsAsWritten(path));
    other.act();
    EXPECT_FALSE(SnapshotFileIsAsWritten(path));
  }
}

TEST(SnapshotFile, ANewFileHonoursTheUmaskAReplacedOneKeepsItsMode) {
  support::TempDir dir;
  LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  auto modeOf = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  // With this umask a new file gets 0644 less 077, which is 0600.
  const mode_t saved = ::umask(077);
  dumpSnapshotIntoFile("txn", path, ServiceSnapshot{{"a", cron()}});
  ::umask(saved);
  EXPECT_EQ(modeOf(), 0600u);
  // None of these modes is the default 0644, so a replacement that took the default instead of the
  // old file's mode would show.
  for (mode_t chosen : {0640u, 0604u, 0600u}) {
    ASSERT_EQ(::chmod(path.c_str(), chosen), 0);
    dumpSnapshotIntoFile("txn", path, ServiceSnapshot{});
    EXPECT_EQ(modeOf(), chosen);
    EXPECT_EQ(support::ReadFile(path), "{}");
  }
  EXPECT_FALSE(log.Contains("Unable"));
}

// A file that fails to decode is no snapshot at all: what was decoded before the error would be
// compared against and the rest reported as new.
TEST(SnapshotFile, ReadFailuresAreLoggedAndGiveNoServices) {
  support::TempDir dir;
  {
    LogCapture log;
    // One missing file gives two messages: one for the failed open and one for the decoding that
    // follows it.
    EXPECT_TRUE(readSnapshotFromFile("txn", dir / "missing.json").empty());
    EXPECT_TRUE(
        log.Contains("Unable to read snapshot from file Read service snapshot from Json "
                     "file failed with open " +
                     dir / "missing.json" + ": no such file or directory"));
    EXPECT_TRUE(
        log.Contains("Unable to read snapshot from file UnMarshaling to Json failed with "));
  }
  {
    LogCapture log;
    auto path = dir.Write("truncated.json", R"({"a.service":{"serviceName":"a.ser)");
    EXPECT_TRUE(readSnapshotFromFile("txn", path).empty());
    // This file opens without trouble, so only the decoding complains, and only once.
    EXPECT_EQ(log.Count("Unable to read snapshot from file"), 1u);
  }
  // In the first two texts a valid service comes before the bad value (-1 as an exit code, 5 as a
  // name), so a reader that kept what it had decoded so far would return one entry. In the third,
  // logLevel holds a text where a service object belongs.
  const std::string decodeFailures[] = {
      R"({"a.service":{"serviceName":"a.service"},"b.service":{"serviceName":"b.service","win32ExitCode":-1}})",
      R"({"u0000.service":{"serviceName":"u0000.service"},"u0001.service":{"serviceName":5}})",
      // A copy of a configuration file.
      R"({"pluginPath":{"shutdown":"/s"},"agentPath":{"data":"/d"},"logLevel":"DEBUG","events":[]})",
      "[]",
  };
  for (const auto& text : decodeFailures) {
    SCOPED_TRACE(text);
    LogCapture log;
    auto path = dir.Write("typed.json", text);
    EXPECT_TRUE(readSnapshotFromFile("txn", path).empty());
    EXPECT_TRUE(
        log.Contains("Unable to read snapshot from file UnMarshaling to Json failed with "));
  }
  {
    // Only a regular file is read: a FIFO nobody writes is refused without waiting.
    LogCapture log;
    const std::string fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the read runs on its own
    // thread with a time limit. Without the async policy the call could be deferred, and wait_for
    // would then never report ready.
    auto read = std::async(std::launch::async, [&] { return readSnapshotFromFile("txn", fifo); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(read.get().empty());
    EXPECT_TRUE(log.Contains("Read service snapshot from Json file failed with open " + fifo +
                             ": not a regular file"));
  }
}

// In a directory other users may write, a link or another user's file at the snapshot path is
// neither read (it would give the watcher a past it never saw) nor followed or copied when the
// file is written: the new file is the process's own, with the default mode.
TEST(SnapshotFile, ALinkOrAnotherUsersFileAtThePathIsNeitherReadNorFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting files of another user needs root";
  support::TempDir dir;
  // This is a valid snapshot, so an empty result can only come from refusing the file, not from
  // failing to decode it.
  const std::string kept = R"({"a.service":{"serviceName":"a.service"}})";
  const std::string target = dir.Write("target.json", kept);
  const std::string path = dir / "service_snapshot.json";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"link", [&] { std::filesystem::create_symlink(target, path); }, "a symbolic link"},
      {"another user's file",
       [&] {
         dir.Write("service_snapshot.json", kept);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         // The planted mode differs from the 0644 expected after the write: a mode is kept only
         // from the process's own file, not from a stranger's.
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
       },
       "a file of another user"},
  };
  // Fixed here so that the expected 0644 does not depend on the umask the tests were started with.
  const mode_t mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round wrote; creating the link would fail on an existing path.
    std::filesystem::remove(path);
    c.plant();
    LogCapture log;
    EXPECT_TRUE(readSnapshotFromFile("txn", path).empty());
    EXPECT_TRUE(log.Contains("Read service snapshot from Json file failed with open " + path +
                             ": " + c.reason));
    ASSERT_TRUE(dumpSnapshotIntoFile("txn", path, ServiceSnapshot{{"b", cron()}}));
    struct stat st {};
    // lstat looks at the path itself. stat would follow a link left in place and report its target
    // as a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(support::ReadFile(target), kept);
  }
  ::umask(mask);
}

TEST(SnapshotFile, AFailedWriteIsLoggedAndLeavesTheOldFileWhole) {
  support::TempDir dir;
  LogCapture log;
  EXPECT_FALSE(
      dumpSnapshotIntoFile("txn", dir / "no-such-dir/service_snapshot.json", ServiceSnapshot{}));
  EXPECT_TRUE(
      log.Contains("Unable to dump snapshot into file Dump service Snapshot into Json file "
                   "failed with open "));

  // A directory in the file's place cannot be replaced; what was there stays as it was.
  const std::string path = dir / "service_snapshot.json";
  // The entry inside keeps the directory from being empty and shows afterwards that its contents
  // were not touched.
  std::filesystem::create_directories(path + "/keep");
  EXPECT_FALSE(dumpSnapshotIntoFile("txn", path, ServiceSnapshot{{"a", cron()}}));
  EXPECT_TRUE(std::filesystem::is_directory(path + "/keep"));
  EXPECT_EQ(log.Count("Dump service Snapshot into Json file failed with"), 2u);
  // Only the directory remains, so neither failed write left a partial file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SnapshotFile, ConcurrentWritersNeverLeaveAMixedFile) {
  support::TempDir dir;
  LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  // The two snapshots differ greatly in size, 2000 services against one, so a text mixed from both
  // would hardly decode.
  ServiceSnapshot big, small{{"x", cron()}};
  for (int i = 0; i < 2000; ++i) {
    Service s = cron();
    s.Name = "svc" + std::to_string(i) + ".service";
    big[s.Name] = s;
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto content = support::ReadFile(path);
      // Until the first write is finished there is no file, which is not a failure.
      if (!content) continue;
      ServiceSnapshot read;
      EXPECT_EQ(common::json::Unmarshal(*content, read), nullptr);
    }
  });
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) dumpSnapshotIntoFile("a", path, big);
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) dumpSnapshotIntoFile("b", path, small);
  });
  a.join();
  b.join();
  // Set only after both writers are done, so the reader keeps checking for as long as they write.
  stop = true;
  reader.join();
  // The writers ignore the results of their calls; a failed write shows up here, through the log.
  EXPECT_FALSE(log.Contains("Unable"));
}

}  // namespace
}  // namespace events::service
