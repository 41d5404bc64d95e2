#include "events/service/listen_svc_events.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/sync/chan.h"
#include "events/service/snapshot_file.h"
#include "events/service/testing/fixtures.h"
#include "support/log_capture.h"
#include "support/manual_time.h"
#include "support/polling_watcher.h"
#include "support/scoped_env.h"

namespace events::service {
namespace {

using namespace std::chrono_literals;
using support::Eventually;
using support::LogCapture;
using testing::fixture;
using testing::UnitRoots;

// The line of unit in a systemctl listing replaced by replacement.
std::string withLine(std::string listing, const std::string& unit, const std::string& replacement) {
  auto at = listing.find("  " + unit + " ");
  if (at == std::string::npos) throw std::runtime_error("no line for " + unit);
  auto end = listing.find('\n', at);
  return listing.replace(at, end - at, replacement);
}

// A service watcher run as the dispatcher runs it over fixture unit roots, a fake systemctl first
// on PATH, a clock the test sets and polls the test releases one at a time.
class ServiceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* unit : {"cron.service", "ssh.service", "cups.service", "dbus.service"}) {
      roots.AddUnit(std::string("lib/systemd/system/") + unit, unit);
    }
    std::filesystem::create_directories(roots.Path("run/systemd/system"));
    std::string systemctl = bin.Write(
        "systemctl", "#!/bin/sh\nif [ -e " + bin / "hang" + " ]; then touch " + bin / "hanging" +
                         "; exec sleep 1000; fi\nexec cat " + bin / "listing" + "\n");
    ::chmod(systemctl.c_str(), 0755);
    SetListing(fixture("systemctl-all.txt"));
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", (bin.Path() + ":" + savedPath_).c_str(), 1);

    run.deps.serviceRoots = roots.Paths();
    run.deps.time = time;
    run.deps.configPath = state / "vexmoors_agent_plugin_cfg.json";
    run.deps.newServices = newServices;
    event.Name = "services";
    event.Type = "service";
  }

  void TearDown() override {
    Stop();
    ::setenv("PATH", savedPath_.c_str(), 1);
  }

  void SetListing(const std::string& text) { bin.Write("listing", text); }

  void Start(const std::string& txn = "first-txn") {
    const std::size_t slept = sleeper.Sleeps().size();
    auto cfgPtr = std::make_shared<const model::Config>(cfg);
    if (reuse) {
      run.Start(std::make_unique<ServiceWatcher>(polling::Setup{event, cfgPtr, run.deps}, reuse),
                event, txn);
    } else {
      run.Start(&Make, event, txn, cfgPtr);
    }
    ASSERT_TRUE(sleeper.Asleep(slept + 1));
  }

  void Stop() { run.Stop(); }

  // Lets one poll run at the clock's second t and collects what it sends.
  void PollAt(int64_t t) {
    time->Set(std::chrono::seconds(t));
    const std::size_t before = sleeper.Sleeps().size();
    ASSERT_TRUE(sleeper.Wake());
    ASSERT_TRUE(Eventually([&] {
      while (auto m = out.TryRecv()) sent.push_back(*m);
      return sleeper.Sleeps().size() > before;
    }));
    while (auto m = out.TryRecv()) sent.push_back(*m);
  }

  // The payload with its creation time replaced by T.
  static std::string stableBody(const model::EventMetadata& m) {
    std::string body = m.EventDataBytes;
    const std::string key = "{\"createTimeUTC\":\"";
    if (body.rfind(key, 0) != 0) return body;
    auto end = body.find('"', key.size());
    return body.replace(key.size(), end - key.size(), "T");
  }

  support::TempDir bin;
  support::TempDir state;
  UnitRoots roots;
  std::string snapshotPath = state / "service_snapshot.json";
  std::shared_ptr<support::ManualTime> time = std::make_shared<support::ManualTime>();
  std::shared_ptr<NewServiceSet> newServices = std::make_shared<NewServiceSet>();
  // Scripts whether a poll may take the last listing again; none: the watcher's own.
  std::shared_ptr<ListingReuse> reuse;
  model::Event event;
  model::Config cfg;
  std::vector<std::shared_ptr<model::EventMetadata>> sent;
  LogCapture log;
  support::PollingWatcher run;
  support::SteppedSleeper& sleeper = run.sleeper;
  model::EventMetadataChan& out = run.out;

 private:
  std::string savedPath_;
};

