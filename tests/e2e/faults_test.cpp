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
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_link_fixture.h"
#include "e2e/process_resources.h"
#include "support/daemon_config.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer allocators map shadow and size-class regions as they go and keep freed memory in
// quarantine: mappings and resident memory say nothing about leaks there.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The daemon aims at 2 seconds; the rest is room for sanitizer builds on busy cores.
constexpr auto kQuick = 6s;

using support::DaemonConfig;
using support::DiskEvent;

// A /sys tree for the disk watcher (HOST_SYS) with one disk; AddDisk makes a change it reports.
class FakeDisks {
 public:
  explicit FakeDisks(const support::TempDir& dir) : root_(dir / "sys"), env_("HOST_SYS", root_) {
    std::filesystem::create_directories(root_ + "/block/sda");
  }
  void AddDisk(const std::string& name) const { std::filesystem::create_directories(root_ + "/block/" + name); }
  void RemoveDisk(const std::string& name) const { std::filesystem::remove_all(root_ + "/block/" + name); }

 private:
  std::string root_;
  ScopedEnv env_;
};

bool isReloaded(const Answer& answer) {
  return answer.bytes.starts_with("HTTP/1.1 200 OK\r\n") && answer.bytes.ends_with("\r\n\r\nRELOADED");
}

// Threads and descriptors exactly as before; mappings and resident memory within a margin that a
// leak per reload or per fault would exceed (allocator arenas and cached thread stacks stay).
::testing::AssertionResult backToLevel(const std::optional<support::ProcFigures>& before,
                                       const support::ProcFigures& now) {
  if (!before || now.threads == 0) return ::testing::AssertionFailure() << "the daemon is gone";
  bool level = now.threads == before->threads && now.descriptors == before->descriptors;
  if (!kSanitized) {
    level = level && now.mappings <= before->mappings + 6 && now.vmRSSKiB <= before->vmRSSKiB + 4096;
  }
  if (level) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "before: " << before->Describe() << "; now: " << now.Describe();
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
        << "event " << i << " of the outage; log:\n" << link.LogText();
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
  EXPECT_TRUE(Eventually([&] { return bool(backToLevel(idle, now = support::ReadProcFigures(pid))); }))
      << backToLevel(idle, now).message();

  // Interrupted with a delivery under way: status 0, at once.
  disks.AddDisk("sdc");
  ASSERT_TRUE(link.WaitRequests(2));
  const auto interrupted = Clock::now();
  link.Daemon().Signal(SIGINT);
  EXPECT_EQ(link.Daemon().WaitExit(kGenerous), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - interrupted);
  EXPECT_LT(took, kQuick);
  std::cout << "figures: agent " << fault.mode << ": reload answered, back to " << now.Describe()
            << "; SIGINT to exit " << took.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingAgent,
                         ::testing::Values(AgentFault{"silent", false}, AgentFault{"garbage", true},
                                           AgentFault{"partial", true}, AgentFault{"close", true},
                                           AgentFault{"slow", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(Faults, GarbageConfigurationKeepsTheOldWatchersAValidOneTakesOver) {
  AgentLink link(DaemonConfig({DiskEvent("/old")}));
  FakeDisks disks(link.Dir());
  link.Start();
  ASSERT_TRUE(link.WaitDiskWatchersCounted(1));

  link.WriteConfig(std::string("\x7f" "ELF\0\0\xff garbage {\"events\":[", 27));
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
