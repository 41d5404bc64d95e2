// Faults end to end: the built daemon against an agent that goes away or misbehaves, a reload
// storm and a broken configuration. The daemon must go on serving, lose nothing it can keep,
// leave nothing behind and never wedge. Each test prints its figures on lines starting with
// "figures:".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/sync/time_limits.h"
#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"
#include "events/software/testing/fake_package_managers.h"
#include "support/built_program.h"
#include "support/daemon_config.h"
#include "support/sanitized.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

using support::DaemonConfig;
using support::DiskEvent;

// A /sys tree for the disk watcher (HOST_SYS) with one disk; AddDisk makes a change it reports.
class FakeDisks {
 public:
  explicit FakeDisks(const support::TempDir& dir) : root_(dir / "sys"), env_("HOST_SYS", root_) {
    std::filesystem::create_directories(root_ + "/block/sda");
  }
  void AddDisk(const std::string& name) const {
    std::filesystem::create_directories(root_ + "/block/" + name);
  }
  void RemoveDisk(const std::string& name) const {
    std::filesystem::remove_all(root_ + "/block/" + name);
  }

 private:
  std::string root_;
  ScopedEnv env_;
};

bool isReloaded(const Answer& answer) {
  return answer.bytes.starts_with("HTTP/1.1 200 OK\r\n") &&
         answer.bytes.ends_with("\r\n\r\nRELOADED");
}

// Threads and descriptors exactly as before; mappings and resident memory within a margin that a
// leak per reload or per fault would exceed (allocator arenas and cached thread stacks stay).
::testing::AssertionResult backToLevel(const std::optional<support::ProcFigures>& before,
                                       const support::ProcFigures& now) {
  if (!before || now.threads == 0) return ::testing::AssertionFailure() << "the daemon is gone";
  bool level = now.threads == before->threads && now.descriptors == before->descriptors;
  if (support::MemoryFiguresAreOwn()) {
    level =
        level && now.mappings <= before->mappings + 6 && now.vmRSSKiB <= before->vmRSSKiB + 4096;
  }
  if (level) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "before: " << before->Describe() << "; now: " << now.Describe();
}

TEST(Faults, EventSocketOutageDropsEachEventWithOneErrorWhileCommandsGoOn) {
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}));
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));

  // The agent's socket file goes away (the agent restarts), then comes back.
  const std::string away = link.EventSocket + ".away";
  std::filesystem::rename(link.EventSocket, away);
  const std::string dialError = "Error dialing to agentcore for event assetDisk.";
  const int outageEvents = 3;
  for (int i = 0; i < outageEvents; ++i) {
    disks.AddDisk("sd" + std::string(1, char('b' + i)));
    ASSERT_TRUE(Eventually([&] { return link.CountLog(dialError) == std::size_t(i + 1); }))
        << "event " << i << " of the outage; log:\n"
        << link.LogText();
    EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  }
  std::filesystem::rename(away, link.EventSocket);

  disks.AddDisk("sdx");
  ASSERT_TRUE(link.WaitRequests(1));
  disks.RemoveDisk("sdx");
  ASSERT_TRUE(link.WaitRequests(2));
  // Nothing of the outage came late, nothing was retried, and the errors stayed one per event.
  EXPECT_EQ(link.Requests().size(), 2u);
  EXPECT_EQ(link.CountLog(dialError), std::size_t(outageEvents));
  EXPECT_EQ(link.CountLog("Unable to fetch Data"), std::size_t(outageEvents));
  std::cout << "figures: outage: " << outageEvents << " events dropped with one error line each, "
            << "2 later events delivered, commands answered throughout\n";
}

// An agent that takes each event and never answers: each delivery is given up at the exchange
// limit (a minute, shortened here) with one error line naming the event type, the event is
// dropped, and the listener goes on with the next one.
TEST(Faults, AStalledAgentCostsEachEventItsExchangeLimitAndTheNextEventGoesOut) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "exchange=1s");
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}), {"--mode", "silent"});
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));
  const std::string givenUp =
      "ERROR  Unable to fetch Data Event assetDisk sent to agentCore. Recieved failure response. "
      "Err: no answer within 1s\n";
  const int events = 2;
  for (int i = 0; i < events; ++i) {
    disks.AddDisk("sd" + std::string(1, char('b' + i)));
    ASSERT_TRUE(link.WaitRequests(i + 1)) << "event " << i << "; log:\n" << link.LogText();
    ASSERT_TRUE(Eventually([&] { return link.CountLog(givenUp) == std::size_t(i + 1); }))
        << "event " << i << "; log:\n"
        << link.LogText();
    EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  }
  EXPECT_EQ(link.Requests().size(), std::size_t(events)) << "nothing is retried";
  EXPECT_EQ(link.CountLog("Unable to fetch Data"), std::size_t(events));
}