constexpr char kCronStoppedBody[] =
    R"({"createTimeUTC":"T","agentInstalledUTC":"0001-01-01T00:00:00Z",)"
    R"("createdBy":"/agent/plugin/vexmoors","friendlyName":"","rolesFeatures":null,)"
    R"("services":[{"serviceName":"cron.service","displayName":"cron",)"
    R"("executablePath":"/usr/sbin/cron -f $EXTRA_OPTS","startupType":"simple",)"
    R"("isNewService":false,"serviceStatus":"stopped","stopEnableAction":false,)"
    R"("delayedAutoStart":false,"win32ExitCode":0,"serviceSpecificExitCode":0,)"
    R"("winServiceType":0}],"gatewayStatus":"","virtualType":"","references":null})";

const std::string kCronStopped =
    "  cron.service loaded inactive dead Regular background program processing daemon";

TEST_F(ServiceWatcherTest, FirstStartWritesTheSnapshotFileAndReportsNothing) {
  Start();
  EXPECT_EQ(log.Count("Unable to read snapshot from file"), 2u);
  ServiceSnapshot file = readSnapshotFromFile("t", snapshotPath);
  ASSERT_EQ(file.count("cron.service"), 1u);
  EXPECT_EQ(file.at("cron.service").ExecutablePath, "/usr/sbin/cron -f $EXTRA_OPTS");
  EXPECT_EQ(file.size(), 10u);
  EXPECT_TRUE(
      log.Contains("Configurable Service Values are PollingIntervalInSec: 0, "
                   "ThresholdServiceInSec: 0, ThresholdFreqServiceInMultiples: 0"));
  EXPECT_EQ(sleeper.Sleeps().back(), std::chrono::seconds(10));  // the default interval
  for (int64_t t : {10, 100, 1000}) PollAt(t);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceWatcherTest, AStoppedServiceIsSentOnceAfterTheThreshold) {
  Start();
  PollAt(10);
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(20);  // recorded
  PollAt(49);
  EXPECT_TRUE(sent.empty());
  PollAt(50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->EventType, "assetService");
  EXPECT_EQ(sent[0]->TxnID, "first-txn");
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
  EXPECT_TRUE(log.Contains("Sending asset service data {CreateTimeUTC:"));
  EXPECT_TRUE(log.Contains(" CreatedBy:/agent/plugin/vexmoors Services:[{Name:cron.service "));
  for (int64_t t : {60, 200}) PollAt(t);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus, "stopped");

  // The next message goes under a new transaction id.
  SetListing(fixture("systemctl-all.txt"));
  PollAt(210);
  PollAt(240);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1]->TxnID, "first-txn");
  EXPECT_EQ(sent[1]->TxnID.size(), 36u);
}

// With a listing at every poll the snapshot file is written only when its bytes change, or when
// it is no longer the file written last; a change still pending leaves the file as it is (the
// service keeps its reported state there) until it is reported.
TEST_F(ServiceWatcherTest, AListingAtEveryPollWritesTheSnapshotFileOnlyWhenItChanges) {
  support::ScopedEnv listing(kListingReuseVariable, "off");
  // A link to the file as it was keeps its inode taken: a file written since has another one.
  const std::string before = state / "before";
  auto inode = [&](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  Start();
  const auto first = support::ReadFile(snapshotPath);
  ASSERT_TRUE(first);
  const struct {
    const char* what;
    int64_t at;
    std::function<void()> act;
    bool rewritten;
  } steps[] = {
      {"nothing changed", 10, [] {}, false},
      {"the file removed", 20, [&] { std::filesystem::remove(snapshotPath); }, true},
      {"a service stopped, its change pending", 30,
       [&] { SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped)); },
       false},
      {"still pending", 50, [] {}, false},
      {"reported", 60, [] {}, true},
      {"nothing changed after", 70, [] {}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::filesystem::remove(before);
    std::filesystem::create_hard_link(snapshotPath, before);
    step.act();
    PollAt(step.at);
    ASSERT_NE(inode(snapshotPath), ino_t(0));
    EXPECT_EQ(inode(snapshotPath) != inode(before), step.rewritten);
    const bool reported = step.at >= 60;
    EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus,
              reported ? "stopped" : "running");
    if (!reported) {
      EXPECT_EQ(support::ReadFile(snapshotPath), first);
    }
  }
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ServiceWatcherTest, ARestartComparesAgainstTheSnapshotFile) {
  Start();
  PollAt(10);
  Stop();
  EXPECT_TRUE(log.Contains("Closing listener for service Listener : "));

  // Stopped while the plugin was down: reported after the threshold, nothing else is.
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  Start("second-txn");
  PollAt(100);
  PollAt(130);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
}

// A change seen but not reported when the watcher stops (a restart, a reload) is reported by the
// next one once it has settled, and only once.
TEST_F(ServiceWatcherTest, AChangeStillSettlingAtAStopIsReportedOnceByTheNextStart) {
  event.API.ThresholdServiceInSec = 10;
  Start();
  PollAt(10);
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(20);  // recorded, not due before 30
  Stop();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus, "running");

  Start("second-txn");
  PollAt(100);  // seen again
  EXPECT_TRUE(sent.empty());
  PollAt(110);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus, "stopped");
  Stop();

  Start("third-txn");
  for (int64_t t : {200, 300, 400}) PollAt(t);
  EXPECT_EQ(sent.size(), 1u);
}

// Unit file values that are not UTF-8 come back from the snapshot file as U+FFFD; a restart
// must not take that for a change. A real change is sent with the values as before.
TEST_F(ServiceWatcherTest, UnitFileBytesThatAreNotUTF8AreNoChangeAfterARestart) {
  roots.Write("lib/systemd/system/cron.service",
              "[Service]\nExecStart=/usr/sbin/cron \xFF\nUser=a\xFF"
              "b\n");
  Start();
  Stop();
  ASSERT_NE(support::ReadFile(snapshotPath)->find(R"("logOnAs":"a\ufffdb")"), std::string::npos);

  Start("second-txn");
  PollAt(10);
  PollAt(100);
  PollAt(200);
  EXPECT_TRUE(sent.empty()) << sent.front()->EventDataBytes;

  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(300);
  PollAt(400);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]->EventDataBytes.find(R"("executablePath":"/usr/sbin/cron \ufffd",)"
                                         R"("startupType":"simple","isNewService":false,)"
                                         R"("serviceStatus":"stopped","logOnAs":"a\ufffdb")"),
            std::string::npos)
      << sent[0]->EventDataBytes;
}