// A reload while the agent holds a delivery without answering: the delivery gets the shutdown
// grace (shortened here) to end, then is given up and logged as abandoned by the reload, not as a
// failed exchange. (The reload is answered at once; the old generation ends behind it.)
TEST(Faults, AReloadGivesADeliveryUnderWayItsGraceThenAbandonsIt) {
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "shutdownGrace=300ms");
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}), {"--mode", "silent"});
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));
  disks.AddDisk("sdb");
  ASSERT_TRUE(link.WaitRequests(1));
  const auto asked = Clock::now();
  ASSERT_TRUE(isReloaded(link.Post("/vexmoors/config/refresh")));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_TRUE(
      link.WaitLog("WARN   Event assetDisk to agentCore abandoned: a reload or stop "
                   "waited 300ms for its answer\n"))
      << link.LogText();
  EXPECT_EQ(link.CountLog("Recieved failure response"), 0u) << link.LogText();
  std::cout << "figures: reload with a delivery under way answered in " << took.count() << " ms\n";
}

struct AgentFault {
  const char* mode;
  // Whether the delivery ends by itself (with an error logged) rather than stay in progress.
  bool ends;
};

void PrintTo(const AgentFault& fault, std::ostream* out) { *out << fault.mode; }

class MisbehavingAgent : public ::testing::TestWithParam<AgentFault> {};

TEST_P(MisbehavingAgent, DaemonServesReloadsLeaksNothingAndStopsAtOnce) {
  const AgentFault fault = GetParam();
  AgentLink link(DaemonConfig({DiskEvent("/asset/disk")}), {"--mode", fault.mode});
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));
  // The level to return to: served a command and went through one reload, nothing in progress.
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(isReloaded(link.Post("/vexmoors/config/refresh")));
  ASSERT_TRUE(link.WaitDiskWatchersCounted(2));
  const pid_t pid = link.Daemon().Pid();
  const auto idle = SettledFigures(pid, kGenerous);

  disks.AddDisk("sdb");
  ASSERT_TRUE(link.WaitRequests(1));
  if (fault.ends) {
    EXPECT_TRUE(link.WaitLog("Recieved failure response")) << link.LogText();
  }
  EXPECT_THAT(link.Post("/vexmoors/wmi").bytes, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));

  // A reload abandons a delivery still in progress and leaves nothing of the old generation.
  ASSERT_TRUE(isReloaded(link.Post("/vexmoors/config/refresh")));
  ASSERT_TRUE(link.WaitDiskWatchersCounted(3));
  support::ProcFigures now;
  EXPECT_TRUE(Eventually([&] {
    return bool(backToLevel(idle, now = support::ReadProcFigures(pid)));
  })) << backToLevel(idle, now).message();

  // Interrupted with a delivery under way: status 0, at once.
  disks.AddDisk("sdc");
  ASSERT_TRUE(link.WaitRequests(2));
  const auto interrupted = Clock::now();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - interrupted);
  EXPECT_LT(took, kStopsAtOnce);
  std::cout << "figures: agent " << fault.mode << ": reload answered, back to " << now.Describe()
            << "; SIGINT to exit " << took.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingAgent,
                         ::testing::Values(AgentFault{"silent", false}, AgentFault{"garbage", true},
                                           AgentFault{"partial", true}, AgentFault{"close", true},
                                           AgentFault{"slow", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Every watcher kind at work while the configuration is reloaded 100 times in a row: each reload is
// answered, the watchers of each generation start again and send, and what the daemon holds comes
// back to its level once the storm is over. (Without a service manager here the service watcher
// only logs that; it still starts and ends with every generation.)
TEST(Faults, ReloadStormWhileEveryWatcherSendsLeavesNothingBehind) {
  using events::software::testing::FakePackageManagers;
  const std::string watched = "dpkg-query";  // the package manager stand-in comes and goes
  const std::string config = DaemonConfig(
      {DiskEvent("/asset/disk"),
       EventJSON({.name = "procs",
                  .type = "process",
                  .brokerPath = "/asset/process",
                  .pluginPaths = {"/p/proc"},
                  .sendSnapShotOnStartUp = true,
                  .api = R"({"pollingIntervalInSec":1,"alertServices":[")" + watched + R"("]})"}),
       EventJSON({.name = "software",
                  .type = "linuxInstalledSoftware",
                  .brokerPath = "/asset/software",
                  .pluginPaths = {"/p/software"},
                  .api = R"({"pollingIntervalInSec":1,"thresholdFreqServiceInMultiples":1})"}),
       EventJSON({.name = "services",
                  .type = "service",
                  .brokerPath = "/asset/service",
                  .pluginPaths = {"/p/service"},
                  .api = R"({"pollingIntervalInSec":1})"})});
  FakePackageManagers fakes;
  fakes.AddDpkgQuery();
  fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"}});
  // Disk polls every 100 ms, so that each short-lived generation has time to report.
  ScopedEnv limits(common::sync::kTimeLimitsVariable, "diskSecond=100ms");
  AgentLink link(config);
  FakeDisks disks(link.Dir());
  ScopedEnv path("PATH", fakes.Bin());
  link.Start();
  const pid_t pid = link.Daemon().Pid();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));

  std::size_t reloads = 0;
  auto reload = [&] {
    ASSERT_TRUE(isReloaded(link.Post("/vexmoors/config/refresh"))) << "reload " << reloads + 1;
    ++reloads;
  };
  for (int i = 0; i < 3; i++) reload();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(reloads + 1));
  const auto before = SettledFigures(pid, kGenerous);
  ASSERT_TRUE(before.has_value());
  const std::size_t requestsBefore = link.Requests().size();

  // Changes keep coming for every watcher while the reloads go on. Disks are only added: the disk
  // watcher compares counts, so a disk added and one removed between two samples would cancel out.
  std::atomic<bool> storming{true};
  std::thread changes([&] {
    for (int i = 0; storming; ++i) {
      disks.AddDisk("sd" + std::string(1, char('a' + i / 26 % 26)) + char('a' + i % 26));
      fakes.SetListing({{"bash", "5.2.15-2+b2", "Debian Bash Maintainers"},
                        {"curl", "7.88." + std::to_string(i), "Debian Curl Maintainers"}});
      std::this_thread::sleep_for(50ms);
    }
  });
  // Reloads come faster than the watchers' intervals, and slow enough for each generation to
  // start its watchers and send what it has at start. An emulated daemon takes a few times longer
  // to start them: fewer, longer generations there (its memory figures are not compared anyway).
  const std::size_t storm = support::Emulated() ? 40 : 100;
  const auto spacing = support::Emulated() ? 400ms : 150ms;
  const auto started = Clock::now();
  for (std::size_t i = 0; i < storm && !::testing::Test::HasFatalFailure(); i++) {
    reload();
    std::this_thread::sleep_for(spacing);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  storming = false;
  changes.join();
  ASSERT_EQ(reloads, 3 + storm);
  // One more generation, started after the last storm change: what it reports below comes from
  // the changes made after the storm.
  reload();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(reloads + 1));
  ASSERT_TRUE(Eventually(
      [&] { return link.CountLog("Config reloaded. new client context started") == reloads; }));

  // The last generation still reports every kind of change. What was sent is counted before the
  // changes are made: on a busy machine a report may arrive before the test reads the requests.
  const std::size_t afterStorm = link.Requests().size();
  fakes.SetListing({{"bash", "5.2.21-2", "Debian Bash Maintainers"}});
  disks.AddDisk("sdz");
  auto sentTo = [&](const std::string& broker, std::size_t from) {
    const auto requests = link.Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (HeaderOf(requests[i], "Pellamore-Plugin-Broker-Path") == broker) return true;
    }
    return false;
  };
  EXPECT_TRUE(Eventually([&] {
    return sentTo("/asset/disk", afterStorm) && sentTo("/asset/software", afterStorm);
  })) << link.LogText();
  std::map<std::string, int> sent;
  const auto requests = link.Requests();
  for (std::size_t i = requestsBefore; i < afterStorm; ++i) {
    ++sent[HeaderOf(requests[i], "Pellamore-Plugin-Broker-Path")];
  }
  EXPECT_GT(sent["/asset/process"], 0) << "no process event during the storm";
  EXPECT_GT(sent["/asset/disk"], 0) << "no disk event during the storm";

  support::ProcFigures now;
  EXPECT_TRUE(Eventually([&] {
    return bool(backToLevel(before, now = support::ReadProcFigures(pid)));
  })) << backToLevel(before, now).message();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  std::cout << "figures: storm: " << storm << " reloads in " << took.count()
            << " ms, all RELOADED, " << sent["/asset/process"] << " process, "
            << sent["/asset/disk"] << " disk, " << sent["/asset/software"]
            << " software events delivered during it; before " << before->Describe() << "; after "
            << now.Describe() << "\n";
}