TEST_F(ServiceWatcherTest, NewServicesAreMarkedOnceAndRemovedOnesSentAsDeleted) {
  event.API.PollingIntervalInSec = 5;
  event.API.ThresholdServiceInSec = 10;
  event.API.DiscardServices = {"CUPS.SERVICE"};
  Start();
  EXPECT_EQ(sleeper.Sleeps().back(), std::chrono::seconds(5));
  std::string listing =
      fixture("systemctl-all.txt") + "  extra.service loaded active running Extra\n";
  SetListing(listing);
  PollAt(5);
  EXPECT_EQ(newServices->Names(), std::vector<std::string>{"extra.service"});
  PollAt(15);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(
      sent[0]->EventDataBytes.find(
          R"("serviceName":"extra.service","displayName":"extra","isNewService":true,"serviceStatus":"running")"),
      std::string::npos)
      << sent[0]->EventDataBytes;

  listing = withLine(listing, "extra.service", "  extra.service loaded inactive dead Extra");
  listing = withLine(listing, "cups.service", "  cups.service loaded active running CUPS");
  SetListing(listing);
  PollAt(20);
  PollAt(30);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(
      sent[1]->EventDataBytes.find(
          R"("serviceName":"extra.service","displayName":"extra","isNewService":false,"serviceStatus":"stopped")"),
      std::string::npos);
  EXPECT_EQ(sent[1]->EventDataBytes.find("cups"), std::string::npos);  // discarded

  SetListing(fixture("systemctl-all.txt"));
  PollAt(35);
  PollAt(45);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(
      sent[2]->EventDataBytes.find(
          R"("serviceName":"extra.service","displayName":"extra","isNewService":false,"serviceStatus":"DELETE")"),
      std::string::npos);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).count("extra.service"), 0u);
}

// Stands in for the change monitor: the test says whether the last listing may stand.
class ScriptedReuse final : public ListingReuse {
 public:
  bool Unchanged() override {
    ++asked;
    return unchanged.load();
  }
  void Listed(const ServiceSnapshot&) override { ++listed; }
  std::atomic<bool> unchanged{false};
  std::atomic<int> asked{0};
  std::atomic<int> listed{0};
};

// A poll that takes the last listing again neither runs the listing nor rewrites the snapshot
// file, and still reports a change seen earlier once it is due by time alone.
TEST_F(ServiceWatcherTest, AReusedListingStillLetsAChangeBecomeDue) {
  auto scripted = std::make_shared<ScriptedReuse>();
  reuse = scripted;
  Start();
  PollAt(10);
  EXPECT_EQ(scripted->listed.load(), 1);
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(20);  // recorded
  EXPECT_EQ(scripted->listed.load(), 2);

  scripted->unchanged = true;
  std::filesystem::remove(snapshotPath);
  std::filesystem::remove(bin / "listing");  // a listing run now would fail the poll
  PollAt(49);
  EXPECT_TRUE(sent.empty());
  PollAt(50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(stableBody(*sent[0]), kCronStoppedBody);
  for (int64_t t : {60, 200}) PollAt(t);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(scripted->asked.load(), 6);
  EXPECT_EQ(scripted->listed.load(), 2);
  // The removed snapshot file is written again from the listing that stands, without a listing.
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).at("cron.service").ServiceStatus, "stopped");
  EXPECT_EQ(log.Count("Unable to take current linux service snapshot"), 0u);

  // A listing that fails is not taken as listed: the next poll lists again.
  scripted->unchanged = false;
  PollAt(210);
  EXPECT_EQ(scripted->listed.load(), 2);
  EXPECT_EQ(log.Count("Unable to take current linux service snapshot"), 1u);
  SetListing(withLine(fixture("systemctl-all.txt"), "cron.service", kCronStopped));
  PollAt(220);
  EXPECT_EQ(scripted->listed.load(), 3);
  EXPECT_TRUE(std::filesystem::exists(snapshotPath));
  EXPECT_EQ(sent.size(), 1u);
}

// A listing whose snapshot file could not be written is not taken as listed: the next poll lists
// and writes again, as it would without reuse.
TEST_F(ServiceWatcherTest, AListingWhoseSnapshotFileWasNotWrittenIsNotReused) {
  auto scripted = std::make_shared<ScriptedReuse>();
  reuse = scripted;
  Start();
  std::filesystem::remove(snapshotPath);
  std::filesystem::create_directories(snapshotPath + "/in-the-way");
  PollAt(10);
  EXPECT_EQ(scripted->listed.load(), 0);
  std::filesystem::remove_all(snapshotPath);
  PollAt(20);
  EXPECT_EQ(scripted->listed.load(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(snapshotPath));
}

TEST_F(ServiceWatcherTest, AHangingListingDoesNotHoldTheWatcherAtCancellation) {
  Start();
  bin.Write("hang", "");
  time->Set(10s);
  ASSERT_TRUE(sleeper.Wake());
  // The poll is now waiting for systemctl, which never ends by itself.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(bin / "hanging"); }));
  Stop();
  EXPECT_TRUE(log.Contains("Unable to take current linux service snapshot context canceled"));
  EXPECT_TRUE(log.Contains("Main context closed. Evnt "));
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace events::service

namespace events::service {
namespace {

// A systemctl that fails in one way after a good first listing.
struct FailingListing {
  std::string name;
  // The stand-in's script; $BIN is its directory, $LISTING the whole listing.
  std::string script;
  std::string error;
  // Files in $BIN where the script wrote the ids of processes that must be gone afterwards.
  std::vector<std::string> pidFiles;
};

constexpr char kTimeout[] = "service listing timeout: systemctl --all did not finish within 2s";

std::ostream& operator<<(std::ostream& out, const FailingListing& c) { return out << c.name; }

class FailingListingTest : public ServiceWatcherTest,
                           public ::testing::WithParamInterface<FailingListing> {
 protected:
  void SetUp() override {
    ServiceWatcherTest::SetUp();
    // Far above what the stand-in needs to print its listing, even on a busy machine.
    run.deps.limits.ServiceListing = std::chrono::seconds(2);
  }
  void SetSystemctl(const std::string& body) {
    std::string text =
        "#!/bin/sh\nBIN=" + bin.Path() + "\nLISTING=" + (bin / "listing") + "\n" + body + "\n";
    ::chmod(bin.Write("systemctl", text).c_str(), 0755);
  }
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// A listing whose program was killed, failed, hung or left its output open is a failed poll:
// logged, nothing reported, the snapshot file left as it was; and when the listing is whole again
// nothing is reported either, since nothing changed.
TEST_P(FailingListingTest, IsAFailedPollNotAnAnswer) {
  const FailingListing& c = GetParam();
  Start();
  const auto fileBefore = support::ReadFile(snapshotPath);
  ASSERT_TRUE(fileBefore);
  const ino_t inodeBefore = inode(snapshotPath);

  SetSystemctl(c.script);
  PollAt(10);
  EXPECT_TRUE(log.Contains("ERROR") &&
              log.Contains("Unable to fetch Data Unable to take current linux "
                           "service snapshot " +
                           c.error))
      << log.Text();
  EXPECT_EQ(support::ReadFile(snapshotPath), fileBefore);
  EXPECT_EQ(inode(snapshotPath), inodeBefore) << "the snapshot file was rewritten";
  for (const auto& file : c.pidFiles) {
    auto pid = support::ReadFile(bin / file);
    ASSERT_TRUE(pid) << file;
    EXPECT_TRUE(support::ProcessGone(std::stoi(*pid))) << file << " still there";
  }

  SetSystemctl("exec cat \"$LISTING\"");
  PollAt(100);
  PollAt(200);
  EXPECT_TRUE(sent.empty()) << sent.front()->EventDataBytes;
}

INSTANTIATE_TEST_SUITE_P(
    Service, FailingListingTest,
    ::testing::Values(
        FailingListing{
            "KilledMidListing", "head -c 900 \"$LISTING\"; kill -KILL $$", "signal: killed", {}},
        FailingListing{"TerminatedMidListing",
                       "head -c 900 \"$LISTING\"; kill -TERM $$",
                       "signal: terminated",
                       {}},
        FailingListing{
            "NonZeroExitWithOutput", "head -c 900 \"$LISTING\"; exit 1", "exit status 1", {}},
        FailingListing{"NonZeroExitWithWholeOutputAndError",
                       "cat \"$LISTING\"; echo 'Failed to list units' >&2; exit 4",
                       "exit status 4",
                       {}},
        // Rows the parser cannot read (here each behind a colour sequence, as systemctl writes
        // them when told to colour piped output): the services are not all gone.
        FailingListing{"NoServiceReadable",
                       "sed \"s/^/$(printf '\\033')[0;1;31m/\" \"$LISTING\"",
                       "no service could be read from the listing; the last one held 10",
                       {}},
        FailingListing{"OnlyTheLegend",
                       "printf 'UNIT LOAD ACTIVE SUB DESCRIPTION\\n\\n0 loaded units listed.\\n'",
                       "no service could be read from the listing; the last one held 10",
                       {}},
        FailingListing{"Hangs",
                       "echo $$ > \"$BIN/pid\"; head -c 900 \"$LISTING\"; exec sleep 3600",
                       kTimeout,
                       {"pid"}},
        FailingListing{
            "ExitsWithOutputStillOpen",
            "echo $$ > \"$BIN/pid\"; sleep 3600 & echo $! > \"$BIN/child\"; cat \"$LISTING\"",
            kTimeout,
            {"pid", "child"}}),
    [](const auto& info) { return info.param.name; });

// Without a snapshot file, a listing with no readable service is no start either, at the start
// or at a poll after it: a machine whose service manager answers has services. Taken as the start,
// every service would be reported new at the next listing; instead the first whole listing is the
// start, and nothing is reported.
TEST_F(FailingListingTest, AFirstListingWithoutAReadableServiceIsNoStart) {
  SetSystemctl("printf 'UNIT LOAD ACTIVE SUB DESCRIPTION\\n\\n0 loaded units listed.\\n'");
  Start();
  const std::string failed =
      "Unable to fetch Data Unable to take current linux service snapshot no service could be "
      "read from the listing\n";
  EXPECT_EQ(log.Count(failed), 1u) << log.Text();
  EXPECT_EQ(support::ReadFile(snapshotPath), "null");
  PollAt(10);
  EXPECT_EQ(log.Count(failed), 2u) << log.Text();
  EXPECT_EQ(support::ReadFile(snapshotPath), "null");

  SetSystemctl("exec cat \"$LISTING\"");
  PollAt(20);
  EXPECT_EQ(readSnapshotFromFile("t", snapshotPath).size(), 10u)
      << "the whole listing is the start";
  for (int64_t t : {30, 100, 200, 300}) PollAt(t);
  EXPECT_TRUE(sent.empty()) << sent.front()->EventDataBytes;
}

// A snapshot file that parses as JSON but fails to decode counts as none: a fresh listing is taken
// in its place and nothing is reported, now or later.
class UndecodableSnapshotTest
    : public ServiceWatcherTest,
      public ::testing::WithParamInterface<std::pair<const char*, std::string>> {};

TEST_P(UndecodableSnapshotTest, CountsAsNoSnapshot) {
  state.Write("service_snapshot.json", GetParam().second);
  Start();
  EXPECT_TRUE(log.Contains("Unable to read snapshot from file UnMarshaling to Json failed with "));
  PollAt(10);
  PollAt(100);
  PollAt(200);
  EXPECT_TRUE(sent.empty()) << sent.front()->EventDataBytes;
  auto read = readSnapshotFromFile("t", snapshotPath);
  EXPECT_EQ(read.size(), 10u) << "the fresh listing was written";
  EXPECT_EQ(read.count("u0001.service"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Service, UndecodableSnapshotTest,
    ::testing::Values(
        std::make_pair(
            "ARecordOfTheWrongType",
            std::string(R"({"cron.service":{"serviceName":"cron.service","displayName":"cron",)"
                        R"("serviceStatus":"running"},"u0001.service":{"serviceName":5}})")),
        std::make_pair("AConfigurationFile",
                       std::string(R"({"pluginPath":{"shutdown":"/s"},"agentPath":{"data":"/d"},)"
                                   R"("logLevel":"DEBUG","events":[{"type":"service"}]})")),
        std::make_pair("AnArray", std::string(R"([{"serviceName":"cron.service"}])"))),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace events::service