TEST(Faults, GarbageConfigurationKeepsTheOldWatchersAValidOneTakesOver) {
  AgentLink link(DaemonConfig({DiskEvent("/old")}));
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));

  link.WriteConfig(
      std::string("\x7f"
                  "ELF\0\0\xff garbage {\"events\":[",
                  27));
  Answer refused = link.Post("/vexmoors/config/refresh");
  EXPECT_THAT(refused.bytes, ::testing::StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(refused.bytes, HasSubstr("Pellamore-Plugin-Broker-Path: /errors\r\n"));
  // The old watcher still reports, under the old configuration.
  disks.AddDisk("sdb");
  ASSERT_TRUE(link.WaitRequests(1));
  EXPECT_EQ(HeaderOf(link.Requests()[0], "Pellamore-Plugin-Broker-Path"), "/old");

  link.WriteConfig(DaemonConfig({DiskEvent("/new")}));
  ASSERT_TRUE(isReloaded(link.Post("/vexmoors/config/refresh")));
  ASSERT_TRUE(link.WaitDiskWatchersCounted(2));
  disks.AddDisk("sdc");
  ASSERT_TRUE(link.WaitRequests(2));
  EXPECT_EQ(HeaderOf(link.Requests()[1], "Pellamore-Plugin-Broker-Path"), "/new");
}

}  // namespace
}  // namespace e2e
